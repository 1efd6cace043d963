/*
 * Has the sky renderer encode its Venus aerial view in the pre-pass, only for worlds whose
 * manifest has clouds and once that renderer exists.
 */
#include "renderer/passes/CloudDeckPass.hpp"

#include "atmosphere/SkyRenderer.hpp"
#include "data/decoders/PlanetManifest.hpp"

namespace renderer {

void CloudDeckPass::encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) {
    if (f.manifest->clouds && sky_) sky_->encodeVenusAerial(cmd, f.uniformBuffer);
}

FieldAccess CloudDeckPass::access(Stage stage) const {
    using enum FrameField;
    return stage == Stage::prepass ? FieldAccess{{recordBuffers}, {}} : FieldAccess{};
}

} // namespace renderer
