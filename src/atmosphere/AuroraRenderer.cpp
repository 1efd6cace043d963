#include "atmosphere/AuroraRenderer.hpp"

namespace atmosphere {

std::unique_ptr<AuroraRenderer> AuroraRenderer::make(gpu::Device&, const gpu::Library&, gpu::PixelFormat,
                                                     gpu::PixelFormat) {
    return nullptr;
}

AuroraRenderer::AuroraRenderer(gpu::Device&, const gpu::Library&, gpu::PixelFormat, gpu::PixelFormat) {}

void AuroraRenderer::addToProbe(std::optional<EyeProbe>&) {}

} // namespace atmosphere
