#pragma once

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace render {

/// The path table: the cheaper paths of this program's own that a CPU rasteriser takes where even the
/// cheapest of the classes' paths cannot hold 30 frames a second. Each keeps the picture of the path
/// it replaces (every cell of a 4 x 4 grid of the frame within 8 levels of its mean colour, without a
/// seam, band, step or swimming that path lacks); the setting `cpuPaths` 0 turns them all off.
struct CpuPaths {
    /// The Earth's ground: the march through the air in front of it runs once a vertex, not once a
    /// pixel, in the pixels' steps; the pixels apply the vertices' mean extinction and light over their
    /// own distance.
    bool earthGroundAir = false;
    /// The Earth's sky: the air in front of the cloud layer comes from the transmittance table (two
    /// reads) instead of a march of sixteen steps at every pixel.
    bool earthCloudVeilAir = false;
    /// The haze sky: the pixels near the horizon march the haze in half the steps, each twice as long.
    bool hazeHorizonSteps = false;

    bool operator==(const CpuPaths&) const = default;
};

/// One row of the path table: the entry's name (the log's and the tests') and its flag. Every entry
/// replaces a path of the low-end class, and a CPU rasteriser takes it there unless `cpuPaths` is 0. A new
/// entry is a flag above, a row here, its shader code, its golden pair and its line in the README.
struct CpuPathEntry {
    std::string_view name;
    bool CpuPaths::*flag;
};

inline constexpr CpuPathEntry cpuPathTable[] = {
    // The low-end class marches the air in front of the Earth's ground at every pixel (the full class
    // reads its volume at the vertices): about a quarter of the canyon's frame.
    {"earthGroundAir", &CpuPaths::earthGroundAir},
    // The sky under (or over) the Earth's cloud layer integrated the air in front of the layer at every
    // pixel: nearly a third of the sky's time at the canyon.
    {"earthCloudVeilAir", &CpuPaths::earthCloudVeilAir},
    // The low-end haze sky marches the haze for every pixel within a few grid rows of the horizon:
    // about half of the fragments at Titan's and Io's ground sites.
    {"hazeHorizonSteps", &CpuPaths::hazeHorizonSteps},
};
static_assert(sizeof(CpuPaths) == std::size(cpuPathTable) * sizeof(bool), "every flag of CpuPaths has its row");

/// The names of the entries `paths` takes, in the table's order.
std::vector<std::string> cpuPathNames(const CpuPaths& paths);

/// What a renderer of one kind does in a device class beyond the class's own rules.
///
/// A GPU follows the classes unchanged. A CPU rasteriser (`DeviceClass::Traits::cpuRasterizer`, the
/// same renderer-string test as the device class) pays for every pixel and every vertex with the
/// cores that run the tour, and shades vertices on the one thread that draws while its fragments and
/// kernels run on all of its threads; so, in whichever class it plays:
/// - its render-scale floor is that of the largest screen, 0.5, on every screen, instead of the scale
///   at which a screen has the pixels of 1920 x 1080;
/// - each pass takes, among the paths the classes define, the one that costs least there (measured by
///   the passes' GPU times), each of them drawing within the golden tolerance of the class's own path;
/// - where even that cannot hold 30 frames a second, a pass takes the path table's entry for it
///   (`CpuPaths`), unless the setting `cpuPaths` is 0.
struct PlatformRules {
    /// The least render scale of the normal scale steps on every screen; 0: the screen's own floor.
    double renderScaleFloor = 0;
    /// The process keeps the memory it frees: the rasteriser allocates its draws' vertices and bins
    /// anew every frame, and memory fresh from the system costs a page fault for every page.
    bool retainFreedMemory = false;
    /// The Earth's sky reads the sky-view table near the ground under a global cloud layer too (the
    /// layer is laid over the sky either way), instead of marching the air for every pixel.
    bool earthSkyViewUnderClouds = false;
    /// The ground draws with a twin that reads its colour from the colour cache alone while the cache's
    /// coarsest level covers all the ground in view: the same picture, without the colour layers'
    /// reads, which a CPU rasteriser runs, masked, at every pixel the cache serves.
    bool colourCacheAlone = false;
    /// The cheaper paths of the program's own it takes.
    CpuPaths cpuPaths;

    bool operator==(const PlatformRules&) const = default;
};

namespace DeviceClass {
struct Traits;
}

/// The rules for a renderer of the traits' kind in the traits' class, the path table as the setting
/// `cpuPaths` (1) says: 0 takes none of its entries.
PlatformRules platformRules(const DeviceClass::Traits& traits);

/// The rules of the process's device in its class (the device class's traits, or those a test put in
/// their place).
PlatformRules platformRules();

/// For tests: while it lives, the path table gives a CPU rasteriser at most the entries set in
/// `allowed`, so that a test draws one entry on its own, the others off, against the classes' path.
/// Made and ended on the thread that makes the renderers it is meant for.
class ScopedCpuPaths {
public:
    explicit ScopedCpuPaths(CpuPaths allowed);
    ~ScopedCpuPaths();
    ScopedCpuPaths(const ScopedCpuPaths&) = delete;
    ScopedCpuPaths& operator=(const ScopedCpuPaths&) = delete;

private:
    const CpuPaths* previous_;
    CpuPaths allowed_;
};

/// The floor scale of a screen of `pixels` pixels (already capped to the area of 3840 x 2160) under
/// `rules`: the platform's floor when it has one, else the scale at which the screen has the pixels
/// of 1920 x 1080 (never above 1).
double renderScaleFloor(double pixels, const PlatformRules& rules);

} // namespace render
