/*
 * Reads the ring, comet and giant settings into plain structs, with defaults for what is not set.
 * The two free readers return what was asked for; read then combines it with what the device can
 * do.
 */
#include "giants/GiantsSettings.hpp"

#include <algorithm>

namespace giants {

RingSettings readRingSettings(render::ProcessReads settings) {
    RingSettings s;
    s.minPixelRadius = settings.number("ringParticlePixels").value_or(2.5);
    s.particlesEnabled = settings.integer("ringParticles", 1) != 0;
    s.logStats = settings.integer("ringStats", 0) != 0;
    s.wakes = settings.integer("ringWakes", 1) != 0;
    return s;
}

CometSettings readCometSettings(render::ProcessReads settings) {
    CometSettings s;
    s.enabled = settings.integer("comet", 1) != 0;
    s.gain = settings.number("cometGain").value_or(1.0);
    // Stays empty when unset, unlike the gain, so that case remains distinguishable.
    s.saturation = settings.number("cometSaturation");
    s.rod = settings.integer("cometRod", 1) != 0;
    s.debug = settings.integer("cometDebug", 0) != 0;
    s.testName = settings.text("cometTest");
    return s;
}

GiantsSettings GiantsSettings::read(const render::ConfigurationReads& reads, const render::DeviceClass::Traits& traits) {
    GiantsSettings s;
    // Other devices keep the struct's default of 4. Clamping happens before the narrowing to
    // unsigned, so -1 becomes 1 and not a huge number.
    if (traits.lowEnd)
        s.giant.colourAnisotropy =
            std::uint32_t(std::clamp<std::int64_t>(reads.renderer.integer("giantAniso", 4), 1, 16));
    s.giant.debugLayers = reads.process.flag("debugGiantLayers");
    s.rings = readRingSettings(reads.process);
    // The particles are drawn indirectly: the device's, not the first renderer's, question.
    s.rings.particlesEnabled = s.rings.particlesEnabled && traits.indirectDraw;
    s.comets = readCometSettings(reads.process);
    return s;
}

} // namespace giants
