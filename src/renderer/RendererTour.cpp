// What the tour asks of the renderer: the quality level and frame statistics, and the world and site
// steps, which go to the passes.

#include "renderer/Renderer.hpp"

#include "atmosphere/EyeAdaptation.hpp"
#include "data/resources/PlanetResources.hpp"
#include "platform/dispatch/Clock.hpp"
#include "render/HitchLog.hpp"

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

void Renderer::beginSite(const SiteStep& step) {
    // The models' spacecraft take most of the passes' part.
    HitchLog::time([] { return std::string("startSite models.setSite"); }, 0, [&] { passes_->onSite(step); });
    if (step.manifest)
        HitchLog::time([] { return std::string("startSite eye.beginSite"); }, 0,
                       [&] { eye->beginSite(*step.site, *step.manifest, step.sunDirection); });
}

void Renderer::prewarmModels() { passes_->onWorld({WorldStep::Kind::prewarm}); }

void Renderer::forgetFrameHistory() {
    passes_->forgetHistory();
    eye->reset();
}

} // namespace render
