#pragma once

namespace gpu {
class CommandBuffer;
class RenderEncoder;
} // namespace gpu

namespace space {

struct SpaceFrame;

/// One pass of a space frame: its pre-pass work on the frame's command buffer and its drawing in the
/// main encoder.
class SpaceScenePass {
public:
    virtual ~SpaceScenePass() = default;
    virtual void prepare(gpu::CommandBuffer& cmd, const SpaceFrame& frame) = 0;
    virtual void encode(gpu::RenderEncoder& encoder, const SpaceFrame& frame) = 0;
};

} // namespace space
