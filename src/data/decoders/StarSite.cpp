/*
 * Turns a site's star block from JSON into plain records, leaving each key that may be missing as
 * an empty optional, so that readers can still tell an absent value from a given one.
 */
#include "data/decoders/StarSite.hpp"

namespace data {

using platform::json::Value;

StarSite::Key StarSite::Key::decode(const Value& v) {
    return {v.required<double>("t"), v.required<std::string>("channel"), v.optional<double>("fade")};
}

// The braces fill the members in declaration order; `t0` and `t1` are both doubles, so swapping
// them here or in the struct would still compile and exchange their values.
StarSite::Playback StarSite::Playback::decode(const Value& v) {
    return {v.required<std::string>("sequence"), v.required<double>("t0"), v.required<double>("t1"),
            v.optional<double>("from"), v.optional<double>("to")};
}

StarSite::Coronagraph StarSite::Coronagraph::decode(const Value& v) {
    return {v.optional<double>("occulterRsun"), v.optional<std::vector<double>>("fadeLog10Gain"),
            v.optional<std::string>("caption"), v.optional<std::string>("detail")};
}

StarSite StarSite::decode(const Value& v) {
    StarSite s;
    s.channels = v.optional<std::vector<Key>>("channels");
    s.playback = v.optional<Playback>("playback");
    s.detailCentre = v.optional<std::vector<double>>("detailCentre");
    s.sheet = v.optional<std::string>("sheet");
    s.sheetCos = v.optional<std::vector<double>>("sheetCos");
    s.coronagraph = v.optional<Coronagraph>("coronagraph");
    s.faceImaged = v.optional<bool>("faceImaged");
    return s;
}

} // namespace data
