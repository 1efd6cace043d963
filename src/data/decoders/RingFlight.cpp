/*
 * Converts a ring flight block from and to JSON; both directions spell out the same six keys, so a
 * renamed key must change in both.
 */
#include "data/decoders/RingFlight.hpp"

namespace data {

RingFlight RingFlight::decode(const platform::json::Value& v) {
    RingFlight r;
    r.refRadius = v.required<double>("refRadius");
    r.lon0 = v.required<double>("lon0");
    r.omegaFrame = v.required<double>("omegaFrame");
    r.omegaK = v.required<double>("omegaK");
    // Stays empty when absent, so a reader can still apply its own value.
    r.thickness = v.optional<double>("thickness");
    r.wakeWavelength = v.optional<double>("wakeWavelength");
    return r;
}

platform::json::Builder RingFlight::encode() const {
    auto b = platform::json::Builder::object();
    b.field("refRadius", refRadius).field("lon0", lon0).field("omegaFrame", omegaFrame).field("omegaK", omegaK);
    b.field("thickness", thickness).field("wakeWavelength", wakeWavelength);
    return b;
}

} // namespace data
