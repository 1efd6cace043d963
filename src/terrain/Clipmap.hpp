#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "gpu/NBBlockInstance.hpp"

#include <glm/mat4x4.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace gpu {
class Buffer;
class Device;
} // namespace gpu

namespace terrain {

/// The ground of a terrain world as nested longitude/latitude grid levels around the camera, drawn as
/// instanced 32 x 32-cell blocks. This is the stand-in the renderer calls until the block clipmap is
/// built: it keeps the fields the renderer and the quality control set and read, with their starting
/// values, and its `update` chooses no levels and no blocks, so the terrain pass draws no ground yet.
/// Main thread.
class Clipmap {
public:
    /// Most block instances one update produces (the size of the renderer's instance buffers).
    static constexpr std::size_t maxInstances = 1536;

    /// One level used in a frame.
    struct LevelInfo {
        int level = 0;          // 0 = the finest possible level
        double originLon = 0;   // south-west corner of the level grid, degrees
        double originLat = 0;
        double sDeg = 0;        // cell edge, degrees
        int halfCells = 0;      // half the edge of the visible window, cells
    };

    /// Counters of one update.
    struct Stats {
        int levels = 0;
        int blocks = 0;
        int culledHole = 0;
        int culledHorizon = 0;
        int culledFrustum = 0;
        bool operator==(const Stats&) const = default;
    };

    /// Terrain height bounds of a region (degrees, metres).
    struct HeightRange {
        double west = 0;
        double south = 0;
        double east = 0;
        double north = 0;
        double lo = 0;
        double hi = 0;
        bool operator==(const HeightRange&) const = default;
    };

    /// What one update sees of the frame.
    struct FrameContext {
        data::CameraPose camera;
        double radius = 0;
        double flattening = 0;
        double minHeight = 0;
        double maxHeight = 0;
        glm::dmat4 viewProj{1.0};
        std::optional<double> groundHeight;
        double finestTexelMetres = 0;
        double pixelsPerRadian = 0;
        std::vector<HeightRange> heightRanges;
    };

    explicit Clipmap(gpu::Device& device);

    /// Chooses this frame's levels and visible blocks into `levels`, `instances` and `stats`.
    void update(const FrameContext& context);

    // Set by the renderer and the quality control.
    double cellPerAltitude = 0.02;
    double coarseness = 1;
    int maxExtraLevels = 6;
    double levelEdgePixels = 1;
    int screenMeshSnap = 32;
    double screenMeshPixels = 0;
    double finestCellMetres = 2;

    // This frame's result.
    std::vector<LevelInfo> levels;
    Stats stats;
    std::vector<gpu::NBBlockInstance> instances;

    /// The 16-bit indices of one block, drawn instanced; none (and a count of 0) while no blocks are made.
    std::shared_ptr<gpu::Buffer> indexBuffer;
    std::uint32_t indexCount = 0;
};

} // namespace terrain
