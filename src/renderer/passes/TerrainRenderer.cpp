// The terrain renderer's construction, what the renderer asks of it, and the performance rebuild of its
// pipelines.

#include "renderer/passes/TerrainRenderer.hpp"

#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "render/DeviceClass.hpp"
#include "render/PerfOptions.hpp"
#include "render/QualityTarget.hpp"
#include "renderer/passes/TerrainPipelines.hpp"
#include "terrain/GroundProbe.hpp"
#include "terrain/GroundVertices.hpp"
#include "terrain/LayerCache.hpp"

namespace render {

TerrainRenderer::TerrainRenderer() {
    const TerrainPipelineSet set = TerrainPipelineSet::make();
    terrainPipelines = set.terrain;
    polarPipelines = set.polar;
    venusBelowPipelines = set.below;
    layerPipelines = std::make_shared<LayerPipelines>();
}

TerrainRenderer::~TerrainRenderer() = default;

bool TerrainRenderer::buildTerrainPipelines(std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Library> library,
                                            ViewFormats formats, const RenderConfig& config) {
    device_ = std::move(device);
    library_ = std::move(library);
    formats_ = formats;
    config_ = config;
    const bool parallel = config.once.parallelPipelines, lowEnd = config.lowEnd;
    const TerrainPipelineSet set{terrainPipelines, polarPipelines, venusBelowPipelines,
                                 config.once.terrainVariantCount, config.once.debugViews};
    if (parallel) {
        platform::concurrentPerform(8, [&](std::size_t variant) {
            buildTerrain(static_cast<int>(variant), set, *device_, *library_, formats, nullptr);
        });
    } else {
        buildTerrain(0, set, *device_, *library_, formats, nullptr);
    }
    if (!set.terrain->has(0)) {
        const platform::Error error("Nimbrel", 1, "no Real data only terrain pipeline");
        platform::Log::system(platform::stringf("pipeline creation failed: %s", error.what()));
        return false;
    }
    if (lowEnd) {
        buildTerrainInBackground(set, device_, library_, formats);
    } else if (!parallel) {
        for (int variant = 1; variant < 8; ++variant) buildTerrain(variant, set, *device_, *library_, formats, nullptr);
    }
    return true;
}

bool TerrainRenderer::buildSkyPipeline() {
    try {
        skyPipeline = makeSkyPipeline(*device_, *library_, formats_);
    } catch (const platform::Error& error) {
        platform::Log::system(platform::stringf("pipeline creation failed: %s", error.what()));
        return false;
    }
    return true;
}

void TerrainRenderer::makeClipmap() {
    const ConstructionSettings& settings = config_.construction;
    clipmap_ = std::make_unique<terrain::Clipmap>(*device_);
    if (settings.cellPerAltitude) clipmap_->cellPerAltitude = *settings.cellPerAltitude;
    if (config_.lowEnd) {
        clipmap_->coarseness = 2.0;
        clipmap_->maxExtraLevels = 2;
    }
    if (settings.groundLevelsMax) clipmap_->maxExtraLevels = *settings.groundLevelsMax;
    if (settings.levelEdgePixels) clipmap_->levelEdgePixels = *settings.levelEdgePixels;
    if (settings.screenMeshSnap) clipmap_->screenMeshSnap = *settings.screenMeshSnap;
}

void TerrainRenderer::makeGround(std::shared_ptr<gpu::CommandQueue> queue) {
    const bool lowEnd = config_.lowEnd;
    queue_ = std::move(queue);
    ground_ = std::make_unique<terrain::GroundProbe>(*device_, *library_);
    // A low-end GPU shades its vertices in parallel and keeps the vertex work in its vertex functions;
    // a CPU rasteriser shades them on the one thread that draws, which in the low-end class cost more
    // than the kernel on all of its threads.
    const bool cpuRasterizer = device_ && DeviceClass::cpuRasterizer(device_->name());
    // The kernels the first frames need: those that read the height cache when the pipelines do.
    const bool layerCache = lowEnd && (config_.shaderBits & perfOption::shaderBit(PerfOption::layerCache)) != 0;
    groundVertices_ =
        std::make_unique<terrain::GroundVertices>(device_, library_, !lowEnd || cpuRasterizer, layerCache);
}

void TerrainRenderer::makeLayerCache() { layerCache_ = std::make_unique<terrain::LayerCache>(*device_, *library_); }

void TerrainRenderer::setFinestCell(double metres) { clipmap_->finestCellMetres = metres; }

double TerrainRenderer::finestCellMetres() const { return clipmap_->finestCellMetres; }

void TerrainRenderer::describeQuality(QualityLevel& level) const {
    level.groundLevels = clipmap_->maxExtraLevels;
    level.coarseness = clipmap_->coarseness;
}

void TerrainRenderer::applyQuality(const QualityLevel& level) {
    clipmap_->maxExtraLevels = level.groundLevels;
    clipmap_->coarseness = level.coarseness;
}

std::optional<double> TerrainRenderer::groundHeight() const { return ground_->smoothedHeight; }

void TerrainRenderer::forgetHistory() { ground_->restart(); }

bool TerrainRenderer::warm() const {
    return terrainPipelines->settledCount() >= 8 && (!groundVertices_ || groundVertices_->warm()) &&
           polarPipelines->count() >= static_cast<std::size_t>(config_.once.terrainVariantCount);
}

std::function<void()> TerrainRenderer::rebuildForPerfOptions() {
    // One variant after the other on this queue, so that the frames keep the GPU.
    const TerrainPipelineSet set = TerrainPipelineSet::make(config_.once);
    const bool lowEnd = DeviceClass::lowEnd();
    const platform::DispatchGroup polarBuilds;
    for (int variant = 0; variant < 8; ++variant) {
        if (lowEnd && variant % 4 >= set.variantCount)
            set.terrain->set(variant, nullptr);
        else
            buildTerrain(variant, set, *device_, *library_, formats_, &polarBuilds);
    }
    if (lowEnd) buildBelowDeckTwins(set, *device_, *library_, formats_);
    polarBuilds.wait();

    std::shared_ptr<gpu::RenderPipeline> sky;
    try {
        sky = makeSkyPipeline(*device_, *library_, formats_);
    } catch (const platform::Error&) {
        // The old sky pipeline stays.
    }
    const std::weak_ptr<TerrainRenderer> weak = weak_from_this();
    if (!set.terrain->has(0)) {
        platform::Log::system("PERFSWAP no Real data only terrain pipeline: the terrain keeps its pipelines");
        return [weak, sky] {
            const auto terrain = weak.lock();
            if (terrain && sky) terrain->skyPipeline = sky;
        };
    }
    return [weak, set, sky] {
        const auto terrain = weak.lock();
        if (!terrain) return;
        terrain->terrainPipelines = set.terrain;
        terrain->polarPipelines = set.polar;
        terrain->venusBelowPipelines = set.below;
        terrain->layerPipelines = std::make_shared<LayerPipelines>(); // built with the old options
        if (sky) terrain->skyPipeline = sky;
    };
}

} // namespace render
