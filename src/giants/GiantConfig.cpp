/*
 * Decodes the "giant" and "rings" blocks of planet.json into plain structs. `readGiantManifest`
 * reads the file and starts the decoding, which passes from the manifest to the nested blocks; an
 * exception on the way ends in its single catch and gives an empty manifest. The decoders only
 * copy values, so ranges and list lengths are left to the code that uses them.
 */
#include "giants/GiantConfig.hpp"

#include "data/decoders/FileData.hpp"
#include "platform/foundation/Log.hpp"

namespace giants {

using platform::json::Value;

// Only the id and the colour file are required. A rectangle without its extent decodes too, and
// `layerRecord` drops it later.
GiantConfig::Layer GiantConfig::Layer::decode(const Value& v) {
    Layer l;
    l.id = v.required<std::string>("id");
    l.kind = v.optional<std::string>("kind");
    l.color = v.required<std::string>("color");
    l.enhancedColor = v.optional<std::string>("enhancedColor");
    l.originDeg = v.optional<std::vector<double>>("originDeg");
    l.sizeDeg = v.optional<std::vector<double>>("sizeDeg");
    l.maxColatDeg = v.optional<double>("maxColatDeg");
    l.blendMargin = v.optional<double>("blendMargin");
    l.coverage = v.optional<bool>("coverage");
    // Kept optional so that a written 0 differs from a missing key: `layerRecord` turns only the
    // missing one into 1.
    l.gain = v.optional<double>("gain");
    return l;
}

GiantConfig::Wind GiantConfig::Wind::decode(const Value& v) {
    // Filled by position, so the order must follow the struct's members. A step of zero or a
    // single sample passes here and is refused by `windRates`.
    return {v.required<double>("latStepDeg"), v.required<std::vector<double>>("u")};
}

GiantConfig::Vortex GiantConfig::Vortex::decode(const Value& v) {
    Vortex x;
    x.name = v.optional<std::string>("name");
    x.lon = v.required<double>("lon");
    x.lat = v.required<double>("lat");
    x.semiLonDeg = v.required<double>("semiLonDeg");
    x.semiLatDeg = v.required<double>("semiLatDeg");
    x.periodHours = v.required<double>("periodHours");
    x.core = v.optional<double>("core");
    x.edge = v.optional<double>("edge");
    return x;
}

GiantConfig::Hexagon GiantConfig::Hexagon::decode(const Value& v) {
    // The last two values have the same type, so swapping them, or the members in the struct,
    // would still compile and mix up width and orientation.
    return {v.required<double>("colatDeg"), v.optional<double>("widthDeg"), v.optional<double>("orientationDeg")};
}

GiantConfig::Enhanced GiantConfig::Enhanced::decode(const Value& v) {
    Enhanced e;
    e.colorMatrix = v.optional<std::vector<std::vector<double>>>("colorMatrix");
    e.timeLapse = v.optional<double>("timeLapse");
    e.flowCycle = v.optional<double>("flowCycle");
    e.lowpassDeg = v.optional<double>("lowpassDeg");
    e.hazeBeta = v.optional<double>("hazeBeta");
    e.hazeScaleHeightKm = v.optional<double>("hazeScaleHeightKm");
    e.hazeColor = v.optional<std::vector<double>>("hazeColor");
    e.hazeG = v.optional<double>("hazeG");
    e.hazeStrength = v.optional<double>("hazeStrength");
    e.detailStrength = v.optional<double>("detailStrength");
    e.detailPeriodKm = v.optional<double>("detailPeriodKm");
    e.ringShine = v.optional<double>("ringShine");
    e.nightColor = v.optional<std::vector<double>>("nightColor");
    // This and the two gains below share their names with keys of the outer block but are read
    // from "enhanced" alone; one set only in the outer block stays absent here.
    e.minnaertK = v.optional<double>("minnaertK");
    e.albedoGain = v.optional<double>("albedoGain");
    e.ringBrightness = v.optional<double>("ringBrightness");
    return e;
}

// Nested blocks go through their own `decode`, so a new key needs both a member in its struct and
// a line in the matching decoder.
GiantConfig GiantConfig::decode(const Value& v) {
    GiantConfig c;
    c.layers = v.optional<std::vector<Layer>>("layers");
    c.globalCoverage = v.optional<bool>("globalCoverage");
    c.minnaertK = v.optional<double>("minnaertK");
    c.noDataColor = v.optional<std::vector<double>>("noDataColor");
    c.albedoGain = v.optional<double>("albedoGain");
    c.wind = v.optional<Wind>("wind");
    c.vortices = v.optional<std::vector<Vortex>>("vortices");
    c.hexagon = v.optional<Hexagon>("hexagon");
    c.noise = v.optional<std::string>("noise");
    c.enhanced = v.optional<Enhanced>("enhanced");
    c.ringBrightness = v.optional<double>("ringBrightness");
    c.ringOpacity = v.optional<double>("ringOpacity");
    return c;
}

// Both radii and the lit profile are required; the order of the radii is not checked here.
GiantRings GiantRings::decode(const Value& v) {
    GiantRings r;
    r.innerRadius = v.required<double>("innerRadius");
    r.outerRadius = v.required<double>("outerRadius");
    r.profile = v.required<std::string>("profile");
    r.unlitProfile = v.optional<std::string>("unlitProfile");
    r.normalPole = v.optional<std::vector<double>>("normalPole");
    r.tauScale = v.optional<double>("tauScale");
    return r;
}

GiantManifest GiantManifest::decode(const Value& v) {
    return {v.optional<GiantConfig>("giant"), v.optional<GiantRings>("rings")};
}

GiantManifest readGiantManifest(const std::filesystem::path& file, const std::string& worldId) {
    const auto text = data::readWholeFile(file);
    try {
        // Thrown so that an unreadable file takes the same way out as a decoding error, with one
        // log line and defaults. It also keeps the next line from using an empty optional.
        if (!text) throw platform::Error("Nimbrel", 1, "cannot read " + file.filename().string());
        // Both blocks are decoded as one value, so an error in "rings" costs the world its "giant"
        // block as well.
        return platform::json::decode<GiantManifest>(*text);
    } catch (const std::exception& error) {
        platform::Log::system("giant block of " + worldId + " unreadable (" + error.what() + "); defaults");
        return {};
    }
}

Rgb firstThree(const std::optional<std::vector<double>>& list, Rgb fallback) {
    // The list is taken whole or not at all: two numbers give the full fallback, not a mix, and a
    // fourth number is ignored.
    if (!list || list->size() < 3) return fallback;
    return {(*list)[0], (*list)[1], (*list)[2]};
}

} // namespace giants
