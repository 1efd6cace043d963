#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "gpu/NBCacheLevel.hpp"

namespace terrain {

/// The view whose ground the colour cache is to serve: where the camera is and looks, and the world's
/// radius and height bounds.
struct ColorCacheView {
    data::CameraPose camera;
    double tanHalfFovY = 0;
    double aspect = 1; // width over height
    double radius = 0, minHeight = 0, maxHeight = 0;
};

/// Whether the colour cache's table serves every point of ground the view can show from a level it
/// holds: its coarsest level is ready and its window holds the ground the view's rays can reach, out
/// to the farthest visible terrain (the view's bearings from the camera, the horizon's distance over the
/// highest ground), with a margin. The terrain's fragments then never fall back to the colour layers.
bool colorCacheCoversView(const gpu::NBColorCache& table, const ColorCacheView& view);

} // namespace terrain
