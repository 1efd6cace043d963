#pragma once

#include "data/astronomy/SpaceFrameInput.hpp"
#include "data/decoders/SpaceLineStyle.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "gpu/NBSpaceLine.hpp"
#include "overlay/LabelProbe.hpp"
#include "platform/gpu/Forward.hpp"
#include "platform/view/Geometry.hpp"
#include "render/device/PipelineFactory.hpp"
#include "space/SpaceFrame.hpp"
#include "space/SpaceLines.hpp"
#include "space/SpaceScenePass.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace atmosphere {
class SkyRenderer;
}

namespace space {

/// Draws the frames of space scenes: the stars, the orbit and trajectory lines, the scene passes (the
/// Sun, spacecraft, CMEs), the sky's Sun disc, the Earth and the other sky bodies, and the glare, always
/// in that order. Also works out, before a frame is drawn, the Sun's visible fraction, the sky terms of
/// a heliocentric camera and the label anchors on screen. Main thread.
class SpaceRenderer {
public:
    using DrawItem = SpaceLines::DrawItem;
    using QueuedLine = SpaceLines::QueuedLine;

    /// The steps of a frame's main-pass drawing.
    enum class Step : std::uint8_t { stars, lines, passesBack, sunDisc, earth, skyBodies, passesFront, glare };
    struct Plan {
        std::array<Step, 9> steps{};
        int count = 0;
    };

    static constexpr std::size_t segmentCapacity = SpaceLines::segmentCapacity;
    static constexpr std::size_t segmentBufferBytes = segmentCapacity * sizeof(gpu::NBSpaceLineSegment);

    /// None when the line shaders are missing ("Nimbrel: space line shaders missing") or the line
    /// pipeline cannot be built ("Nimbrel: space line pipeline failed").
    /// `baseInstance`: the device draws with a base instance (else the lines are drawn one by one).
    static std::unique_ptr<SpaceRenderer> make(const render::PipelineFactory& factory,
                                               gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                               bool baseInstance = true);

    /// The Sun's visible fraction (0 to 1): the part of its sprite on screen, less the part of its disc
    /// that nearer bodies cover. `viewProj` is camera-relative.
    static double sunVisibility(const data::SpaceFrameInput& input, const glm::dmat4& viewProj,
                                platform::Size drawable, double fovYDeg);

    /// Adjusts the sky block to a heliocentric camera: a Sun larger than seen from 1 AU (angular radius
    /// over 0.00465) gets proportionally less glare; with a body "earth" in the frame, the Earth's
    /// albedo and night-light terms follow the camera's distance from the Sun.
    static void adjustSky(gpu::NBFrameUniforms& uniforms, const data::SpaceFrameInput& space);

    /// The site's label anchors on screen (x right, y down, 0 to 1), with their distance and whether a
    /// body hides them (1) or not (-1).
    static std::vector<overlay::LabelProbe::Projected> projectLabels(const data::SpaceFrameInput& input,
                                                                     const glm::dmat4& viewProj,
                                                                     platform::Size drawable);

    /// What the main pass draws, in order, for the sky flags of the frame.
    static Plan plan(std::uint32_t flags, bool hasSky, bool hasLines, bool sunCovered, bool earthOverBodies);

    /// The space frame's pre-passes: the Sun pass, then every pass in order.
    void prepare(gpu::CommandBuffer& cmd, const SpaceFrame& frame);
    /// The space frame's drawing in the main encoder; `viewProj` is the camera-relative view-projection
    /// in single precision, `slot` the frame slot.
    void encode(gpu::RenderEncoder& encoder, const SpaceFrame& frame, const data::SpaceFrameInput& input,
                const atmosphere::SkyRenderer* sky, std::uint32_t flags, const glm::mat4& viewProj, int slot);

    /// Builds the frame's lines into the slot's segment buffer: the site's orbits, its trajectories,
    /// then the queued lines (which it empties). The items stay valid until the next build.
    const std::vector<DrawItem>& buildLines(const data::SpaceFrameInput& input, const glm::dmat4& viewProj,
                                            platform::Size drawable, int slot);

    /// The segments of a slot's buffer, for tests.
    const gpu::NBSpaceLineSegment* segments(int slot) const;

    /// The passes, in order; the renderer appends the space-weather pass and then the model pass.
    std::vector<std::shared_ptr<SpaceScenePass>> passes;
    std::shared_ptr<SpaceSunPass> sunPass;
    /// Lines the passes queue in their `prepare`; consumed by the frame's line build.
    std::vector<QueuedLine> queued;
    /// Segments written by the last line build.
    int lastSegments = 0;

    SpaceRenderer(gpu::Device& device, std::shared_ptr<gpu::RenderPipeline> linePipeline, bool baseInstance = true);

private:
    bool baseInstance_ = true;
    void encodeLines(gpu::RenderEncoder& encoder, const SpaceFrame& frame, const glm::mat4& viewProj, int slot);
    void encodePasses(gpu::RenderEncoder& encoder, const SpaceFrame& frame, SpaceStage stage);
    // The sky's parts, each drawn alone by the sky renderer with its own bit of the sky flags.
    static void encodeSkyPart(gpu::RenderEncoder& encoder, const SpaceFrame& frame, const atmosphere::SkyRenderer& sky,
                              std::uint32_t part);

    std::shared_ptr<gpu::RenderPipeline> linePipeline_;
    std::shared_ptr<gpu::DepthStencilState> noDepth_;
    std::array<std::shared_ptr<gpu::Buffer>, 3> segmentBuffers_;
    SpaceLines lines_;
};

} // namespace space
