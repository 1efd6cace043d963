#include "renderer/passes/SkyPass.hpp"

#include "platform/gpu/RenderEncoder.hpp"
#include "renderer/passes/TerrainPass.hpp"

namespace render {

SkyPass::SkyPass(TerrainPass& terrain, const FrameResources& resources, bool afterTerrain)
    : terrain_(terrain), resources_(resources), afterTerrain_(afterTerrain) {}

void SkyPass::encode(gpu::RenderEncoder& encoder, FrameContext& f) {
    if (!afterTerrain_) {
        // The terrain pass leaves this state behind; a mesh body's frame sets it here.
        encoder.setCullMode(gpu::CullMode::none);
        encoder.setDepthStencilState(resources_.skyDepth);
    }
    terrain_.renderer().encodeSky(encoder, f, afterTerrain_, terrain_.neighbours());
}

FieldAccess SkyPass::access(Stage stage) const {
    using enum FrameField;
    return stage == Stage::main ? FieldAccess{{matrices, recordBase, sky, volume, earth, recordBuffers}, {}}
                                : FieldAccess{};
}

} // namespace render
