#pragma once

#include "atmosphere/SkyRenderer.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "overlay/LabelProbe.hpp"
#include "platform/view/Geometry.hpp"
#include "render/FrameInput.hpp"
#include "space/SpaceFrame.hpp"
#include "space/SpaceScenePass.hpp"

#include <glm/mat4x4.hpp>

#include <memory>
#include <vector>

namespace gpu {
class CommandBuffer;
class Device;
class Library;
class RenderEncoder;
enum class PixelFormat : uint32_t;
} // namespace gpu

namespace space {

/// Plays the frames of space scenes: bodies, orbits, trajectories and models around the Sun, through an
/// ordered list of passes. This is the stand-in the renderer calls until space scenes are drawn: `make`
/// finds nothing to build and returns none, so a space frame falls through to the other branches. Its
/// sky adjustment is complete; a constructed one draws nothing yet. Main thread.
class SpaceRenderer {
public:
    /// None when its pipelines cannot be built.
    static std::unique_ptr<SpaceRenderer> make(gpu::Device& device, const gpu::Library& library,
                                               gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat);
    SpaceRenderer(gpu::Device& device, const gpu::Library& library, gpu::PixelFormat colorFormat,
                  gpu::PixelFormat depthFormat);

    /// The Sun's visible fraction (0 to 1) in a space frame. Until bodies occlude it, the whole Sun.
    static double sunVisibility(const render::FrameInput& input, const glm::dmat4& viewProj,
                                platform::Size drawable, double fovYDeg);

    /// Adjusts the sky block to a heliocentric camera: a Sun larger than seen from 1 AU (angular radius
    /// over 0.00465) gets proportionally less glare; with a body "earth" in the frame, the Earth's
    /// albedo and night-light terms follow the camera's distance from the Sun.
    static void adjustSky(gpu::NBFrameUniforms& uniforms, const data::SpaceFrameInput& space);

    /// The label projections of a space frame.
    static std::vector<overlay::LabelProbe::Projected> projectLabels(const render::FrameInput& input,
                                                                     const glm::dmat4& viewProj,
                                                                     platform::Size drawable);

    /// The space frame's pre-passes.
    void prepare(gpu::CommandBuffer& cmd, const SpaceFrame& frame);
    /// The space frame's drawing in the main encoder.
    void encode(gpu::RenderEncoder& encoder, const SpaceFrame& frame, const render::FrameInput& input,
                atmosphere::SkyRenderer* sky, std::uint32_t flags, const glm::mat4& viewProj, int slot);

    /// The passes, in order; the renderer appends the space-weather pass and then the model pass.
    std::vector<std::shared_ptr<SpaceScenePass>> passes;
    std::shared_ptr<SpaceScenePass> sunPass;
};

} // namespace space
