#include "atmosphere/SkyRenderer.hpp"

#include <algorithm>

namespace atmosphere {

void SkyPlanets::prefetch(const std::optional<data::Tour::Sky>&, bool) {}

std::function<void()> SkyPlanets::rebuildForPerfOptions() {
    return [] {};
}

std::unique_ptr<SkyRenderer> SkyRenderer::make(gpu::Device&, const gpu::Library&, gpu::PixelFormat,
                                               gpu::PixelFormat) {
    return nullptr;
}

SkyRenderer::SkyRenderer(gpu::Device&, const gpu::Library&, gpu::PixelFormat, gpu::PixelFormat) {}

double SkyRenderer::deckBase(const data::PlanetManifest::Clouds& clouds) {
    const double top = clouds.topAltitude.value_or(70000);
    std::optional<double> lowest;
    if (clouds.bands)
        for (const auto& band : *clouds.bands)
            if (band.size() >= 2 && band[0] < top) lowest = lowest ? std::min(*lowest, band[0]) : band[0];
    return lowest.value_or(clouds.baseAltitude.value_or(47500));
}

void SkyRenderer::fill(gpu::NBFrameUniforms&, const render::FrameInput&, const data::PlanetManifest&, double, double,
                       const glm::dmat4&, double, int, const std::optional<EyeFrame>&) {}

void SkyRenderer::beginFrame(gpu::RenderPassDescriptor&) {}

void SkyRenderer::frameCompleted(int, bool drewSun) {
    std::lock_guard guard(lock_);
    if (!drewSun) lastVisible_ = 0;
}

double SkyRenderer::sunVisible() {
    if (sunVisibleOverride) return *sunVisibleOverride;
    std::lock_guard guard(lock_);
    return lastVisible_;
}

void SkyRenderer::encodeVenusAerial(gpu::CommandBuffer&, const std::shared_ptr<gpu::Buffer>&) {}

bool SkyRenderer::lowEndHidesTerrain(const data::PlanetManifest&, double) { return false; }

bool SkyRenderer::encodeLowEndAtmosphere(gpu::RenderEncoder&, const std::shared_ptr<gpu::Buffer>&,
                                         const data::PlanetManifest&, double, const std::shared_ptr<gpu::Texture>&,
                                         const std::shared_ptr<gpu::Texture>&, const std::shared_ptr<gpu::Sampler>&) {
    return false;
}

void SkyRenderer::encode(gpu::RenderEncoder&, const std::shared_ptr<gpu::Buffer>&, std::uint32_t,
                         const std::shared_ptr<gpu::Buffer>&) {}

std::function<void()> SkyRenderer::rebuildForPerfOptions() {
    return [] {};
}

} // namespace atmosphere
