#pragma once

#include "render/FrameInput.hpp"
#include "render/PerfOptions.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace data {
class PlanetResources;
}

namespace gpu {
class Buffer;
class CommandBuffer;
class Device;
class Library;
class RenderEncoder;
enum class PixelFormat : uint32_t;
} // namespace gpu

namespace giants {

/// Draws planetary rings close up: a lit ring sheet and ring particles culled on the GPU, including ring
/// flights. This is the stand-in the renderer calls until rings are drawn: `make` finds nothing to build
/// and returns none; a constructed one has no ring assets, so it never owns a frame. Main thread, except
/// `preload` (on the thread that prepares the world) and `rebuildForPerfOptions` (on the rebuild queue).
class RingRenderer final : public render::PerfPipelineOwner {
public:
    /// None when its pipelines cannot be built.
    static std::unique_ptr<RingRenderer> make(gpu::Device& device, const gpu::Library& library,
                                              gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat);
    RingRenderer(gpu::Device& device, const gpu::Library& library, gpu::PixelFormat colorFormat,
                 gpu::PixelFormat depthFormat);

    /// Builds the assets of a world ahead of its frames, on the calling (background) thread, and keeps
    /// them for the frame to take; does nothing for worlds of other kinds.
    void preload(const data::PlanetResources& planet);
    /// Whether the rings are drawn close up this frame: only on a giant world with ring assets (and a
    /// ring flight, or a camera near the ring plane); false without a world.
    bool owns(const render::FrameInput& input, const data::PlanetResources* planet);
    /// The near plane while the rings are owned (metres).
    std::optional<double> nearPlane(const render::FrameInput& input, const data::PlanetResources* planet);
    /// The exposure factor of a ring flight.
    std::optional<double> exposureScale(const render::FrameInput& input, const data::PlanetResources* planet);
    /// The giant's disc gain in a ring flight.
    std::optional<double> diskGain(const render::FrameInput& input, const data::PlanetResources* planet,
                                   double frameExposure);

    /// True when the rings are drawn in this slot.
    bool encodePrepass(gpu::CommandBuffer& cmd, const render::FrameInput& input, const data::PlanetResources& planet,
                       const std::shared_ptr<gpu::Buffer>& frameUniforms, bool enhanced, double drawableHeight,
                       int slot);
    void encode(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& frameUniforms, int slot);

    std::function<void()> rebuildForPerfOptions() override;
};

} // namespace giants
