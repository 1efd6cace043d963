#pragma once

#include "platform/gpu/Forward.hpp"

#include <cstdint>

namespace space {

struct SpaceFrame;

/// Where in a space frame's main pass a pass draws: `back` after the stars and lines, before the Sun
/// disc, the Earth and the sky bodies; `front` after them, before the glare.
enum class SpaceStage : std::uint8_t { back = 0, front = 1 };

/// One pass of a space frame: its pre-pass work on the frame's command buffer and its drawing in the
/// main encoder, once per stage (a pass with nothing to draw in a stage returns at once).
class SpaceScenePass {
public:
    virtual ~SpaceScenePass() = default;
    virtual void prepare(gpu::CommandBuffer& cmd, const SpaceFrame& frame) = 0;
    virtual void encode(gpu::RenderEncoder& encoder, const SpaceFrame& frame, SpaceStage stage) = 0;
};

/// The pass that draws the Sun itself.
class SpaceSunPass : public SpaceScenePass {
public:
    /// True when it draws the Sun this frame: the sky's own Sun disc and its visibility query are skipped.
    virtual bool coversSun(const SpaceFrame& frame) = 0;
};

} // namespace space
