#include "terrain/ModelRenderer.hpp"

namespace terrain {

ModelRenderer::ModelRenderer(gpu::Device&, const gpu::Library&, gpu::PixelFormat, gpu::PixelFormat) {}

bool ModelRenderer::prepare(int, const render::FrameInput&, const data::PlanetManifest&, const glm::dmat4&, double,
                            const Clipmap&) {
    return false;
}

void ModelRenderer::encodePrepass(gpu::CommandBuffer&, const std::shared_ptr<gpu::Buffer>&,
                                  const std::array<std::shared_ptr<gpu::Texture>, 5>&,
                                  const std::array<std::shared_ptr<gpu::Texture>, 5>&,
                                  const std::shared_ptr<gpu::Sampler>&, const std::shared_ptr<gpu::Sampler>&) {}

std::shared_ptr<gpu::RenderPipeline> ModelRenderer::terrainPipeline(int variant) {
    std::lock_guard guard(lock);
    const auto found = terrainVariants.find(variant);
    return found == terrainVariants.end() ? nullptr : found->second;
}

void ModelRenderer::setSite(const std::optional<std::vector<data::Tour::Spacecraft>>&) {}

void ModelRenderer::prewarmPipelines() {}

void ModelRenderer::bindTerrain(gpu::RenderEncoder&) {}

void ModelRenderer::encodeMain(gpu::RenderEncoder&) {}

std::function<void()> ModelRenderer::rebuildForPerfOptions() {
    return [] {};
}

} // namespace terrain
