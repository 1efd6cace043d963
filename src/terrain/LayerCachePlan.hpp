#pragma once

#include "gpu/NBCacheLevel.hpp"
#include "terrain/Clipmap.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace terrain {

/// A half-open rectangle of integer cells or texels: [x0, x1) x [y0, y1).
struct CacheRect {
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    std::int64_t width() const { return x1 - x0; }
    std::int64_t height() const { return y1 - y0; }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    std::int64_t area() const { return empty() ? 0 : width() * height(); }
    bool overlaps(const CacheRect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    bool contains(const CacheRect& o) const { return o.x0 >= x0 && o.y0 >= y0 && o.x1 <= x1 && o.y1 <= y1; }
    /// The parts of this rectangle that `other` leaves uncovered: the whole of it when they do not
    /// overlap; otherwise, when not empty and in this order, the strip south of the overlap and the one
    /// north of it (full width), then the parts west and east of it (the overlap's rows only).
    std::vector<CacheRect> minus(const CacheRect& other) const;
    bool operator==(const CacheRect&) const = default;
};

/// x rounded half away from zero, as an integer.
std::int64_t roundHalfAway(double x);
/// x modulo m in [0, m).
inline std::int64_t positiveMod(std::int64_t x, std::int64_t m) {
    const std::int64_t r = x % m;
    return r < 0 ? r + m : r;
}

/// The height cache's plan: which slice holds which clipmap level, which texels are filled this frame
/// and the level table the terrain vertex function reads. Pure bookkeeping, without the GPU.
class HeightCachePlan {
public:
    static constexpr int sliceCount = 24;
    static constexpr int sliceSize = 264;
    static constexpr int sliceTexels = sliceSize * sliceSize;
    static constexpr int tableSize = 32;
    static constexpr int orgModulus = 2 * sliceSize;

    struct Slice {
        int level = -1;
        double sDeg = 0;
        int generation = -1;
        bool valid = false;
        CacheRect rect;
        int filled = 0;     // rows of `rect` filled, from its south edge
        int lastUsed = -1;
    };

    struct Job {
        Clipmap::LevelInfo level;
        int slice = 0;
        std::int64_t gx = 0, gy = 0; // global cell of the first texel
        std::int64_t w = 0, h = 0;
    };

    struct Frame {
        std::vector<Job> jobs;
        std::array<gpu::NBCacheLevel, tableSize> table{};
        int readyLevels = 0;
        int fillBands = 0;
        /// What the slices hold once the jobs have run.
        std::vector<Slice> slices;
    };

    /// Texels filled per frame for an `lcacheBudget` value: max(value, 0.05) slices, truncated.
    static int texelBudget(double slicesPerFrame);
    /// The margin around a level's needed window: min(4, (263 - 2h) / 2).
    static int margin(int halfCells);
    /// The level's grid origin in global cells.
    static std::int64_t originCells(double degrees, double sDeg) { return roundHalfAway(degrees / sDeg); }
    /// The vertices a level draws and the rectangle the cache keeps for it, in global cells.
    static CacheRect neededWindow(const Clipmap::LevelInfo& level);
    static CacheRect wantedRect(const Clipmap::LevelInfo& level);

    /// 24 empty slices.
    void reset();
    /// Forgets every slice (the cache is released).
    void clear() { slices.clear(); }

    /// One frame: claims slices for the levels (finest first), plans the fills under `budget` texels
    /// from the coarsest level down and writes the table. `generation` is the cache's; `frame` the
    /// update counter. The slices take the frame's state only at `commit`, once its jobs are encoded:
    /// rows whose dispatch never ran must not count as filled.
    Frame plan(const std::vector<Clipmap::LevelInfo>& levels, int budget, int generation, int frame) const;
    void commit(Frame& frame) { slices = std::move(frame.slices); }

    std::vector<Slice> slices;

private:
    static std::vector<int> assignSlices(std::vector<Slice>& slices, const std::vector<Clipmap::LevelInfo>& levels,
                                         int frame);
};

/// The colour cache's settings.
/// The colour cache's settings, as the `lcacheColor...` keys give them to the renderer's configuration.
struct ColorCacheSettings {
    int n = 640;
    int levels = 12;
    double forward = 0.25;
    int budget = 49152;
    double sharpen = 1;
    double t0Fraction = 0.5;
    bool eightBit = false;

    /// The texture's bytes: N x N x levels texels of 8 (or in 8-bit storage 4) bytes.
    double megabytes() const;
};

/// The colour cache's plan: a toroidal clipmap of its own, its levels chosen from the pixel footprint
/// under the camera to the horizon, scrolled and filled under a texel budget.
class ColorCachePlan {
public:
    struct Level {
        int k = -1;
        int generation = -1;
        bool valid = false;
        CacheRect rect;  // texels of level k
        int filled = 0;  // rows of `rect` filled from its first
        int lastUsed = -1;
        bool fast = false; // dropped for speed, waiting to be refilled
    };

    struct Job {
        int k = 0;
        int slot = 0;
        CacheRect r;
    };

    /// What one update works from.
    struct Inputs {
        double longitude = 0, latitude = 0, altitude = 0, heading = 0; // degrees, metres
        std::optional<double> groundHeight;
        double pixelAngle = 0;
        double radius = 0, minHeight = 0, maxHeight = 0;
        /// The finest colour (or residual) texel in latitude, degrees, and the residual factor.
        double texelDeg = 0;
        double residualFactor = 0;
        int cacheGeneration = 0;
    };

    struct Frame {
        std::vector<Job> jobs;
        int dropped = 0;
        int levels = 0;     // kMax - kMin + 1 of the chosen range (0 when none)
        int ready = 0;
        int kMin = 0, kMax = -1;
        double t0 = 0, lonTexel0 = 0;
    };

    explicit ColorCachePlan(ColorCacheSettings settings = {});

    /// The longitude stretch at a latitude: 2^(round(2 log2(max(cos, 0.125))) / 2).
    static double longitudeStretch(double latitudeDeg);
    /// The table of an empty cache.
    gpu::NBColorCache emptyTable() const;

    /// Empty slots, one per slice.
    void reset();
    void clear();
    Frame plan(const Inputs& in);

    const ColorCacheSettings settings;
    std::vector<Level> slots;
    int frame = 0;
    std::optional<std::array<double, 2>> prevCam;
    std::array<double, 2> velocity{0, 0};
    int generation = 0;
    std::vector<double> key;
    gpu::NBColorCache table;

private:
    void updateVelocity(double lon, double lat);
};

} // namespace terrain
