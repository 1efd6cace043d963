/*
 * Copies an aurora map's JSON into a plain value field by field, with each entry of `profiles`
 * going through the profile decoder. Numbers are kept as written, without range checks or unit
 * conversion; an absent `redShare` stays empty for the reader to default.
 */
#include "data/decoders/AuroraMap.hpp"

namespace data {

AuroraMap::Profile AuroraMap::Profile::decode(const platform::json::Value& v) {
    Profile p;
    p.peak = v.required<double>("peak");
    p.sigmaBelow = v.required<double>("sigmaBelow");
    p.scaleAbove = v.required<double>("scaleAbove");
    p.column = v.required<double>("column");
    p.colour = v.required<std::vector<double>>("colour");
    p.unitsPerKR = v.required<double>("unitsPerKR");
    return p;
}

AuroraMap AuroraMap::decode(const platform::json::Value& v) {
    AuroraMap m;
    m.texture = v.required<std::string>("texture");
    m.window = v.required<std::vector<double>>("window");
    // Longer windows pass as well. The other lists, `shell`, `magneticPole` and `colour`, are kept
    // at whatever length they have.
    if (m.window.size() < 4) v.at("window").fail("expected at least four numbers");
    m.columnKRAtCode1 = v.required<double>("columnKRAtCode1");
    m.greenShare = v.required<double>("greenShare");
    m.redShare = v.optional<double>("redShare");
    m.blueRatio = v.required<double>("blueRatio");
    m.footprintAltitude = v.required<double>("footprintAltitude");
    m.shell = v.required<std::vector<double>>("shell");
    m.magneticPole = v.required<std::vector<double>>("magneticPole");
    m.profiles = v.required<std::map<std::string, Profile>>("profiles");
    return m;
}

} // namespace data
