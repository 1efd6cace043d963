// The renderer's part in the live pipeline swap of the low-end class: the observer of option changes,
// the owners of a rebuild and the installation at the start of a frame.

#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/Weakly.hpp"
#include "render/DeviceClass.hpp"
#include "render/PerfPipelineSwap.hpp"
#include "renderer/Renderer.hpp"

namespace render {

void Renderer::startPerfSwap() {
    perfSwap_ = std::make_unique<PerfPipelineSwap>([this] { return perfOwners(); });
    if (DeviceClass::lowEnd())
        perfSwap_->observe(platform::weakly(weak_from_this(), [](Renderer& renderer) { renderer.perfRebuild(); }));
}

std::vector<std::shared_ptr<PerfPipelineOwner>> Renderer::perfOwners() {
    const std::shared_ptr<Renderer> self = shared_from_this();
    // The passes' owners in the rebuild order, each held through the renderer or shared.
    std::vector<std::shared_ptr<PerfPipelineOwner>> owners;
    passes_->perfOwners(self, owners);
    return owners;
}

void Renderer::perfRebuild() {
    NIMBREL_ASSERT_MAIN_THREAD();
    perfSwap_->start();
}

void Renderer::applyPerfSwap() { perfSwap_->install(pipelineShaderBits); }

} // namespace render
