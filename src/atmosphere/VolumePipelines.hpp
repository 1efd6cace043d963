#pragma once

#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/gpu/Forward.hpp"
#include "render/device/PipelineFactory.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace atmosphere {

/// The pipelines and kernels of the hazes and plumes: the terrain variants that march the haze, the
/// haze skies, the limb sky and haze table kernels and the plume pipelines; how each is built, their
/// prewarm when a world is prepared and their rebuild when the low-end performance options change. A
/// build that fails is logged and latches the failure, after which the effects draw nothing.
/// Any thread; the builds and lookups share one lock.
class VolumePipelines {
public:
    using Pipeline = std::shared_ptr<gpu::RenderPipeline>;
    using Kernel = std::shared_ptr<gpu::ComputePipeline>;

    /// The haze sky pipelines by how they draw.
    enum class SkyKind { haze, grid, limb, gridTab };
    static const char* skyKey(SkyKind kind);

    /// What the builds depend on of the effects' settings.
    struct Options {
        bool gridLow = false;       // the low-end sky grid
        bool table = false;         // the low-end haze table
        bool tableTextures = false; // the table goes to 3D textures
        bool layeredKernel = false; // the table's layered kernel
        bool skyTab = false;        // the sky grid reads the table
    };

    /// What the renderer tells the effects of its own terrain pipelines.
    struct Host {
        int terrainVariantCount = 4;
        /// The sky grid's pixels near the horizon march the haze in half the steps (a CPU rasteriser's
        /// path).
        bool horizonHalfSteps = false;
        /// Runs pipeline jobs, side by side unless parallel builds are off.
        std::function<void(std::vector<std::function<void()>>&)> runJobs;
    };

    VolumePipelines(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                    gpu::PixelFormat depthFormat, Options options);
    /// Waits for a prewarm still building.
    ~VolumePipelines();
    VolumePipelines(const VolumePipelines&) = delete;
    VolumePipelines& operator=(const VolumePipelines&) = delete;

    void setHost(Host host) { host_ = std::move(host); }
    /// The terrain variants with haze: variants 1 up to the host's variant count less one, at least 1.
    int hazeTerrainVariants() const;

    /// Builds in the background what a world needs that is not built yet (returns at once; nothing
    /// while a prewarm runs): the haze's terrain variants, skies and kernels, the plumes' pipelines
    /// (the splats' when `splat`).
    void prewarm(bool haze, bool plumes, bool splat);
    /// The prewarm running, if any.
    std::optional<platform::DispatchGroup> runningPrewarm();
    std::function<void()> rebuildForPerfOptions();

    /// A build failed; the effects are off for good.
    bool failed();
    /// The terrain variant with haze, built on first use.
    Pipeline terrain(int variant);
    /// The haze sky of a kind, built on first use.
    Pipeline sky(SkyKind kind);
    /// Whether the haze table's kernel exists (without building it).
    bool hasHazeTableKernel();
    // Each built on first use, once a running prewarm ended; none after a failure.
    Kernel limbKernel();
    Kernel hazeTableKernel();
    Pipeline splatPipeline();
    Pipeline marchPipeline();
    /// The splats' composite pipeline and the plumes' depth state, as built (none before).
    std::pair<Pipeline, std::shared_ptr<gpu::DepthStencilState>> composite();
    std::shared_ptr<gpu::DepthStencilState> plumeDepth();

    std::size_t builtTerrainCount();
    std::size_t builtSkyCount();

private:
    Pipeline buildTerrain(int variant, bool store);
    Pipeline buildSky(SkyKind kind, bool store);
    void buildLimbKernel();
    void buildHazeTable();
    void buildLowPlumes();
    void buildPlume();
    Kernel makeLimbKernel();
    Kernel makeHazeTableKernel();
    std::pair<Pipeline, Pipeline> makeLowPlumes();
    Pipeline makePlume();
    void makePlumeDepth();
    /// The jobs of a prewarm.
    std::vector<std::function<void()>> prewarmJobs(bool haze, bool plumes, bool splat);
    void runPrewarm(platform::DispatchGroup group, bool haze, bool plumes, bool splat);
    void latchFailure(const std::string& line);
    /// Waits for a running prewarm; false when the program began to end meanwhile.
    bool waitForPrewarm();
    Pipeline findOrBuild(std::map<std::string, Pipeline>& map, const std::string& key,
                         const std::function<Pipeline()>& build);
    /// The object `field` holds, built by `build` when it holds none after a running prewarm.
    template <class T> T builtOnDemand(const T& field, void (VolumePipelines::*build)());

    gpu::Device& device_;
    render::PipelineFactory factory_;
    gpu::PixelFormat colorFormat_;
    gpu::PixelFormat depthFormat_;
    Options options_;
    Host host_;

    /// Guards every field below and `prewarming_`.
    std::mutex lock_;
    std::optional<platform::DispatchGroup> prewarming_;
    std::map<std::string, Pipeline> terrain_;
    std::map<std::string, Pipeline> sky_;
    bool failed_ = false;
    Kernel limbKernel_;
    Kernel hazeTableKernel_;
    Pipeline plumePipeline_;
    Pipeline splatPipeline_;
    Pipeline compositePipeline_;
    std::shared_ptr<gpu::DepthStencilState> plumeDepth_;
    /// Held weakly by the rebuild's installer.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace atmosphere
