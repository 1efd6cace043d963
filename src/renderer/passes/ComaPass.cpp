#include "renderer/passes/ComaPass.hpp"

#include "renderer/passes/MeshBodyPass.hpp"
#include "terrain/MeshBodyRenderer.hpp"

namespace render {

void ComaPass::encode(gpu::RenderEncoder& encoder, FrameContext&) {
    if (body_.coma()) body_.renderer()->encodeComaSky(encoder, resources_.skyDepth);
}

} // namespace render
