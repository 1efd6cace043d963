#include "renderer/SubsystemSettings.hpp"

#include "render/Settings.hpp"

#include <algorithm>

namespace renderer {

using render::boolSetting;
using render::doubleSetting;
using render::hasSetting;
using render::intSetting;
using render::textSetting;

namespace {

giants::RingSettings readRings(bool indirectDraw) {
    giants::RingSettings s;
    s.minPixelRadius = doubleSetting("ringParticlePixels").value_or(2.5);
    s.particlesEnabled = intSetting("ringParticles", 1) != 0 && indirectDraw;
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
    static const giants::RingSettings rings = readRings(indirectDraw);
    static const giants::CometSettings comets = readComets();
    static const bool debugLayers = boolSetting("debugGiantLayers");
    GiantsSettings s;
    if (lowEnd) s.giant.colourAnisotropy = std::uint32_t(std::clamp<std::int64_t>(intSetting("giantAniso", 4), 1, 16));
    s.giant.debugLayers = debugLayers;
    s.rings = rings;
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

} // namespace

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
    return s;
}

} // namespace renderer
