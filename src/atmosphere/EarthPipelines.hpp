#pragma once

#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/gpu/Forward.hpp"
#include "render/device/PipelineFactory.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace atmosphere {

/// The Earth's terrain and sky pipelines: the terrain variants with their polar and canyon twins (and,
/// when the air is worked out at the vertices, the twins that read the ground's air kernel's) and the
/// sky, keyed "<variant>[-polar][-canyon][-air]"; how each is built, their prewarm when the Earth is
/// prepared and their rebuild when the performance options change. A build that fails is logged and
/// latches the failure, after which the Earth draws with the renderer's own pipelines. Any thread; the
/// builds and lookups share one lock.
class EarthPipelines {
public:
    using Pipeline = std::shared_ptr<gpu::RenderPipeline>;

    /// What the renderer tells the Earth of its own terrain pipelines and builds.
    struct Builds {
        int terrainVariantCount = 4;
        bool debugViews = false;
        /// The terrain pipelines march the air in front of the ground at the vertices, and have twins that
        /// read what the ground's air kernel worked out there instead.
        bool airPerVertex = false;
        /// The sky reads the air in front of the cloud layer from the transmittance table.
        bool cloudVeilFromTable = false;
        /// Runs pipeline jobs, side by side unless parallel builds are off.
        std::function<void(std::vector<std::function<void()>>&)> runJobs;
    };

    struct TerrainKey {
        int variant = 0;
        bool polar = false;
        bool canyon = false;
        bool kernelAir = false;
    };
    /// "<variant>[-polar][-canyon][-air]".
    static std::string terrainKey(int variant, bool polar, bool canyon, bool kernelAir = false);
    /// A key read back; none when its first piece is empty or not a decimal number.
    static std::optional<TerrainKey> parseTerrainKey(const std::string& key);

    /// The factory's class picks the sky's low-end functions; `canyonTwins` adds the canyon twins to the
    /// prewarm.
    EarthPipelines(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                   gpu::PixelFormat depthFormat, bool canyonTwins);
    /// Waits for a prewarm still building.
    ~EarthPipelines();
    EarthPipelines(const EarthPipelines&) = delete;
    EarthPipelines& operator=(const EarthPipelines&) = delete;

    void setBuilds(Builds builds) { builds_ = std::move(builds); }

    /// Builds in the background, with `kernels` (the tables' kernels, unless `kernelsBuilt`), every
    /// variant and twin and the sky not built yet; returns at once, and does nothing while one runs.
    void prewarm(std::function<void()> kernels, bool kernelsBuilt);
    /// The prewarm running, if any.
    std::optional<platform::DispatchGroup> runningPrewarm();
    std::function<void()> rebuildForPerfOptions();

    /// A build failed; the Earth's pipelines are off for good.
    bool failed();
    void latchFailure();

    /// The terrain pipeline of a variant and its twins, built on first use once a running prewarm
    /// ended; a polar twin that fails gives the ordinary twin. `kernelAir`: the twin that reads the
    /// ground's air kernel's air (only with `airPerVertex`).
    Pipeline terrain(int variant, bool polar, bool canyon, bool kernelAir = false);
    /// The sky pipeline, built on first use once a running prewarm ended.
    Pipeline sky();

private:
    Pipeline buildTerrain(const TerrainKey& key, bool store);
    Pipeline buildSky(bool store);
    Pipeline findTerrain(const std::string& key);
    Pipeline storedSky();
    std::vector<std::function<void()>> prewarmJobs(std::function<void()> kernels, int variants, bool canyonTwins);
    void runPrewarm(platform::DispatchGroup group, std::vector<std::function<void()>> jobs);

    render::PipelineFactory factory_;
    gpu::PixelFormat colorFormat_;
    gpu::PixelFormat depthFormat_;
    bool canyonTwins_;
    Builds builds_;

    /// Guards every field below.
    std::mutex lock_;
    std::optional<platform::DispatchGroup> prewarming_;
    std::map<std::string, Pipeline> terrain_;
    Pipeline sky_;
    bool failed_ = false;
    /// Held weakly by the rebuild's installer.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace atmosphere
