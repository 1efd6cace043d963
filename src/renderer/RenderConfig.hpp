#pragma once

#include "platform/gpu/Forward.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/device/PlatformRules.hpp"
#include "render/settings/SettingsSource.hpp"
#include "renderer/ConstructionSettings.hpp"
#include "renderer/SubsystemSettings.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace renderer {

/// What the renderer and its passes are built with: the device class, the settings read once per
/// process, those read when the renderer is made, and the shader bits of the performance options the
/// first pipelines are built with. The renderer makes it once; every pass gets it at build time and keeps
/// what it needs, so no pass reads a setting or asks the renderer for one.
struct RenderConfig {
    /// The renderer's own settings read once per process.
    struct OnceSettings {
        /// Terrain pipeline variants per group of four: 4, except on a low-end device, where it is 2, or
        /// 2 + `detailTier` (negative counting as 0, at most 4) when `detailTier` is present.
        int terrainVariantCount = 4;
        double screenMeshPixels = 8.0;      // `screenMeshPixels`
        double cloudStructureOverride = 1.0; // `cloudStructure` (a present 0 stays 0)
        bool venusBelow = true;             // `venusBelow`: allows the below-deck terrain twins
        bool polarTerrain = true;           // `polarTerrain`: allows the polar terrain twins
        bool parallelPipelines = true;      // `parallelPipelines` non-zero and the device not low-end
        bool logGPU = false;                // `logGPU`
        /// `debugLevels`, `debugSky` or `debugDetail` true, or `debugAblate` non-zero.
        bool debugViews = false;
        /// The frames' debug bits: `debugLevels` 1, `debugSky` 2, `debugDetail` 16, and `debugAblate`'s own
        /// bits when it holds 32 bits (a value outside them means nothing: it is left out and told in the log).
        std::uint32_t debugFlags = 0;
        /// `detailTier`, clamped to 0..2, when it is present: the tier is pinned and the quality ladder
        /// leaves it.
        std::optional<int> pinnedDetailTier;
        double testStallPeriod = 0; // `testStall` in seconds on a low-end device; 0 elsewhere
        /// `testStallIters`: the iterations of a test stall's kernel, within the unsigned 32-bit range
        /// and at least 1.
        std::uint32_t testStallIterations = 20'000'000;
    };

    /// The device plays in the low-end class.
    bool lowEnd = false;
    /// The renderer's device is a CPU rasteriser (its renderer string).
    bool cpuRasterizer = false;
    /// What of the class the renderer's pipeline factory builds with.
    render::PipelineFactory::Class pipelineClass;
    /// The performance options' shader bits when the renderer was made.
    std::uint32_t shaderBits = 0;
    /// What the device's kind of renderer does beyond its class's rules, with the path table's
    /// entries it takes (`cpuPaths` read when the renderer was made).
    render::PlatformRules platform;
    OnceSettings once;
    ConstructionSettings construction;
    /// What each drawing subsystem is built with.
    SubsystemSettings subsystems;
    /// Where the frames read the settings a change of which shows at the next frame (`FrameSettings`).
    render::FrameReads frameReads;

    /// The configuration of a renderer made now on `device`: the device's class and platform traits
    /// (`DeviceClass::traitsOf`, decided here once for the renderer), the process's settings, the
    /// construction settings and the performance options of this moment.
    static RenderConfig make(const gpu::Device* device);
    /// The configuration read from `reads` for a device of the given class and capabilities, whose kind
    /// of renderer has the given rules and whose pipelines are built with those low-end terrain bits.
    static RenderConfig read(const render::ConfigurationReads& reads, const render::DeviceClass::Traits& traits,
                             const render::PlatformRules& platform, std::uint32_t lowEndTerrainBits);
    /// Reads the renderer's own once-per-process settings, for a device of the given class.
    static OnceSettings readOnceSettings(render::ProcessReads settings, bool lowEnd);
    /// Reads the settings a renderer reads each time one is made.
    static ConstructionSettings readConstructionSettings(render::RendererReads settings, bool lowEnd);

    /// Runs pipeline jobs side by side, or one after the other when parallel builds are off.
    void runJobs(std::vector<std::function<void()>>& jobs) const;
    /// What a subsystem's pipelines need of the terrain's: the variant count and the jobs' runner (the
    /// Earth's and the volume effects' hosts share these).
    template <class Host>
    Host pipelineHost() const {
        Host host;
        host.terrainVariantCount = once.terrainVariantCount;
        host.runJobs = [parallel = once.parallelPipelines](std::vector<std::function<void()>>& jobs) {
            runJobs(jobs, parallel);
        };
        return host;
    }

private:
    static void runJobs(std::vector<std::function<void()>>& jobs, bool parallel);
};

} // namespace renderer
