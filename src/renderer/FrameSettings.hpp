#pragma once

#include "atmosphere/HazeLayers.hpp"
#include "giants/GiantUniforms.hpp"
#include "render/settings/SettingsSource.hpp"

#include <optional>

namespace renderer {

/// The settings read at every frame, so that a change takes effect at the next frame: the renderer reads
/// them before the passes run and hands them on in the frame.
struct FrameSettings {
    /// `giantTimeLapse`, `giantDetail` (only when the detail tier is not 0) and `giantFlow`.
    giants::GiantSettings giant;
    /// `ringDiskExposure`: a ring flight's ceiling on the giant disc's brightness.
    std::optional<double> ringDiskExposure;
    /// `hazeTerrainStepsLow` and `hazeSky`: the low-end class's haze march over the ground and the low
    /// sky grid's draw.
    atmosphere::HazeLayers::FrameSettings haze;
    /// `exposureMul`: a factor on the frame's exposure.
    std::optional<double> exposureMul;
    /// `lightingStrength`: the lighting strength, over the world's.
    std::optional<double> lightingStrength;

    /// The values `settings` hold now, for a frame of `detailTier`.
    static FrameSettings read(render::FrameReads settings, int detailTier);
};

} // namespace renderer
