#include "giants/CometRenderer.hpp"

namespace giants {

std::unique_ptr<CometRenderer> CometRenderer::make(gpu::Device&, const gpu::Library&, gpu::PixelFormat,
                                                   gpu::PixelFormat) {
    return nullptr;
}

CometRenderer::CometRenderer(gpu::Device&, const gpu::Library&, gpu::PixelFormat, gpu::PixelFormat) {}

void CometRenderer::addEyeBackground(atmosphere::EyeFrame&, const render::FrameInput&, double) {}

void CometRenderer::prepare(const render::FrameInput&, const data::PlanetManifest&, double, const glm::vec4&,
                            const std::optional<atmosphere::EyeFrame>&) {}

void CometRenderer::encode(gpu::RenderEncoder&, const std::shared_ptr<gpu::Buffer>&) {}

} // namespace giants
