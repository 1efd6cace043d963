#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "giants/GiantAssets.hpp"
#include "gpu/NBGiantUniforms.hpp"

#include <glm/vec3.hpp>

#include <cstdint>
#include <optional>

namespace giants {

/// What one frame of a giant's disc is drawn from besides its assets.
struct GiantFrame {
    double radius = 1;     // metres
    double flattening = 0;
    data::CameraPose camera;
    glm::dvec3 sunDirection{0, 0, 1}; // body-fixed
    double time = 0;       // seconds
    double diskGain = 1;
    bool enhanced = false;
    double drawableHeight = 1; // pixels
    int detailTier = 1;
    /// Whether the ring renderer draws the rings close up (asked only when the disc draws rings).
    bool ringsHandedOver = false;
};

/// The settings the disc reads at every frame, so that a change shows at the next frame (and
/// `debugLayers`, which the disc's renderer was built with).
struct GiantSettings {
    std::optional<double> timeLapse; // giantTimeLapse
    std::optional<double> detail;    // giantDetail, only when the detail tier is not 0
    std::int64_t flow = 1;           // giantFlow
    bool debugLayers = false;        // debugGiantLayers
};

/// Whether the disc pass draws rings with these assets: a rings block with a lit profile.
bool drawsRings(const GiantAssets& assets);

/// The disc's uniform block for a frame.
gpu::NBGiantUniforms composeGiantUniforms(const GiantAssets& assets, const GiantFrame& frame,
                                          const GiantSettings& settings);

/// The pipeline a block is drawn with: 2 x enhanced + rings.
int giantPipelineIndex(const gpu::NBGiantUniforms& uniforms, bool enhanced);

/// Radians per second of a vortex turning once in `periodHours`; 0 for a period of 0, which would
/// otherwise turn it infinitely fast.
double vortexRate(double periodHours);

} // namespace giants
