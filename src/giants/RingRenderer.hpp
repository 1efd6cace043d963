#pragma once

#include "giants/RingAssets.hpp"
#include "giants/RingFrame.hpp"
#include "platform/gpu/Forward.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/frame/FrameInput.hpp"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace data {
class PlanetResources;
}

namespace giants {

/// Draws planetary rings close up: a lit ring sheet over the screen and, in ring flights with surface
/// detail, ring particles that a kernel culls on the GPU into an indirect instanced draw. It also gives
/// the frame its near plane, exposure factor and disc gain. Main thread, except `preload` (on the
/// thread that prepares the world) and `rebuildForPerfOptions` (on the rebuild queue).
class RingRenderer final : public render::PerfPipelineOwner {
public:
    /// Bytes of each slot's particle buffer, and the particles it holds.
    static constexpr std::size_t particleBytes = 4 * 1024 * 1024;
    static constexpr std::size_t particleRecordBytes = 32;
    static constexpr std::uint32_t particleCapacity = std::uint32_t(particleBytes / particleRecordBytes);

    /// None when the library has no particle kernel, or when a pipeline cannot be built ("ring
    /// pipelines failed: <error>").
    static std::unique_ptr<RingRenderer> make(const render::PipelineFactory& factory,
                                              gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                              const RingSettings& settings = {});
    /// Throws when a pipeline cannot be built.
    RingRenderer(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                 gpu::PixelFormat depthFormat, const RingSettings& settings = {});
    ~RingRenderer() override;

    /// Loads the ring assets of a giant world ahead of its frames, on the calling (background) thread,
    /// and parks them for the frame to take; does nothing for worlds of other kinds.
    void preload(const data::PlanetResources& planet);
    /// Whether the rings are drawn close up this frame: a giant world with ring assets, in a ring
    /// flight or near the ring plane; false without a world.
    bool owns(const render::FrameInput& input, const data::PlanetResources* planet);
    /// The near plane while the rings are owned (metres).
    std::optional<double> nearPlane(const render::FrameInput& input, const data::PlanetResources* planet);
    /// The exposure factor of a ring flight.
    std::optional<double> exposureScale(const render::FrameInput& input, const data::PlanetResources* planet);
    /// The giant's disc gain in a ring flight under the frame's `ringDiskExposure` (`diskExposure`).
    std::optional<double> diskGain(const render::FrameInput& input, const data::PlanetResources* planet,
                                   double frameExposure, std::optional<double> diskExposure);

    /// Fills the slot's uniforms and, when due, culls the particles on `cmd`. True when the rings are
    /// drawn in this slot.
    bool encodePrepass(gpu::CommandBuffer& cmd, const render::FrameInput& input, const data::PlanetResources& planet,
                       const std::shared_ptr<gpu::Buffer>& frameUniforms, bool enhanced, double drawableHeight,
                       int slot);
    /// The particles (when the slot culled them), then the sheet.
    void encode(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& frameUniforms, int slot);

    std::function<void()> rebuildForPerfOptions() override;

    /// The slot's indirect arguments (vertex count, instance count, vertex start, base instance).
    const std::shared_ptr<gpu::Buffer>& argumentBuffer(int slot) const { return argBuffers_[index(slot)]; }
    const std::shared_ptr<gpu::Buffer>& uniformBuffer(int slot) const { return uniformBuffers_[index(slot)]; }
    bool particlesDrawn(int slot) const { return particlesOn_[index(slot)]; }

    /// The sheet, particle and cull pipelines as the renderer builds them; throws when one cannot be built.
    struct Pipelines {
        std::shared_ptr<gpu::RenderPipeline> sheet, particles;
        std::shared_ptr<gpu::ComputePipeline> cull;
    };
    static Pipelines makePipelines(const render::PipelineFactory& factory, gpu::PixelFormat color,
                                   gpu::PixelFormat depth);

private:
    RingSettings settings_;
    static std::size_t index(int slot) { return std::size_t(((slot % 3) + 3) % 3); }
    std::shared_ptr<const RingAssets> assetsFor(const data::PlanetResources* planet);
    void encodeCull(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms, std::size_t s,
                    std::uint32_t gridEdge);

    gpu::Device& device_;
    render::PipelineFactory factory_;
    gpu::PixelFormat colorFormat_, depthFormat_;
    Pipelines pipelines_;
    std::shared_ptr<gpu::DepthStencilState> sheetDepth_, particleDepth_;
    std::shared_ptr<gpu::Sampler> sampler_;
    std::array<std::shared_ptr<gpu::Buffer>, 3> uniformBuffers_, particleBuffers_, argBuffers_;
    std::array<bool, 3> particlesOn_{};
    RingAssetCache cache_;
    std::shared_ptr<std::atomic<std::uint64_t>> statCount_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace giants
