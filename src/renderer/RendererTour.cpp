// What the tour asks of the renderer: the quality level and frame statistics, and the world and site
// steps, which go to the passes.

#include "renderer/Renderer.hpp"

#include "atmosphere/EyeAdaptation.hpp"
#include "data/resources/PlanetResources.hpp"
#include "platform/dispatch/Clock.hpp"
#include "render/HitchLog.hpp"

namespace render {

// Starts from the scale and floor last applied and the renderer's own detail tier, then lets the
// passes fill in what they hold. What `describeQuality` writes wins, since nothing is set after
// it.
QualityLevel Renderer::qualityLevel() const {
    QualityLevel level{renderScale_.scale, static_cast<int>(detailTier), 0, 1, renderScale_.floor};
    passes_->describeQuality(level);
    return level;
}

// Stores the tier and hands the whole level on to the passes. A scale in `level` leaves
// `renderScale_` as it was.
void Renderer::applyQualityLevel(const QualityLevel& level) {
    // The render scale is the view's: `applyRenderScale` sets it.
    detailTier = level.detailTier;
    passes_->applyQuality(level);
}

FrameStatistics Renderer::frameStatistics() const {
    FrameStatistics stats;
    stats.drawableSize = lastDrawableSize;
    // The two GPU times are loaded one after the other, so they may belong to different frames.
    stats.gpuSeconds = lastGPUTime.load();
    stats.smoothedGPUSeconds = smoothedGPUTime.load();
    stats.levels = lastStats.levels;
    stats.blocks = lastStats.blocks;
    stats.culledHole = lastStats.culledHole;
    stats.culledHorizon = lastStats.culledHorizon;
    stats.culledFrustum = lastStats.culledFrustum;
    passes_->addStatistics(stats);
    // Set after `addStatistics`, so these two replace anything a pass wrote into the same fields.
    stats.gpuCounters = lastGPUCounters;
    stats.passTimes = passTimes.averages();
    return stats;
}

bool Renderer::stalled(double now, double within) const { return stalls.stalled(now, within); }

void Renderer::applyRenderScale(platform::View& view, const RenderScaleRequest& request) {
    // With no result the last applied scale stays in `renderScale_`, and `qualityLevel` goes on
    // reporting it.
    if (const auto applied = sizeFrames(view, request, upscaler.get())) renderScale_ = *applied;
}

// Reading empties the sum and the count, so each call covers the frames since the call before and
// two callers would split the frames between them. Three frames with a sum of 0.012 give 0.004; a
// second call straight after gives 0 instead of dividing by zero.
double Renderer::takeCPUEncodeAverage() {
    const double mean = cpuEncodeFrames >= 1 ? cpuEncodeSum / double(cpuEncodeFrames) : 0;
    cpuEncodeSum = 0;
    cpuEncodeFrames = 0;
    return mean;
}

void Renderer::setTourOptions(const TourOptions& options) {
    debugFlags = options.debugFlags;
    surfaceDetail = options.surfaceDetail;
    wireframe = options.wireframe;
    // Takes no arguments, so the members must be stored first.
    applySurfaceDetail();
}

void Renderer::setLabelListener(LabelListener listener) {
    // Without a probe the listener is dropped, not kept for a probe built later.
    if (overlay::LabelProbe* probe = labelProbe()) probe->onFrame = std::move(listener);
}

void Renderer::setOverlay(std::shared_ptr<platform::ui::Layer> root, platform::Size canvas) {
    overlayRoot = std::move(root);
    overlayCanvas = canvas;
}

void Renderer::setLandersShown(bool shown) {
    landersShown_ = shown;
    passes_->applyOptions(passOptions());
}

void Renderer::prepareWorld(const data::PlanetManifest& manifest, const std::filesystem::path& folder,
                            const std::vector<data::Tour::Site>& sites) {
    // The step holds the addresses of the caller's objects, so a pass that needs them after this
    // call must copy them.
    passes_->onWorld({WorldStep::Kind::prepare, &manifest, &folder, &sites, nullptr, false});
}

void Renderer::preloadWorld(const data::PlanetResources& planet, bool lowEnd) {
    // A preload has a planet but no folder or sites. Passes must check the kind before they follow
    // a pointer.
    passes_->onWorld({WorldStep::Kind::preload, &planet.manifest(), nullptr, nullptr, &planet, lowEnd});
}

void Renderer::beginSite(const SiteStep& step) {
    // The models' spacecraft take most of the passes' part.
    HitchLog::time([] { return std::string("startSite models.setSite"); }, 0, [&] { passes_->onSite(step); });
    // Without a manifest the eye's adaptation is not started anew for the site.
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
