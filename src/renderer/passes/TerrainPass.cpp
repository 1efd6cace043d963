/*
 * Adapts one shared TerrainRenderer to the frame's pass interface: nearly every method forwards to
 * it. build() makes the pipelines first and then the clipmap, the ground and, on low-end
 * configurations, the layer cache. In a frame, prepare() publishes the clipmap and ground height
 * in the context, encodePrepass() follows for terrain worlds, and encode() draws the ground. The
 * sky slots made here hold the same renderer, so they share its state.
 */
#include "renderer/passes/TerrainPass.hpp"

#include "render/frame/QualityTarget.hpp"
#include "renderer/passes/GroundSkyPass.hpp"

namespace renderer {

using render::FrameStatistics;
using render::QualityLevel;

TerrainPass::TerrainPass(const FrameResources& resources) : terrain_(std::make_shared<TerrainRenderer>()) {
    // Only the address is kept, so the resources must outlive the renderer, which the sky slots
    // can hold on to as well.
    terrain_->resources = &resources;
}

std::unique_ptr<FramePass> TerrainPass::groundSkySlot(bool afterTerrain) const {
    return std::make_unique<GroundSkyPass>(terrain_, *terrain_->resources, afterTerrain);
}

bool TerrainPass::build(const PassBuild& context) {
    // The test stops at the first failure, so the clipmap, ground and layer cache are made only
    // once both pipeline builds succeeded.
    if (!terrain_->buildTerrainPipelines(context.pipelines, context.formats, context.config) ||
        !terrain_->buildSkyPipeline())
        return false;
    terrain_->makeClipmap();
    terrain_->makeGround(context.queue);
    if (context.config.lowEnd) terrain_->makeLayerCache();
    return true;
}

void TerrainPass::applyOptions(const PassOptions& options) { terrain_->setFinestCell(options.finestCellMetres); }

void TerrainPass::describeQuality(QualityLevel& level) const { terrain_->describeQuality(level); }

void TerrainPass::applyQuality(const QualityLevel& level) { terrain_->applyQuality(level); }

void TerrainPass::addStatistics(FrameStatistics& statistics) const { statistics.groundHeight = terrain_->groundHeight(); }

void TerrainPass::forgetHistory() { terrain_->forgetHistory(); }

std::uint32_t TerrainPass::stages() const { return Stage::view | Stage::prepass; }

void TerrainPass::prepare(Stage, FrameContext& f) {
    // Only terrain worlds move the clipmap, but the two fields below are filled for other worlds
    // too, with whatever the renderer last held.
    if (f.terrainWorld) terrain_->updateClipmap(f);
    f.clipmap = &terrain_->clipmap();
    f.groundHeight = terrain_->groundHeight();
}

void TerrainPass::encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) {
    if (f.terrainWorld) terrain_->encodeGroundPrepass(cmd, f);
}

void TerrainPass::encode(gpu::RenderEncoder& encoder, FrameContext& f) { terrain_->encodeGround(encoder, f); }

void TerrainPass::perfOwners(const std::shared_ptr<void>&, PerfOwners& owners) {
    owners.push_back(terrain_);
}

bool TerrainPass::warm() { return terrain_->warm(); }

FieldAccess TerrainPass::access(Stage stage) const {
    using enum FrameField;
    switch (stage) {
    case Stage::view: return {{matrices, drawableSize}, {groundStats, ground}};
    case Stage::prepass: return {{recordBase, recordBuffers, encoding}, {groundVertices}};
    // The ground's draw asks the models for the terrain pipeline it draws with.
    case Stage::main:
        return {{matrices, recordBase, models, volume, earth, skyRenderer, recordBuffers, groundVertices},
                {modelVariants}};
    default: return {};
    }
}

} // namespace renderer
