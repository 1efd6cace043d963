#include "renderer/SubsystemSettings.hpp"

#include "render/Settings.hpp"

#include <algorithm>

namespace renderer {

using render::boolSetting;
using render::doubleSetting;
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

} // namespace

SubsystemSettings SubsystemSettings::read(bool lowEnd, bool indirectDraw) {
    SubsystemSettings s;
    s.giants = readGiants(lowEnd, indirectDraw);
    return s;
}

} // namespace renderer
