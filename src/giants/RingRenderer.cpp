#include "giants/RingRenderer.hpp"

namespace giants {

std::unique_ptr<RingRenderer> RingRenderer::make(gpu::Device&, const gpu::Library&, gpu::PixelFormat,
                                                 gpu::PixelFormat) {
    return nullptr;
}

RingRenderer::RingRenderer(gpu::Device&, const gpu::Library&, gpu::PixelFormat, gpu::PixelFormat) {}

bool RingRenderer::owns(const render::FrameInput&, const data::PlanetResources*) { return false; }

std::optional<double> RingRenderer::nearPlane(const render::FrameInput&, const data::PlanetResources*) {
    return std::nullopt;
}

std::optional<double> RingRenderer::exposureScale(const render::FrameInput&, const data::PlanetResources*) {
    return std::nullopt;
}

std::optional<double> RingRenderer::diskGain(const render::FrameInput&, const data::PlanetResources*, double) {
    return std::nullopt;
}

bool RingRenderer::encodePrepass(gpu::CommandBuffer&, const render::FrameInput&, const data::PlanetResources&,
                                 const std::shared_ptr<gpu::Buffer>&, bool, double, int) {
    return false;
}

void RingRenderer::encode(gpu::RenderEncoder&, const std::shared_ptr<gpu::Buffer>&, int) {}

std::function<void()> RingRenderer::rebuildForPerfOptions() {
    return [] {};
}

void RingRenderer::preload(const data::PlanetResources&) {}

} // namespace giants
