// What the tour asks of the renderer: the quality level and frame statistics, and the world and site
// steps that reach the sub-renderers.

#include "renderer/Renderer.hpp"

#include "atmosphere/EarthEffects.hpp"
#include "atmosphere/EyeAdaptation.hpp"
#include "atmosphere/SkyRenderer.hpp"
#include "atmosphere/VolumeEffects.hpp"
#include "data/resources/PlanetResources.hpp"
#include "giants/GiantRenderer.hpp"
#include "giants/RingRenderer.hpp"
#include "overlay/LabelProbe.hpp"
#include "platform/dispatch/Clock.hpp"
#include "space/StarRenderer.hpp"
#include "terrain/GroundProbe.hpp"
#include "terrain/MeshBodyRenderer.hpp"
#include "terrain/ModelRenderer.hpp"

namespace render {

QualityLevel Renderer::qualityLevel() const {
    return {renderScale_, static_cast<int>(detailTier), clipmap->maxExtraLevels, clipmap->coarseness};
}

void Renderer::applyQualityLevel(const QualityLevel& level) {
    renderScale_ = level.renderScale;
    detailTier = level.detailTier;
    clipmap->maxExtraLevels = level.groundLevels;
    clipmap->coarseness = level.coarseness;
}

FrameStatistics Renderer::frameStatistics() const {
    FrameStatistics stats;
    stats.drawableSize = lastDrawableSize;
    stats.gpuSeconds = lastGPUTime.load();
    stats.smoothedGPUSeconds = smoothedGPUTime.load();
    stats.blocks = lastStats.blocks;
    stats.groundHeight = ground->smoothedHeight;
    stats.gpuCounters = lastGPUCounters;
    return stats;
}

bool Renderer::stalled(double now, double within) const { return stalls.stalled(now, within); }

double Renderer::takeCPUEncodeAverage() {
    const double mean = cpuEncodeFrames >= 1 ? cpuEncodeSum / double(cpuEncodeFrames) : 0;
    cpuEncodeSum = 0;
    cpuEncodeFrames = 0;
    return mean;
}

void Renderer::setLandersShown(bool shown) { models->missionTime = shown; }

void Renderer::prepareWorld(const data::PlanetManifest& manifest, const std::filesystem::path& folder,
                            const std::vector<data::Tour::Site>& sites) {
    volume->prewarm(manifest);
    earth->prewarm(manifest);
    earth->preload(manifest, folder, sites);
}

void Renderer::preloadWorld(const data::PlanetResources& planet, bool lowEnd) {
    if (lowEnd) {
        if (giant) giant->preload(planet);
        if (rings) rings->preload(planet);
    }
    meshBody->preload(planet);
    if (star) star->preload(planet);
}

void Renderer::setSiteModels(const data::Tour::Site& site) { models->setSite(site.spacecraft); }

void Renderer::setLabelAnchors(const data::Tour::Site& site) {
    auto& anchors = labelProbe->anchors;
    anchors.clear();
    for (const auto& poi : site.pois)
        anchors.push_back({poi.id, poi.lon, poi.lat, poi.alt, poi.lonRate.value_or(0), poi.radius});
    labelProbe->reset();
}

void Renderer::beginSiteEye(const data::Tour::Site& site, const data::PlanetManifest& manifest,
                            const glm::dvec3& sunDirection) {
    eye->beginSite(site, manifest, sunDirection);
}

void Renderer::prefetchSkyBodies(const data::Tour::Site& site, bool enhanced) {
    if (skyBodies && skyBodies->planets) skyBodies->planets->prefetch(site.sky, enhanced);
}

void Renderer::prewarmModels() { models->prewarmPipelines(); }

void Renderer::forgetFrameHistory() {
    ground->smoothedHeight.reset();
    ground->valid = {false, false, false};
    eye->reset();
    labelProbe->reset();
}

} // namespace render
