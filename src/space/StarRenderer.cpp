#include "space/StarRenderer.hpp"

namespace space {

std::unique_ptr<StarRenderer> StarRenderer::make(gpu::Device&, const gpu::Library&, gpu::PixelFormat,
                                                 gpu::PixelFormat) {
    return nullptr;
}

StarRenderer::StarRenderer(gpu::Device&, const gpu::Library&, gpu::PixelFormat, gpu::PixelFormat) {}

StarRenderer::View StarRenderer::view(const render::FrameInput&, const data::PlanetManifest&, const glm::dmat4& proj,
                                      double aspect, double exposure, double drawableHeight, bool enhanced) {
    return {proj, aspect, exposure, drawableHeight, enhanced};
}

std::shared_ptr<const StarRenderer::Assets> StarRenderer::assets(const data::PlanetResources&) { return nullptr; }

void StarRenderer::encode(gpu::RenderEncoder&, const Assets&, double, const View&, int, const glm::vec3&) {}

void StarRenderer::encodeOcculter(gpu::RenderEncoder&, const View&, int) {}

std::function<void()> StarRenderer::rebuildForPerfOptions() {
    return [] {};
}

StarSpacePass::StarSpacePass(std::shared_ptr<StarRenderer> star, gpu::Device&) : star_(std::move(star)) {}

void StarSpacePass::prepare(gpu::CommandBuffer&, const SpaceFrame&) {}

void StarSpacePass::encode(gpu::RenderEncoder&, const SpaceFrame&, SpaceStage) {}

bool StarSpacePass::coversSun(const SpaceFrame&) { return false; }

std::pair<double, double> StarSpacePass::viewWeights(const data::StarSite&, double) { return {0, 0}; }

std::optional<std::pair<glm::dvec3, double>> StarSpacePass::endCamera(const data::SpaceScene&) { return std::nullopt; }

void StarRenderer::preload(const data::PlanetResources&) {}

} // namespace space
