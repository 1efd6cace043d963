/*
 * Reads the Earth block with its nested night rule, and turns per-channel lists into
 * single-precision vectors. Both decoders keep absent keys empty, so a reader can tell an unset
 * key from one set to zero. The lists are stored at whatever length the file gives them; triple
 * settles the length when a renderer asks for a vector.
 */
#include "data/decoders/PlanetManifest.hpp"

namespace data {

using platform::json::Value;

// An empty object is valid and gives a rule with no field set; a key of the wrong type throws.
PlanetManifest::NightRule PlanetManifest::NightRule::decode(const Value& v) {
    NightRule r;
    r.key = v.optional<double>("key");
    r.slope = v.optional<double>("slope");
    r.maxLift = v.optional<double>("maxLift");
    r.riseSeconds = v.optional<double>("riseSeconds");
    r.fallSeconds = v.optional<double>("fallSeconds");
    r.mesopic = v.optional<double>("mesopic");
    r.groundLux = v.optional<double>("groundLux");
    r.skyGlow = v.optional<double>("skyGlow");
    r.meanPower = v.optional<double>("meanPower");
    r.highlight = v.optional<double>("highlight");
    r.darkKnee = v.optional<double>("darkKnee");
    r.darkSlope = v.optional<double>("darkSlope");
    return r;
}

PlanetManifest::Earth PlanetManifest::Earth::decode(const Value& v) {
    Earth e;
    e.clouds = v.optional<std::string>("clouds");
    e.nightLights = v.optional<std::string>("nightLights");
    e.cloudAltitude = v.optional<double>("cloudAltitude");
    e.cloudAlbedo = v.optional<double>("cloudAlbedo");
    e.cloudOpacity = v.optional<double>("cloudOpacity");
    e.cloudShadow = v.optional<double>("cloudShadow");
    e.windSpeed = v.optional<double>("windSpeed");
    e.nightRadiance = v.optional<std::vector<double>>("nightRadiance");
    e.nightDecode = v.optional<double>("nightDecode");
    e.waterAlbedoScale = v.optional<double>("waterAlbedoScale");
    e.skyReflection = v.optional<double>("skyReflection");
    e.groundAlbedo = v.optional<double>("groundAlbedo");
    e.rayleigh = v.optional<std::vector<double>>("rayleigh");
    e.rayleighScaleHeight = v.optional<double>("rayleighScaleHeight");
    e.mieScattering = v.optional<double>("mieScattering");
    e.mieExtinction = v.optional<double>("mieExtinction");
    e.mieScaleHeight = v.optional<double>("mieScaleHeight");
    e.mieG = v.optional<double>("mieG");
    e.ozone = v.optional<std::vector<double>>("ozone");
    e.top = v.optional<double>("top");
    e.sunColor = v.optional<std::vector<double>>("sunColor");
    e.skySteps = v.optional<std::int64_t>("skySteps");
    e.terrainSteps = v.optional<std::int64_t>("terrainSteps");
    e.airglow = v.optional<bool>("airglow");
    e.airglowRadiance = v.optional<std::vector<double>>("airglowRadiance");
    e.airglowRadiance2 = v.optional<std::vector<double>>("airglowRadiance2");
    e.cloudDetail = v.optional<double>("cloudDetail");
    e.oceanVariation = v.optional<double>("oceanVariation");
    // The nested block goes through NightRule::decode, so a wrong type inside it fails the whole
    // Earth block.
    e.night = v.optional<NightRule>("night");
    return e;
}

glm::vec3 PlanetManifest::Earth::triple(const std::optional<std::vector<double>>& value, glm::vec3 fallback) {
    // The shared rule works in double precision, so the fallback is widened first and the result
    // narrowed last. Float to double is exact, which returns the fallback unchanged. For example,
    // [0.5, 0.7] gives 0.5 in all three channels.
    return glm::vec3(colourTriple(value, glm::dvec3(fallback)));
}

} // namespace data
