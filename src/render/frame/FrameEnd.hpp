#pragma once

#include "platform/gpu/Forward.hpp"

#include <memory>

namespace render {

class FrameCapture;
class Snapshot;
class Upscaler;

/// The end of every drawn frame, after the main render encoder has ended: the upscale pass into the
/// drawable (with an upscaler), then a due frame capture and a due snapshot. Both copy the frame as
/// rendered, so anything drawn over it (the overlay) is encoded after this, before the presentation.
/// Costs nothing beyond two checks on frames without a due capture or snapshot. Main thread.
void encodeFrameEnd(gpu::CommandBuffer& cmd, gpu::Device& device, const std::shared_ptr<gpu::Texture>& drawable,
                    Upscaler* upscaler, FrameCapture& capture, Snapshot& snapshot);

} // namespace render
