#include "giants/GiantRenderer.hpp"

namespace giants {

std::unique_ptr<GiantRenderer> GiantRenderer::make(gpu::Device&, const gpu::Library&, gpu::PixelFormat,
                                                   gpu::PixelFormat) {
    return nullptr;
}

GiantRenderer::GiantRenderer(gpu::Device&, const gpu::Library&, gpu::PixelFormat, gpu::PixelFormat) {}

void GiantRenderer::encode(gpu::RenderEncoder&, const std::shared_ptr<gpu::Buffer>&, const data::PlanetResources&,
                           const render::FrameInput&, bool, double, int, int) {}

std::function<void()> GiantRenderer::rebuildForPerfOptions() {
    return [] {};
}

void GiantRenderer::preload(const data::PlanetResources&) {}

} // namespace giants
