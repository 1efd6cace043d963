#pragma once

#include "giants/GiantAssets.hpp"
#include "giants/GiantUniforms.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "platform/gpu/Forward.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/frame/FrameInput.hpp"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace data {
class PlanetResources;
}

namespace giants {

/// What the disc's renderer is built with, read once by the renderer's configuration.
struct GiantRendererSettings {
    /// The colour maps' anisotropy: 4, or in the low-end class `giantAniso` within 1..16.
    std::uint32_t colourAnisotropy = 4;
    bool debugLayers = false; // debugGiantLayers
};

/// Draws a gas giant's banded, flowing disc, its vortices, polar hexagon, haze and (unless the ring
/// renderer draws them close up) its rings, as one triangle over the screen whose shading the giant
/// shader functions compute from a 640-byte block and the world's maps. Main thread, except `preload`
/// (on the thread that prepares the world) and `rebuildForPerfOptions` (on the rebuild queue).
class GiantRenderer final : public render::PerfPipelineOwner {
public:
    /// None when its pipelines cannot be built ("giant pipelines failed: <error>").
    static std::unique_ptr<GiantRenderer> make(const render::PipelineFactory& factory,
                                               gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                               const GiantRendererSettings& settings = {});
    /// Throws when a pipeline cannot be built.
    GiantRenderer(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                  gpu::PixelFormat depthFormat, const GiantRendererSettings& settings = {});
    ~GiantRenderer() override;

    /// Builds the assets of a world ahead of its frames, on the calling (background) thread, and keeps
    /// them for the frame to take; does nothing for worlds of other kinds.
    void preload(const data::PlanetResources& planet);
    void encode(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                const data::PlanetResources& planet, const render::FrameInput& input, bool enhanced,
                double drawableHeight, int slot, int detailTier, const GiantSettings& frameSettings);

    std::function<void()> rebuildForPerfOptions() override;

    /// The pipelines' labels in index order.
    std::vector<std::string> pipelineLabels() const;
    /// The block the latest `encode` wrote into `slot`'s buffer.
    const std::shared_ptr<gpu::Buffer>& uniformBuffer(int slot) const;

    /// Whether the ring renderer draws this frame's near rings; set by the renderer every frame.
    bool ringsHandedOver = false;
    /// The disc's gain, set by the renderer every frame.
    float diskGain = 1;

private:
    GiantRendererSettings settings_;
    gpu::Device& device_;
    render::PipelineFactory factory_;
    gpu::PixelFormat colorFormat_;
    gpu::PixelFormat depthFormat_;
    std::vector<std::shared_ptr<gpu::RenderPipeline>> pipelines_;
    std::shared_ptr<gpu::DepthStencilState> depthState_;
    std::shared_ptr<gpu::Sampler> colorSampler_, flowSampler_, windSampler_, noiseSampler_;
    std::shared_ptr<gpu::Texture> placeholder2D_, placeholder1D_, placeholder3D_;
    std::array<std::shared_ptr<gpu::Buffer>, 3> buffers_;
    GiantAssetCache cache_;
    /// Expires with the renderer, for the installer of a rebuild that outlives it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace giants
