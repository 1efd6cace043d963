#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "gpu/NBBlockInstance.hpp"
#include "platform/gpu/Forward.hpp"

#include <glm/mat4x4.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace terrain {

/// The ground of a terrain world as nested longitude/latitude grid levels around the camera, drawn as
/// instanced 32 x 32-cell blocks with one shared index list. Each update chooses the finest level from
/// the height above ground, sizes every level's window, and keeps the blocks that are neither hidden by
/// the finer level, nor beyond the horizon, nor outside the view. Heights are the shaders' business: the
/// clipmap only knows the per-region bounds it culls with. Main thread.
/// What the clipmap is built with, read by the renderer's configuration.
struct ClipmapSettings {
    std::optional<double> indexBand; // `clipmapIndexBand` (8 when absent)
    bool logLevels = false;          // `logGround`: a line at each change of the finest level
};

class Clipmap {
public:
    /// Most block instances one update produces (the size of the renderer's instance buffers).
    static constexpr std::size_t maxInstances = 1536;
    /// Cells along a block edge, blocks along a level edge, cells along a level edge.
    static constexpr int blockCells = 32;
    static constexpr int levelBlocks = 8;
    static constexpr int levelCells = blockCells * levelBlocks;
    /// Indices of one block: two triangles per cell.
    static constexpr std::uint32_t blockIndexCount = blockCells * blockCells * 6;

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

    /// What one update sees of the frame. `viewProj` maps points of the camera's east-north-up frame,
    /// camera at the origin.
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

    /// Builds the shared index list (column bands of the `clipmapIndexBand` setting) and its buffer.
    explicit Clipmap(gpu::Device& device, const ClipmapSettings& settings = {});

    /// The indices of one block, cells visited in column bands `band` wide (row by row below 1).
    static std::vector<std::uint16_t> blockIndices(double band);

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

    // What carries over between updates, so that the mesh holds still under small changes.
    std::optional<int> prevMinLevel;
    std::map<int, double> prevHalfCells;
    std::optional<int> prevScreenHalf;

    /// The 16-bit indices of one block, drawn instanced.
    std::shared_ptr<gpu::Buffer> indexBuffer;
    std::uint32_t indexCount = blockIndexCount;

private:
    bool logLevels_ = false;
    struct Finest {
        int level;      // the finest level chosen
        int lowLevel;   // the level the world's lowest terrain calls for
    };
    /// What one update works out once and shares between its levels.
    struct Pass {
        double ground = 0;    // the height the camera's height above ground is measured from
        int lowLevel = 0;     // the level the world's lowest terrain calls for
        std::optional<int> screenHalf;
        int maxLevel = 0;
        double cellDeg0 = 0;  // level 0's cell edge, degrees
        double horizon = 0;   // nadir-to-horizon angle, radians
        std::array<glm::dvec4, 5> planes{}; // normal and offset; outside when n . p + d < 0
        glm::dvec3 cameraUnit{0};
        double sinLat = 0, cosLat = 1, latRad = 0;
        double cameraHeight = 0; // over the sphere of the planet radius
    };

    Finest finestLevel(const FrameContext& ctx, double ground);
    std::optional<int> screenHalf(const FrameContext& ctx);
    int levelHalfCells(const FrameContext& ctx, const Pass& pass, int k, int finerHalf);
    /// False when the instance limit was reached and the update must end.
    bool selectBlocks(const FrameContext& ctx, const Pass& pass, const LevelInfo& info, glm::ivec2 holeMin,
                      glm::ivec2 holeMax);

    static std::array<glm::dvec4, 5> frustumPlanes(const glm::dmat4& viewProj);
    static double horizonAngle(const FrameContext& ctx);
    static glm::dvec3 unitVector(double lonDeg, double latDeg);
};

} // namespace terrain
