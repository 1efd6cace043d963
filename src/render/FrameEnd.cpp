/*
 * Runs the steps after the main pass in a fixed order: the upscaler, when there is one, encodes
 * into the drawable first, and a due capture or snapshot then takes its picture from it.
 */
#include "render/FrameEnd.hpp"

#include "render/FrameCapture.hpp"
#include "render/Snapshot.hpp"
#include "render/Upscaler.hpp"

namespace render {

void encodeFrameEnd(gpu::CommandBuffer& cmd, gpu::Device& device, const std::shared_ptr<gpu::Texture>& drawable,
                    Upscaler* upscaler, FrameCapture& capture, Snapshot& snapshot) {
    if (upscaler) upscaler->encode(cmd, drawable);
    if (capture.due()) capture.encode(cmd, device, drawable, upscaler ? upscaler->source() : std::nullopt);
    if (const auto path = snapshot.due()) snapshot.encode(cmd, device, drawable, *path);
}

} // namespace render
