#pragma once

#include "platform/gpu/Forward.hpp"
#include "render/PipelineFactory.hpp"
#include "render/PlatformRules.hpp"
#include "renderer/ConstructionSettings.hpp"
#include "renderer/SubsystemSettings.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace renderer {

/// What the renderer and its passes are built with: the device class, the settings read once per
/// process, those read when the renderer is made, and the shader bits of the performance options the
/// first pipelines are built with. The renderer makes it once; every pass gets it at build time and keeps
/// what it needs, so no pass reads a setting or asks the renderer for one.
struct RenderConfig {
    /// The settings read once per process.
    struct OnceSettings {
        /// Terrain pipeline variants per group of four: 4, except on a low-end device, where it is 2, or
        /// 2 + `detailTier` (negative counting as 0, at most 4) when `detailTier` is present.
        int terrainVariantCount = 4;
        bool cellPerAltitudePinned = false; // `cellPerAltitude` is present
        double screenMeshPixels = 8.0;      // `screenMeshPixels`
        double cloudStructureOverride = 1.0; // `cloudStructure` (a present 0 stays 0)
        bool venusBelow = true;             // `venusBelow`: allows the below-deck terrain twins
        bool polarTerrain = true;           // `polarTerrain`: allows the polar terrain twins
        bool parallelPipelines = true;      // `parallelPipelines` non-zero and the device not low-end
        bool logGPU = false;                // `logGPU`
        /// `debugLevels`, `debugSky` or `debugDetail` true, or `debugAblate` non-zero.
        bool debugViews = false;
        double testStallPeriod = 0; // `testStall` in seconds on a low-end device; 0 elsewhere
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

    /// The configuration of a renderer made now on `device`: the device's class and platform traits
    /// (`DeviceClass::traitsOf`, decided here once for the renderer), the once-read settings, the
    /// construction settings and the performance options of this moment.
    static RenderConfig make(const gpu::Device* device);
    /// Reads the once-per-process settings now, for a device of the given class.
    static OnceSettings readOnceSettings(bool lowEnd);
    /// Reads the settings a renderer reads each time one is made.
    static ConstructionSettings readConstructionSettings(bool lowEnd);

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
