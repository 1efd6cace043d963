#pragma once

#include "gpu/NBFrameUniforms.hpp"
#include "render/FrameInput.hpp"
#include "render/PerfOptions.hpp"

#include <functional>
#include <memory>

namespace data {
class PlanetResources;
}

namespace gpu {
class Buffer;
class Device;
class Library;
class RenderEncoder;
enum class PixelFormat : uint32_t;
} // namespace gpu

namespace giants {

/// Draws a gas giant's banded, flowing disc in one pass. This is the stand-in the renderer calls until
/// giants are drawn: `make` finds nothing to build and returns none, so a giant world is drawn by the
/// terrain pass. Main thread, except `preload` (on the thread that prepares the world) and
/// `rebuildForPerfOptions` (on the rebuild queue).
class GiantRenderer final : public render::PerfPipelineOwner {
public:
    /// None when its pipelines cannot be built.
    static std::unique_ptr<GiantRenderer> make(gpu::Device& device, const gpu::Library& library,
                                               gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat);
    GiantRenderer(gpu::Device& device, const gpu::Library& library, gpu::PixelFormat colorFormat,
                  gpu::PixelFormat depthFormat);

    /// Builds the assets of a world ahead of its frames, on the calling (background) thread, and keeps
    /// them for the frame to take; does nothing for worlds of other kinds.
    void preload(const data::PlanetResources& planet);
    void encode(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                const data::PlanetResources& planet, const render::FrameInput& input, bool enhanced,
                double drawableHeight, int slot, int detailTier);

    std::function<void()> rebuildForPerfOptions() override;

    /// Whether the ring renderer draws this frame's rings; set by the renderer.
    std::function<bool(const render::FrameInput&)> ringsHandedOver;
    /// The disc's gain, set by the renderer every frame.
    float diskGain = 1;
};

} // namespace giants
