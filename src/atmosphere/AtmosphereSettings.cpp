/*
 * Turns the named configuration settings into the plain structs that the sky, Earth, volume,
 * aurora and eye code is built with. AtmosphereSettings::read hands the process-wide or the
 * per-renderer reads to one reader per subsystem, along with the device's class where defaults
 * depend on it. A reader takes the stated fallback for an absent setting and, where a range
 * matters, clamps the value before narrowing its type. The readers keep no state, so the result
 * depends on nothing but the reads and the device description.
 */
#include "atmosphere/AtmosphereSettings.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace atmosphere {

namespace {

/// The eye model is on unless `starModel` says "camera", in any case.
bool eyeModelOn(render::ProcessReads settings) {
    std::string model = settings.text("starModel").value_or("eye");
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(model.begin(), model.end(), model.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return model != "camera";
}

// Starts from the defaults EyeSettings declares, so an absent number leaves the struct's own value
// in place. The caller receives what usable() returns, not the raw struct filled in here.
EyeSettings readEye(render::ProcessReads settings) {
    EyeSettings s;
    s.eyeModel = eyeModelOn(settings);
    s.lightTau = settings.number("eyeLightTau").value_or(s.lightTau);
    s.darkTau = settings.number("eyeDarkTau").value_or(s.darkTau);
    s.globalWeight = settings.number("eyeGlobalWeight").value_or(s.globalWeight);
    s.darkRate = settings.number("eyeDarkRate").value_or(s.darkRate);
    s.exposureLiftEnabled = settings.integer("eyeExposure", 1) != 0;
    s.stats = settings.flag("eyeStats");
    return s.usable();
}

SkyRenderer::Settings readSky(render::ProcessReads settings, const render::DeviceClass::Traits& traits) {
    SkyRenderer::Settings s;
    s.cameraStarModel = settings.text("starModel") == std::optional<std::string>("camera");
    s.starGain = settings.number("starGain").value_or(1.0);
    s.starFloor = settings.number("starFloor").value_or(0.012);
    s.starGamma = settings.number("starGamma").value_or(0.5);
    s.starSigma = settings.number("starSigma").value_or(1.0);
    s.skyBodies = settings.integer("skyBodies", 1) != 0;
    s.debugEarth = double(settings.integer("debugEarth", 0));
    s.venusAerial = settings.integer("venusAerial", 1) != 0;
    s.venusInDeck = settings.integer("venusInDeck", 1) != 0;
    s.logSky = settings.flag("logSky");
    // The device's trait only picks the default: an explicit 0 or 1 overrides it in either
    // direction.
    s.countingVisibility = settings.integer("sunVisCounting", traits.countingOcclusion ? 1 : 0) != 0;
    s.skyLow = settings.integer("skyLow", 0) != 0;
    s.skyLowMode = settings.text("skyLowMode");
    s.skyGrid = SkyRenderer::parseSkyGrid(settings.text("skyGrid"));
    s.deckHidesTerrain = settings.number("deckHidesTerrain").value_or(6.0);
    s.lowEnd = traits.lowEnd;
    return s;
}

// These come from the per-renderer reads, unlike the rest of the sky's settings, which is why they
// are a separate step that read() stores into sky.planets.
SkyPlanets::Switches readSkyPlanets(render::RendererReads settings, bool lowEnd) {
    SkyPlanets::Switches s;
    s.skyPlanets = settings.integer("skyPlanets", 1) != 0;
    s.pointCap = settings.integer("skyPointCap", 1) != 0;
    s.closeups = settings.integer("closeups", 1) != 0;
    s.lowEnd = lowEnd;
    s.closeupMaxSize = lowEnd ? 2048 : 4096;
    return s;
}

/// The strata's two wall settings from the `canyonWall` text: its comma-separated numbers, when exactly
/// two are.
glm::dvec2 readCanyonWall(render::RendererReads settings) {
    const glm::dvec2 fallback{0.9, 1.9};
    const auto text = settings.text("canyonWall");
    if (!text) return fallback;
    std::vector<double> numbers;
    std::stringstream fields(*text);
    for (std::string field; std::getline(fields, field, ',');) {
        char* end = nullptr;
        // strtod skips leading blanks by itself and the loop below skips trailing ones, so "1.2,
        // 2.5 " reads as 1.2 and 2.5.
        const double v = std::strtod(field.c_str(), &end);
        while (end && std::isspace(static_cast<unsigned char>(*end))) ++end;
        // A field counts only if something was parsed, nothing but blanks follows it and the value
        // is finite. Other fields are dropped rather than failing the whole text: "1.2,x,2.5"
        // still gives two numbers, while "1.2abc,2.5" gives one.
        if (end != field.c_str() && end && *end == '\0' && std::isfinite(v)) numbers.push_back(v);
    }
    // One number or three give the fallback pair as a whole; a single valid number is not merged
    // with a default.
    return numbers.size() == 2 ? glm::dvec2(numbers[0], numbers[1]) : fallback;
}

EarthAerialTable::Settings readEarthAerial(render::RendererReads settings) {
    EarthAerialTable::Settings s;
    s.enabled = settings.integer("earthAerial", 1) != 0;
    // Clamping in 64 bits before the cast keeps a huge setting from wrapping when it is narrowed
    // to int. At least one band remains, and no more than the table has rows.
    s.bands = int(std::clamp<std::int64_t>(settings.integer("earthAerialBands", 4), 1, EarthAerialTable::rows));
    s.log = settings.integer("earthAerialLog", 0) != 0;
    s.maxAltitude = settings.number("earthAerialMaxAlt");
    return s;
}

// Needs both kinds of reads: nearly everything comes from the renderer's, while the eye model
// comes from the process's.
EarthEffects::Settings readEarth(const render::ConfigurationReads& reads, const AtmosphereSettings::Device& device) {
    const render::RendererReads& settings = reads.renderer;
    EarthEffects::Settings s;
    s.effects = settings.integer("earthEffects", 1) != 0;
    // A negative setting becomes 0 first; cast directly, -1 would turn into a mask with all 32
    // bits set.
    s.off = std::uint32_t(std::max<std::int64_t>(settings.integer("earthOff", 0), 0));
    s.skyView = settings.integer("earthSkyView", 1) != 0;
    s.skySteps = settings.integer("earthSkySteps", 0);
    s.terrainSteps = settings.integer("earthTerrainSteps", 0);
    s.spectral = settings.integer("earthSpectral", 1);
    s.spectralSky = settings.integer("earthSpectralSky", 1) != 0;
    s.canyonStrata = settings.integer("canyonStrata", 1) != 0;
    s.canyonPipelines = settings.integer("canyonPipelines", 1) != 0;
    s.canyonDebug = settings.integer("canyonDebug", 0) != 0;
    s.canyonBlur = settings.number("canyonBlur").value_or(1.5);
    s.canyonWall = readCanyonWall(settings);
    // Clamped before narrowing, as for the aerial bands: 0 becomes 1 and 500 becomes 192.
    s.skyViewBands = int(std::clamp<std::int64_t>(settings.integer("earthSkyViewBands", 4), 1, 192));
    s.skyViewDirTol = float(settings.number("earthSkyViewDirTol").value_or(2e-4));
    s.skyViewLog = settings.integer("earthSkyViewLog", 0) != 0;
    s.eyeProbe = settings.integer("earthEyeProbe", 1) != 0;
    s.probeLog = settings.integer("earthProbeLog", 0) != 0;
    s.lowEnd = device.traits.lowEnd;
    s.skyViewUnderClouds = device.skyViewUnderClouds;
    // Uses the same helper and the same process reads as readEye, so both structs start from the
    // same answer about the eye model.
    s.eyeModel = eyeModelOn(reads.process);
    s.aerial = readEarthAerial(settings);
    return s;
}

} // namespace

// Several switches here build on earlier ones, so the order of the assignments matters: table
// feeds tableTextures, both feed layeredKernel, and skyTab needs table, gridLow and layeredKernel.
VolumeEffects::Settings readVolumeSettings(render::ProcessReads settings, bool lowEnd, std::uint32_t lowEndTerrainBits) {
    VolumeEffects::Settings s;
    s.lowEnd = lowEnd;
    s.effects = settings.integer("volumeEffects", 1) != 0;
    s.gridBelow = settings.number("hazeSkyGridBelow");
    s.limb = settings.integer("hazeLimb", 1) != 0;
    const auto gridLow = settings.number("hazeGridLow");
    // An explicit number decides on any device; without one the low-end class gets the low grid
    // and others do not.
    s.gridLow = gridLow ? *gridLow != 0 : lowEnd;
    s.gridLowSize = HazeLayers::gridSize(settings.text("hazeGridLowSize").value_or(""));
    s.table = lowEnd && settings.integer("hazeTable", 1) != 0;
    // Bit 0x10 of the terrain bits rules the textures out, even where the table itself stays on.
    s.tableTextures = s.table && (lowEndTerrainBits & 0x10u) == 0;
    // Table textures force the layered kernel on whatever hazeTabThreads says. On a low-end device
    // with hazeTabThreads 0 and bit 0x10 set, the table stays on but textures, layered kernel and
    // sky table are all off.
    s.layeredKernel = s.table && (settings.integer("hazeTabThreads", 1) != 0 || s.tableTextures);
    s.skyTab = s.table && s.gridLow && s.layeredKernel && settings.integer("hazeSkyTab", 1) != 0;
    s.plumeSplat = settings.number("plumeSplat");
    const double scale = settings.number("plumeScale").value_or(lowEnd ? 0.35 : 0.5);
    // std::clamp would pass a NaN through, so non-finite values are replaced first. The
    // replacement is 1.0, not the class default of 0.35 or 0.5.
    s.plumeScale = std::clamp(std::isfinite(scale) ? scale : 1.0, 0.05, 1.0);
    s.plumeSegments = std::uint32_t(std::clamp<std::int64_t>(settings.integer("plumeSegments", 1), 1, 8));
    const double cutoff = settings.number("plumeCutoff").value_or(9);
    // An infinite cutoff becomes 9 instead of being clamped to 16, because the finiteness test
    // comes first.
    s.plumeCutoff = float(std::clamp(std::isfinite(cutoff) ? cutoff : 9.0, 1.0, 16.0));
    return s;
}

aurora::Settings readAuroraSettings(render::ProcessReads settings, bool lowEnd) {
    using aurora::anisoFor;
    using aurora::interleaveFor;
    aurora::Settings s;
    s.enabled = settings.integer("aurora", 1) != 0;
    s.scale = std::clamp(settings.number("auroraScale").value_or(lowEnd ? 0.33 : 0.5), 0.1, 1.0);
    s.maxRows = std::max<std::int64_t>(settings.integer("auroraMaxRows", 432), 32);
    s.reference = settings.integer("auroraReference", 0) != 0;
    // The default depends on the reference switch, so that must be read before this line: 56 steps
    // with it, 20 without.
    s.steps = std::clamp<std::int64_t>(settings.integer("auroraSteps", s.reference ? 56 : 20), 4, 256);
    // The floor is applied in kilometres, then converted: a setting of 0.2 becomes 1 km, stored as
    // 1000 metres.
    s.segmentMetres = std::max(settings.number("auroraSegmentKm").value_or(60.0), 1.0) * 1000.0;
    s.interleave = interleaveFor(settings.integer("auroraInterleave", 4), lowEnd);
    s.aniso = anisoFor(settings.integer("auroraAniso", 4), lowEnd);
    s.gain = settings.number("auroraGain").value_or(1.0);
    s.blend = std::clamp(settings.number("auroraBlend").value_or(0.35), 0.05, 1.0);
    s.stats = settings.integer("auroraStats", 0) != 0;
    s.lowEnd = lowEnd;
    // A NaN would pass every clamp above; the defaults stand in for it.
    if (!std::isfinite(s.scale)) s.scale = lowEnd ? 0.33 : 0.5;
    // This also catches infinity, since the segment length has a lower bound but no upper one.
    if (!std::isfinite(s.segmentMetres)) s.segmentMetres = 60000;
    if (!std::isfinite(s.blend)) s.blend = 0.35;
    return s;
}

// Builds everything in one pass, with the device class read once and handed to each reader that
// varies by it.
AtmosphereSettings AtmosphereSettings::read(const render::ConfigurationReads& reads, const Device& device) {
    const bool lowEnd = device.traits.lowEnd;
    AtmosphereSettings s;
    s.sky = readSky(reads.process, device.traits);
    // Must follow the line above: readSky returns a whole struct, and assigning it afterwards
    // would overwrite the planets' switches.
    s.sky.planets = readSkyPlanets(reads.renderer, lowEnd);
    s.earth = readEarth(reads, device);
    s.volume = readVolumeSettings(reads.process, lowEnd, device.lowEndTerrainBits);
    s.aurora = readAuroraSettings(reads.process, lowEnd);
    s.eye = readEye(reads.process);
    return s;
}

} // namespace atmosphere
