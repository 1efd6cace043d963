/*
 * Runs the closing steps of a frame in a fixed order: the upscale pass has to fill the drawable
 * first, because the capture and then the snapshot read their pixels from it.
 */
#include "render/frame/FrameEnd.hpp"

#include "render/frame/FrameCapture.hpp"
#include "render/frame/Snapshot.hpp"
#include "render/frame/Upscaler.hpp"

namespace render {

void encodeFrameEnd(gpu::CommandBuffer& cmd, gpu::Device& device, const std::shared_ptr<gpu::Texture>& drawable,
                    Upscaler* upscaler, FrameCapture& capture, Snapshot& snapshot) {
    if (upscaler) upscaler->encode(cmd, drawable);
    if (capture.due()) capture.encode(cmd, device, drawable, upscaler ? upscaler->source() : std::nullopt);
    if (const auto path = snapshot.due()) snapshot.encode(cmd, device, drawable, *path);
}

} // namespace render
