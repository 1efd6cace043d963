#pragma once

#include "data/decoders/VolumeBlocks.hpp"
#include "gpu/NBVolumeUniforms.hpp"

#include <glm/vec3.hpp>

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace atmosphere {

/// The haze of a world other than the Earth as the GPU receives it: its layers packed into the volume
/// block with their defaults, and its vertical optical depth.
struct HazeLayers {
    /// The haze's settings read at every frame, so that a change shows at the next one.
    struct FrameSettings {
        /// `hazeTerrainStepsLow`: in the low-end class, the most steps the terrain marches the haze.
        std::int64_t terrainStepsLow = 6;
        /// `hazeSky`: off, the low sky grid is not drawn.
        bool sky = true;
        /// The low-end class's terrain march steps: `terrainStepsLow`, at least 2.
        std::uint32_t lowEndTerrainSteps() const;
    };

    /// The haze top: "top", else the highest layer top given, else 500 km.
    static double top(const data::Haze& haze);
    /// One layer with its defaults applied; its top defaults to `hazeTop`.
    static gpu::NBHazeLayer pack(const data::Haze::Layer& layer, double hazeTop);
    /// The layers (the first four) and the haze fields of the volume block; the low-end class marches
    /// the terrain in no more steps than `frame` allows.
    static void fill(gpu::NBVolumeUniforms& block, const data::Haze& haze, bool lowEnd, const FrameSettings& frame);
    /// Vertical optical depth (green) of every layer above `altitude`.
    static double tauUpGreen(const data::Haze& haze, double altitude);
    /// The limb top: the highest top of the first (at most four) layers, a layer's top defaulting to the
    /// haze top.
    static double limbTop(const data::Haze& haze);

    /// The camera axes and field of view the limb fill samples (east-north-up).
    struct LimbView {
        glm::dvec3 right{1, 0, 0};
        glm::dvec3 up{0, 1, 0};
        glm::dvec3 back{0, 0, 1};
        double tanHalfFovY = 1;
        double aspect = 16.0 / 9.0;
        double drawableHeight = 1080;
    };
    /// The limb tables' extent for a camera at `cameraAltitude` over a sphere of `radius` under a haze
    /// reaching `limbTop`: writes `limbRange`, `limbRows` and `limbCols` and returns (rows, columns).
    /// Only the azimuths in view are kept when the largest unseen gap between them exceeds 20 degrees.
    static std::pair<int, int> fillLimb(gpu::NBVolumeUniforms& block, double radius, double cameraAltitude,
                                        double limbTop, const LimbView& view);

    /// The low sky grid's size in quads from the `hazeGridLowSize` text: exactly two base-10 integers
    /// (empty pieces and others dropped), each at least 4, whose vertex count fits 16-bit indices;
    /// otherwise 64 by 36.
    static std::pair<int, int> gridSize(std::string_view text);
    /// The low sky grid's triangles over its (X + 1) by (Y + 1) vertices, row by row.
    static std::vector<std::uint16_t> gridIndices(int columns, int rows);
};

} // namespace atmosphere
