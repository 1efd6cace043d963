#include "renderer/passes/OcculterPass.hpp"

#include "renderer/passes/StarPass.hpp"

namespace render {

void OcculterPass::encode(gpu::RenderEncoder& encoder, FrameContext& f) {
    if (star_.view()) star_.renderer()->encodeOcculter(encoder, *star_.view(), f.slot);
}

} // namespace render
