/*
 * Draws the coma's sky when `f.coma` is set; that flag also vouches for `body_`, which is not
 * checked here.
 */
#include "renderer/passes/ComaPass.hpp"

#include "terrain/MeshBodyRenderer.hpp"

namespace renderer {

void ComaPass::encode(gpu::RenderEncoder& encoder, FrameContext& f) {
    if (f.coma) body_->encodeComaSky(encoder, resources_.skyDepth);
}

FieldAccess ComaPass::access(Stage stage) const {
    using enum FrameField;
    return stage == Stage::main ? FieldAccess{{coma}, {}} : FieldAccess{};
}

} // namespace renderer
