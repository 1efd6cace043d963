/*
 * Draws the Sun's occulter with the star view left in the frame by StarPass::encode, and nothing
 * without one.
 */
#include "renderer/passes/OcculterPass.hpp"

#include "space/StarRenderer.hpp"

namespace renderer {

void OcculterPass::encode(gpu::RenderEncoder& encoder, FrameContext& f) {
    if (f.starView) star_->encodeOcculter(encoder, *f.starView, f.slot);
}

FieldAccess OcculterPass::access(Stage stage) const {
    using enum FrameField;
    return stage == Stage::main ? FieldAccess{{starView}, {}} : FieldAccess{};
}

} // namespace renderer
