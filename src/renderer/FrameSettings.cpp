#include "renderer/FrameSettings.hpp"

#include "render/settings/Settings.hpp"

namespace renderer {

using render::doubleSetting;
using render::intSetting;

FrameSettings FrameSettings::read(int detailTier) {
    FrameSettings s;
    s.giant.timeLapse = doubleSetting("giantTimeLapse");
    if (detailTier != 0) s.giant.detail = doubleSetting("giantDetail");
    s.giant.flow = intSetting("giantFlow", 1);
    s.ringDiskExposure = doubleSetting("ringDiskExposure");
    s.haze.terrainStepsLow = intSetting("hazeTerrainStepsLow", 6);
    s.haze.sky = intSetting("hazeSky", 1) != 0;
    return s;
}

} // namespace renderer
