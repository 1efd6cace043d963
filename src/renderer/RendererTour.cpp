// What the tour asks of the renderer: the quality level and frame statistics, and the world and site
// steps, which go to the passes.

#include "renderer/Renderer.hpp"

#include "atmosphere/EyeAdaptation.hpp"
#include "data/resources/PlanetResources.hpp"
#include "platform/dispatch/Clock.hpp"

namespace render {

QualityLevel Renderer::qualityLevel() const {
    QualityLevel level{renderScale_, static_cast<int>(detailTier), 0, 1};
    passes_->describeQuality(level);
    return level;
}

void Renderer::applyQualityLevel(const QualityLevel& level) {
    renderScale_ = level.renderScale;
    detailTier = level.detailTier;
    passes_->applyQuality(level);
}

FrameStatistics Renderer::frameStatistics() const {
    FrameStatistics stats;
    stats.drawableSize = lastDrawableSize;
    stats.gpuSeconds = lastGPUTime.load();
    stats.smoothedGPUSeconds = smoothedGPUTime.load();
    stats.blocks = lastStats.blocks;
    passes_->addStatistics(stats);
    return stats;
}

bool Renderer::stalled(double now, double within) const { return stalls.stalled(now, within); }

double Renderer::takeCPUEncodeAverage() {
    const double mean = cpuEncodeFrames >= 1 ? cpuEncodeSum / double(cpuEncodeFrames) : 0;
    cpuEncodeSum = 0;
    cpuEncodeFrames = 0;
    return mean;
}

void Renderer::setLandersShown(bool shown) {
    landersShown_ = shown;
    passes_->applyOptions(passOptions());
}

void Renderer::prepareWorld(const data::PlanetManifest& manifest, const std::filesystem::path& folder,
                            const std::vector<data::Tour::Site>& sites) {
    passes_->onWorld({WorldStep::Kind::prepare, &manifest, &folder, &sites, nullptr, false});
}

void Renderer::preloadWorld(const data::PlanetResources& planet, bool lowEnd) {
    passes_->onWorld({WorldStep::Kind::preload, &planet.manifest(), nullptr, nullptr, &planet, lowEnd});
}

void Renderer::setSiteModels(const data::Tour::Site& site) {
    SiteStep step{&site};
    step.labels = step.prefetch = false;
    passes_->onSite(step);
}

void Renderer::setLabelAnchors(const data::Tour::Site& site) {
    SiteStep step{&site};
    step.models = step.prefetch = false;
    passes_->onSite(step);
}

void Renderer::beginSiteEye(const data::Tour::Site& site, const data::PlanetManifest& manifest,
                            const glm::dvec3& sunDirection) {
    eye->beginSite(site, manifest, sunDirection);
}

void Renderer::prefetchSkyBodies(const data::Tour::Site& site, bool enhanced) {
    SiteStep step{&site};
    step.enhanced = enhanced;
    step.models = step.labels = false;
    passes_->onSite(step);
}

void Renderer::prewarmModels() { passes_->onWorld({WorldStep::Kind::prewarm}); }

void Renderer::forgetFrameHistory() {
    passes_->forgetHistory();
    eye->reset();
}

} // namespace render
