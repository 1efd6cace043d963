// The end of a frame before its presentation: the upscale pass, due captures and snapshots, the
// overlay over them; and the render size the upscaler sets.

#include "platform/dispatch/Clock.hpp"
#include "platform/gpu/Drawable.hpp"
#include "platform/ui/Layer.hpp"
#include "render/FrameCapture.hpp"
#include "render/FrameEnd.hpp"
#include "render/OverlayCompositor.hpp"
#include "render/Snapshot.hpp"
#include "render/Upscaler.hpp"
#include "renderer/Renderer.hpp"

namespace render {

void Renderer::encodeFrameEnd(gpu::CommandBuffer& cmd, gpu::Drawable& drawable) {
    render::encodeFrameEnd(cmd, *device, drawable.texture(), upscaler.get(), FrameCapture::shared(), Snapshot::shared());
    if (overlayRoot && overlayCompositor)
        overlayCompositor->encode(cmd, drawable.texture(), *overlayRoot, overlayCanvas, platform::mediaTime());
}

platform::Size Renderer::renderSize(const platform::View& view) const {
    if (upscaler)
        if (const auto size = upscaler->renderSize()) return *size;
    return drawableSize(view);
}

} // namespace render
