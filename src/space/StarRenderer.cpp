#include "space/StarRenderer.hpp"

#include "data/resources/PlanetResources.hpp"

namespace space {

std::unique_ptr<StarRenderer> StarRenderer::make(gpu::Device&, const gpu::Library&, gpu::PixelFormat,
                                                 gpu::PixelFormat) {
    return nullptr;
}

StarRenderer::StarRenderer(gpu::Device& device, const gpu::Library&, gpu::PixelFormat, gpu::PixelFormat)
    : device_(device), store_([this](data::PlanetResources& planet) { return buildStarAssets(planet, device_); }) {}

StarRenderer::View StarRenderer::view(const render::FrameInput&, const data::PlanetManifest&, const glm::dmat4& proj,
                                      double aspect, double exposure, double drawableHeight, bool enhanced) {
    return {proj, aspect, exposure, drawableHeight, enhanced};
}

// The world's texture cache is safe on any thread; the renderer holds the world through its shared
// owner, which the preparation and the frame both have.
std::shared_ptr<const StarRenderer::Assets> StarRenderer::assets(const data::PlanetResources& planet) {
    return store_.assets(std::const_pointer_cast<data::PlanetResources>(planet.shared_from_this()));
}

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

void StarRenderer::preload(const data::PlanetResources& planet) {
    store_.preload(std::const_pointer_cast<data::PlanetResources>(planet.shared_from_this()));
}

} // namespace space
