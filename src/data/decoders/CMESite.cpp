/*
 * Maps a site's time to scene seconds and to a display gain, and converts the block to and from
 * JSON. Decoding leaves absent options empty; the defaults used here, such as a rate of 1, are
 * filled in on each call.
 */
#include "data/decoders/CMESite.hpp"

#include "data/decoders/ExposureCurve.hpp"
#include "platform/foundation/Iso8601.hpp"

#include <algorithm>

namespace data {

using platform::json::Builder;
using platform::json::Value;

double CMESite::start() const { return platform::iso8601::parse(startUTC).value_or(kFallbackStart); }

// Interpolates linearly between time keys and runs at `rate` outside them. With keys [0, 0] and
// [10, 100] and a rate of 2, time 5 gives 50 and time 12 gives 104. The scan relies on keys in
// ascending time.
double CMESite::sceneSeconds(double siteTime) const {
    const double r = rate.value_or(1.0);
    const Rows keys = timeKeys ? rowsWithAtLeast(*timeKeys, 2) : Rows{};
    if (keys.empty()) return siteTime * r;
    const auto& first = keys.front();
    if (siteTime <= first[0]) return first[1] + (siteTime - first[0]) * r;
    for (std::size_t k = 1; k < keys.size(); ++k) {
        const auto& a = keys[k - 1];
        const auto& b = keys[k];
        // The time is already known to lie after `a`, so two keys at the same time make a jump:
        // the earlier one answers at that instant, the later one just after it.
        if (siteTime <= b[0]) {
            const double span = std::max(b[0] - a[0], 1e-9);
            return a[1] + (siteTime - a[0]) / span * (b[1] - a[1]);
        }
    }
    const auto& last = keys.back();
    return last[1] + (siteTime - last[0]) * r;
}

double CMESite::displayGainAt(double siteTime) const {
    // Keys displace the constant gain, so the two are never multiplied together.
    const double constant = (!displayGainKeys && displayGain) ? *displayGain : 1.0;
    return constant * exposureCurve(displayGainKeys, siteTime);
}

CMESite CMESite::decode(const Value& v) {
    CMESite c;
    c.table = v.optional<std::string>("table");
    c.startUTC = v.required<std::string>("startUTC");
    c.rate = v.optional<double>("rate");
    c.timeKeys = v.optional<Rows>("timeKeys");
    c.frame = v.optional<std::string>("frame");
    c.gradeExponent = v.optional<double>("gradeExponent");
    c.gradeReferenceRsun = v.optional<double>("gradeReferenceRsun");
    c.gradeFloorRsun = v.optional<double>("gradeFloorRsun");
    c.displayGain = v.optional<double>("displayGain");
    c.displayGainKeys = v.optional<Rows>("displayGainKeys");
    c.unitDistanceAU = v.optional<double>("unitDistanceAU");
    c.frontOutline = v.optional<double>("frontOutline");
    c.marchRows = v.optional<std::int64_t>("marchRows");
    return c;
}

Builder CMESite::encode() const {
    Builder b = Builder::object();
    b.field("table", table).field("startUTC", startUTC).field("rate", rate).field("timeKeys", timeKeys);
    b.field("frame", frame).field("gradeExponent", gradeExponent).field("gradeReferenceRsun", gradeReferenceRsun);
    b.field("gradeFloorRsun", gradeFloorRsun).field("displayGain", displayGain);
    b.field("displayGainKeys", displayGainKeys).field("unitDistanceAU", unitDistanceAU);
    b.field("frontOutline", frontOutline).field("marchRows", marchRows);
    return b;
}

} // namespace data
