/*
 * Reads a tour site's Earth additions into a record of optionals, which keeps an absent key
 * distinct from a value of 0 or false. The strata object may be absent too, but once present the
 * nested type decodes it and requires each of its keys. The lengths of the windows and of the
 * strata's vectors are not tested here.
 */
#include "data/decoders/EarthSite.hpp"

namespace data {

using platform::json::Value;

EarthSite::Strata EarthSite::Strata::decode(const Value& v) {
    Strata s;
    s.table = v.required<std::string>("table");
    s.zMin = v.required<double>("zMin");
    s.zMax = v.required<double>("zMax");
    s.ref = v.required<std::vector<double>>("ref");
    s.dip = v.required<std::vector<double>>("dip");
    s.base = v.required<double>("base");
    return s;
}

EarthSite EarthSite::decode(const Value& v) {
    EarthSite e;
    e.clouds = v.optional<std::string>("clouds");
    e.cloudWindow = v.optional<std::vector<double>>("cloudWindow");
    e.nightLights = v.optional<std::string>("nightLights");
    e.nightWindow = v.optional<std::vector<double>>("nightWindow");
    e.cloudOpacity = v.optional<double>("cloudOpacity");
    e.cloudAltitude = v.optional<double>("cloudAltitude");
    e.windSpeed = v.optional<double>("windSpeed");
    e.nightGain = v.optional<double>("nightGain");
    e.moonLight = v.optional<bool>("moonLight");
    e.airglow = v.optional<bool>("airglow");
    e.relief = v.optional<double>("relief");
    e.detail = v.optional<bool>("detail");
    e.strata = v.optional<Strata>("strata");
    return e;
}

} // namespace data
