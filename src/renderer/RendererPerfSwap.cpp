// The renderer's part in the live pipeline swap of the low-end class: the observer of option changes,
// the owners of a rebuild, the renderer's own terrain and sky rebuild, and the installation at the
// start of a frame.

#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/Weakly.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "render/DeviceClass.hpp"
#include "render/PerfPipelineSwap.hpp"
#include "renderer/Renderer.hpp"
#include "renderer/TerrainPipelines.hpp"

namespace render {

void Renderer::startPerfSwap() {
    perfSwap_ = std::make_unique<PerfPipelineSwap>([this] { return perfOwners(); });
    if (DeviceClass::lowEnd())
        perfSwap_->observe(platform::weakly(weak_from_this(), [](Renderer& renderer) { renderer.perfRebuild(); }));
}

std::vector<std::shared_ptr<PerfPipelineOwner>> Renderer::perfOwners() {
    const std::shared_ptr<Renderer> self = shared_from_this();
    // The renderer first, then its passes' owners in the rebuild order, each held through the renderer.
    std::vector<std::shared_ptr<PerfPipelineOwner>> owners{self};
    passes_->perfOwners(self, owners);
    return owners;
}

void Renderer::perfRebuild() {
    NIMBREL_ASSERT_MAIN_THREAD();
    perfSwap_->start();
}

void Renderer::applyPerfSwap() { perfSwap_->install(pipelineShaderBits); }

std::function<void()> Renderer::rebuildForPerfOptions() {
    // One variant after the other on this queue, so that the frames keep the GPU.
    const PipelineSet set = PipelineSet::make();
    const Formats formats{colorFormat, depthFormat};
    const bool lowEnd = DeviceClass::lowEnd();
    const platform::DispatchGroup polarBuilds;
    for (int variant = 0; variant < 8; ++variant) {
        if (lowEnd && variant % 4 >= terrainVariantCount())
            set.terrain->set(variant, nullptr);
        else
            buildTerrain(variant, set, *device, *library, formats, &polarBuilds);
    }
    if (lowEnd) buildBelowDeckTwins(set, *device, *library, formats);
    polarBuilds.wait();

    std::shared_ptr<gpu::RenderPipeline> sky;
    try {
        sky = makeSkyPipeline(*device, *library, formats);
    } catch (const platform::Error&) {
        // The old sky pipeline stays.
    }
    const std::weak_ptr<Renderer> weak = weak_from_this();
    if (!set.terrain->has(0)) {
        platform::Log::system("PERFSWAP no Real data only terrain pipeline: the terrain keeps its pipelines");
        return [weak, sky] {
            const auto renderer = weak.lock();
            if (renderer && sky) renderer->skyPipeline = sky;
        };
    }
    return [weak, set, sky] {
        const auto renderer = weak.lock();
        if (!renderer) return;
        renderer->terrainPipelines = set.terrain;
        renderer->polarPipelines = set.polar;
        renderer->venusBelowPipelines = set.below;
        renderer->layerPipelines = std::make_shared<LayerPipelines>(); // built with the old options
        if (sky) renderer->skyPipeline = sky;
    };
}

} // namespace render
