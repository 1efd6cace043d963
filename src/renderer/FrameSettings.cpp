/*
 * Takes one snapshot of the per-frame settings, leaving optionals empty for absent numbers and
 * giving integers a default.
 */
#include "renderer/FrameSettings.hpp"

namespace renderer {

FrameSettings FrameSettings::read(render::FrameReads settings, int detailTier) {
    FrameSettings s;
    s.giant.timeLapse = settings.number("giantTimeLapse");
    // At tier 0 the setting is not even read, and `detail` keeps its initial value.
    if (detailTier != 0) s.giant.detail = settings.number("giantDetail");
    s.giant.flow = settings.integer("giantFlow", 1);
    s.ringDiskExposure = settings.number("ringDiskExposure");
    s.haze.terrainStepsLow = settings.integer("hazeTerrainStepsLow", 6);
    s.haze.sky = settings.integer("hazeSky", 1) != 0;
    s.exposureMul = settings.number("exposureMul");
    s.lightingStrength = settings.number("lightingStrength");
    return s;
}

} // namespace renderer
