#include "renderer/SubsystemSettings.hpp"

#include "render/device/PlatformRules.hpp"
#include "render/settings/Settings.hpp"

#include "terrain/MeshBodyFrame.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace renderer {

using render::boolSetting;
using render::doubleSetting;
using render::hasSetting;
using render::intSetting;
using render::textSetting;

namespace {

giants::RingSettings readRings() {
    giants::RingSettings s;
    s.minPixelRadius = doubleSetting("ringParticlePixels").value_or(2.5);
    s.particlesEnabled = intSetting("ringParticles", 1) != 0;
    s.logStats = intSetting("ringStats", 0) != 0;
    s.wakes = intSetting("ringWakes", 1) != 0;
    return s;
}

giants::CometSettings readComets() {
    giants::CometSettings s;
    s.enabled = intSetting("comet", 1) != 0;
    s.gain = doubleSetting("cometGain").value_or(1.0);
    s.saturation = doubleSetting("cometSaturation");
    s.rod = intSetting("cometRod", 1) != 0;
    s.debug = intSetting("cometDebug", 0) != 0;
    s.testName = textSetting("cometTest");
    return s;
}

GiantsSettings readGiants(bool lowEnd, bool indirectDraw) {
    static const giants::RingSettings rings = readRings();
    static const giants::CometSettings comets = readComets();
    static const bool debugLayers = boolSetting("debugGiantLayers");
    GiantsSettings s;
    if (lowEnd) s.giant.colourAnisotropy = std::uint32_t(std::clamp<std::int64_t>(intSetting("giantAniso", 4), 1, 16));
    s.giant.debugLayers = debugLayers;
    s.rings = rings;
    // The particles are drawn indirectly: the device's, not the first renderer's, question.
    s.rings.particlesEnabled = rings.particlesEnabled && indirectDraw;
    s.comets = comets;
    return s;
}

space::StarSettings readStarLook() {
    space::StarSettings v;
    v.timeLapse = doubleSetting("granulationTimeLapse").value_or(1);
    v.debug = intSetting("starDebug", 0);
    v.coronaGain = doubleSetting("coronaGain").value_or(1);
    v.proceduralPhotosphere = intSetting("sunProceduralDetail", 0);
    v.pinnedChannel = textSetting("starChannel");
    v.pinnedSequence = doubleSetting("starSequence");
    return v;
}

SpaceSettings readSpace(const render::DeviceClass::Traits& traits) {
    static const space::StarSettings look = readStarLook();
    static const double minPixels = doubleSetting("starSpaceMinPixels").value_or(3);
    static const std::optional<std::string> view = textSetting("starSpaceView");
    static const space::CMERenderer::Settings cme = readCMESettings(traits.lowEnd);
    static const bool logModels = boolSetting("logModels");
    SpaceSettings s;
    s.star.look = look;
    s.star.lowEnd = traits.lowEnd;
    s.star.spaceMinPixels = minPixels;
    s.star.spaceView = view;
    s.cme = cme;
    s.cme.lowEnd = traits.lowEnd;
    s.baseInstance = traits.baseInstance;
    s.logModels = logModels;
    return s;
}

TerrainSettings readTerrain(bool lowEnd) {
    static const bool logGround = boolSetting("logGround");
    static const bool lcacheCheck = intSetting("lcacheCheck", 0) != 0;
    static const int lcacheBudget = terrain::HeightCachePlan::texelBudget(doubleSetting("lcacheBudget").value_or(0.5));
    static const bool logModels = boolSetting("logModels");
    static const bool hideModels = boolSetting("hideModels");
    static const terrain::MeshBodySettings meshBody = [] {
        terrain::MeshBodySettings s;
        s.fadeSeconds = doubleSetting("meshLODFade").value_or(0.8);
        s.triangleBudget = double(intSetting("meshTriBudget", 1000000));
        s.pinnedLOD = terrain::MeshBodyFrame::pinnedLevel(doubleSetting("meshLOD"));
        s.coma = intSetting("meshComa", 1) != 0;
        s.stats = intSetting("meshStats", 0) != 0;
        return s;
    }();
    TerrainSettings s;
    s.clipmap.indexBand = doubleSetting("clipmapIndexBand");
    s.clipmap.logLevels = logGround;
    s.probe.enabled = intSetting("groundLevels", 1) != 0;
    s.probe.log = logGround;
    s.layerCache.budget = lcacheBudget;
    s.layerCache.check = lcacheCheck;
    s.layerCache.color = readColorCacheSettings();
    s.models.debugTint = float(intSetting("debugModels", 0));
    s.models.shadows = intSetting("modelShadows", 1) != 0;
    s.models.shadowCache = intSetting("shadowCache", 1) != 0;
    s.models.log = logModels;
    s.models.hide = hideModels;
    s.meshBody = meshBody;
    s.meshBody.lowEnd = lowEnd;
    return s;
}

/// The eye model is on unless `starModel` says "camera", in any case.
bool eyeModelOn() {
    std::string model = textSetting("starModel").value_or("eye");
    std::transform(model.begin(), model.end(), model.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return model != "camera";
}

atmosphere::EyeSettings readEye() {
    atmosphere::EyeSettings s;
    s.eyeModel = eyeModelOn();
    s.lightTau = doubleSetting("eyeLightTau").value_or(s.lightTau);
    s.darkTau = doubleSetting("eyeDarkTau").value_or(s.darkTau);
    s.globalWeight = doubleSetting("eyeGlobalWeight").value_or(s.globalWeight);
    s.darkRate = doubleSetting("eyeDarkRate").value_or(s.darkRate);
    s.exposureLiftEnabled = intSetting("eyeExposure", 1) != 0;
    s.stats = boolSetting("eyeStats");
    return s.usable();
}

atmosphere::SkyRenderer::Settings readSky(bool countingSupported) {
    atmosphere::SkyRenderer::Settings s;
    s.cameraStarModel = textSetting("starModel") == std::optional<std::string>("camera");
    s.starGain = doubleSetting("starGain").value_or(1.0);
    s.starFloor = doubleSetting("starFloor").value_or(0.012);
    s.starGamma = doubleSetting("starGamma").value_or(0.5);
    s.starSigma = doubleSetting("starSigma").value_or(1.0);
    s.skyBodies = intSetting("skyBodies", 1) != 0;
    s.debugEarth = double(intSetting("debugEarth", 0));
    s.venusAerial = intSetting("venusAerial", 1) != 0;
    s.venusInDeck = intSetting("venusInDeck", 1) != 0;
    s.logSky = boolSetting("logSky");
    s.countingVisibility = intSetting("sunVisCounting", countingSupported ? 1 : 0) != 0;
    s.skyLow = intSetting("skyLow", 0) != 0;
    s.skyLowMode = textSetting("skyLowMode");
    s.skyGrid = atmosphere::SkyRenderer::parseSkyGrid(textSetting("skyGrid"));
    s.deckHidesTerrain = doubleSetting("deckHidesTerrain").value_or(6.0);
    return s;
}

atmosphere::SkyPlanets::Switches readSkyPlanets(bool lowEnd) {
    atmosphere::SkyPlanets::Switches s;
    s.skyPlanets = intSetting("skyPlanets", 1) != 0;
    s.pointCap = intSetting("skyPointCap", 1) != 0;
    s.closeups = intSetting("closeups", 1) != 0;
    s.lowEnd = lowEnd;
    s.closeupMaxSize = lowEnd ? 2048 : 4096;
    return s;
}

/// The strata's two wall settings from the `canyonWall` text: its comma-separated numbers, when exactly
/// two are.
glm::dvec2 readCanyonWall() {
    const glm::dvec2 fallback{0.9, 1.9};
    const auto text = textSetting("canyonWall");
    if (!text) return fallback;
    std::vector<double> numbers;
    std::stringstream pieces(*text);
    for (std::string piece; std::getline(pieces, piece, ',');) {
        char* end = nullptr;
        const double v = std::strtod(piece.c_str(), &end);
        while (end && std::isspace(static_cast<unsigned char>(*end))) ++end;
        if (end != piece.c_str() && end && *end == '\0' && std::isfinite(v)) numbers.push_back(v);
    }
    return numbers.size() == 2 ? glm::dvec2(numbers[0], numbers[1]) : fallback;
}

atmosphere::EarthAerialTable::Settings readEarthAerial() {
    atmosphere::EarthAerialTable::Settings s;
    s.enabled = intSetting("earthAerial", 1) != 0;
    s.bands = int(std::clamp<std::int64_t>(intSetting("earthAerialBands", 4), 1, atmosphere::EarthAerialTable::rows));
    s.log = intSetting("earthAerialLog", 0) != 0;
    s.maxAltitude = doubleSetting("earthAerialMaxAlt");
    return s;
}

atmosphere::EarthEffects::Settings readEarth(const render::DeviceClass::Traits& traits) {
    atmosphere::EarthEffects::Settings s;
    s.effects = intSetting("earthEffects", 1) != 0;
    s.off = std::uint32_t(std::max<std::int64_t>(intSetting("earthOff", 0), 0));
    s.skyView = intSetting("earthSkyView", 1) != 0;
    s.skySteps = intSetting("earthSkySteps", 0);
    s.terrainSteps = intSetting("earthTerrainSteps", 0);
    s.spectral = intSetting("earthSpectral", 1);
    s.spectralSky = intSetting("earthSpectralSky", 1) != 0;
    s.canyonStrata = intSetting("canyonStrata", 1) != 0;
    s.canyonPipelines = intSetting("canyonPipelines", 1) != 0;
    s.canyonDebug = intSetting("canyonDebug", 0) != 0;
    s.canyonBlur = doubleSetting("canyonBlur").value_or(1.5);
    s.canyonWall = readCanyonWall();
    s.skyViewBands = int(std::clamp<std::int64_t>(intSetting("earthSkyViewBands", 4), 1, 192));
    s.skyViewDirTol = float(doubleSetting("earthSkyViewDirTol").value_or(2e-4));
    s.skyViewLog = intSetting("earthSkyViewLog", 0) != 0;
    s.eyeProbe = intSetting("earthEyeProbe", 1) != 0;
    s.probeLog = intSetting("earthProbeLog", 0) != 0;
    s.lowEnd = traits.lowEnd;
    s.skyViewUnderClouds = render::platformRules(traits).earthSkyViewUnderClouds;
    s.eyeModel = eyeModelOn();
    s.aerial = readEarthAerial();
    return s;
}

atmosphere::VolumeEffects::Settings readVolume(bool lowEnd) {
    atmosphere::VolumeEffects::Settings s;
    s.lowEnd = lowEnd;
    s.effects = intSetting("volumeEffects", 1) != 0;
    s.gridBelow = doubleSetting("hazeSkyGridBelow");
    s.limb = intSetting("hazeLimb", 1) != 0;
    const auto gridLow = doubleSetting("hazeGridLow");
    s.gridLow = gridLow ? *gridLow != 0 : lowEnd;
    s.gridLowSize = atmosphere::HazeLayers::gridSize(textSetting("hazeGridLowSize").value_or(""));
    s.table = lowEnd && intSetting("hazeTable", 1) != 0;
    s.tableTextures = s.table && (render::lowEndTerrain() & 0x10u) == 0;
    s.layeredKernel = s.table && (intSetting("hazeTabThreads", 1) != 0 || s.tableTextures);
    s.skyTab = s.table && s.gridLow && s.layeredKernel && intSetting("hazeSkyTab", 1) != 0;
    s.plumeSplat = doubleSetting("plumeSplat");
    const double scale = doubleSetting("plumeScale").value_or(lowEnd ? 0.35 : 0.5);
    s.plumeScale = std::clamp(std::isfinite(scale) ? scale : 1.0, 0.05, 1.0);
    s.plumeSegments = std::uint32_t(std::clamp<std::int64_t>(intSetting("plumeSegments", 1), 1, 8));
    const double cutoff = doubleSetting("plumeCutoff").value_or(9);
    s.plumeCutoff = float(std::clamp(std::isfinite(cutoff) ? cutoff : 9.0, 1.0, 16.0));
    return s;
}

AtmosphereSettings readAtmosphere(const render::DeviceClass::Traits& traits) {
    static const atmosphere::SkyRenderer::Settings sky = readSky(traits.countingOcclusion);
    static const atmosphere::aurora::Settings aurora = readAuroraSettings(traits.lowEnd);
    static const atmosphere::EyeSettings eye = readEye();
    static const atmosphere::VolumeEffects::Settings volume = readVolume(traits.lowEnd);
    AtmosphereSettings s;
    s.sky = sky;
    s.sky.lowEnd = traits.lowEnd;
    s.sky.planets = readSkyPlanets(traits.lowEnd);
    s.earth = readEarth(traits);
    s.volume = volume;
    s.aurora = aurora;
    s.eye = eye;
    return s;
}

} // namespace

terrain::ColorCacheSettings readColorCacheSettings() {
    terrain::ColorCacheSettings s;
    const auto number = [](const char* key, double fallback) {
        const auto v = doubleSetting(key);
        return v && std::isfinite(*v) ? *v : fallback;
    };
    const auto truncated = [](double v, double lo, double hi) { return int(std::clamp(std::trunc(v), lo, hi)); };
    // Bounded above only so that the texel arithmetic stays in range; the device refuses far less.
    s.n = truncated(number("lcacheColorN", 640), 64, 1 << 20);
    s.levels = truncated(number("lcacheColorLevels", 12), 2, 23);
    s.forward = number("lcacheColorForward", 0.25);
    s.budget = truncated(number("lcacheColorBudget", 49152), -1e9, 1e9);
    s.sharpen = number("lcacheColorSharpen", 1);
    s.t0Fraction = number("lcacheColorT0", 0.5);
    s.eightBit = hasSetting("lcacheColorBits") && intSetting("lcacheColorBits", 0) == 8;
    return s;
}

atmosphere::aurora::Settings readAuroraSettings(bool lowEnd) {
    using atmosphere::aurora::anisoFor;
    using atmosphere::aurora::interleaveFor;
    atmosphere::aurora::Settings s;
    s.enabled = intSetting("aurora", 1) != 0;
    s.scale = std::clamp(doubleSetting("auroraScale").value_or(lowEnd ? 0.33 : 0.5), 0.1, 1.0);
    s.maxRows = std::max<std::int64_t>(intSetting("auroraMaxRows", 432), 32);
    s.reference = intSetting("auroraReference", 0) != 0;
    s.steps = std::clamp<std::int64_t>(intSetting("auroraSteps", s.reference ? 56 : 20), 4, 256);
    s.segmentMetres = std::max(doubleSetting("auroraSegmentKm").value_or(60.0), 1.0) * 1000.0;
    s.interleave = interleaveFor(intSetting("auroraInterleave", 4), lowEnd);
    s.aniso = anisoFor(intSetting("auroraAniso", 4), lowEnd);
    s.gain = doubleSetting("auroraGain").value_or(1.0);
    s.blend = std::clamp(doubleSetting("auroraBlend").value_or(0.35), 0.05, 1.0);
    s.stats = intSetting("auroraStats", 0) != 0;
    s.lowEnd = lowEnd;
    // A NaN would pass every clamp above; the defaults stand in for it.
    if (!std::isfinite(s.scale)) s.scale = lowEnd ? 0.33 : 0.5;
    if (!std::isfinite(s.segmentMetres)) s.segmentMetres = 60000;
    if (!std::isfinite(s.blend)) s.blend = 0.35;
    return s;
}

space::CMERenderer::Settings readCMESettings(bool lowEnd) {
    using space::CMERenderer;
    CMERenderer::Settings s;
    s.enabled = intSetting("cme", 1) != 0;
    s.scale = std::clamp(doubleSetting("cmeScale").value_or(lowEnd ? 0.33 : 0.5), 0.1, 1.0);
    s.steps = int(std::clamp<std::int64_t>(intSetting("cmeSteps", 40), 8, 256));
    s.maxRows = int(std::clamp<std::int64_t>(intSetting("cmeMaxRows", 360), 32, 1 << 20));
    s.maxRowsPresent = hasSetting("cmeMaxRows");
    s.reference = intSetting("cmeReference", 0) != 0;
    s.smooth = intSetting("cmeSmooth", 1) != 0;
    s.gain = doubleSetting("cmeGain").value_or(1);
    s.time = CMERenderer::parsedTime(textSetting("cmeTime"));
    s.log = intSetting("cmeLog", 0) != 0;
    s.gradeInner = CMERenderer::gradeInner(textSetting("cmeGradeInner"));
    s.baked = intSetting("cmeBaked", 1) != 0;
    s.lowEnd = lowEnd;
    return s;
}

SubsystemSettings SubsystemSettings::read(const render::DeviceClass::Traits& traits) {
    SubsystemSettings s;
    s.giants = readGiants(traits.lowEnd, traits.indirectDraw);
    s.space = readSpace(traits);
    s.terrain = readTerrain(traits.lowEnd);
    s.atmosphere = readAtmosphere(traits);
    return s;
}

} // namespace renderer
