/*
 * Draws the terrain renderer's sky in one of two places, chosen at construction: behind the
 * ground, or over a mesh body. Both end in the same `encodeSky` call, which is told which one it
 * is.
 */
#include "renderer/passes/GroundSkyPass.hpp"

#include "platform/gpu/RenderEncoder.hpp"
#include "renderer/passes/TerrainRenderer.hpp"

namespace renderer {

GroundSkyPass::GroundSkyPass(std::shared_ptr<TerrainRenderer> terrain, const FrameResources& resources, bool afterTerrain)
    : terrain_(std::move(terrain)), resources_(resources), afterTerrain_(afterTerrain) {}

void GroundSkyPass::encode(gpu::RenderEncoder& encoder, FrameContext& f) {
    if (!afterTerrain_) {
        // The terrain pass leaves this state behind; a mesh body's frame sets it here.
        encoder.setCullMode(gpu::CullMode::none);
        // The sky's depth state replaces whatever the mesh drawing left set on the encoder.
        encoder.setDepthStencilState(resources_.skyDepth);
    }
    terrain_->encodeSky(encoder, f, afterTerrain_);
}

FieldAccess GroundSkyPass::access(Stage stage) const {
    using enum FrameField;
    if (stage != Stage::main) return {};
    return {{matrices, recordBase, sky, skyRenderer, volume, earth, recordBuffers}, {}};
}

} // namespace renderer
