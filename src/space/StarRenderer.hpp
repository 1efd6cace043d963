#pragma once

#include "data/decoders/PlanetManifest.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/gpu/Forward.hpp"
#include "platform/gpu/Types.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/frame/FrameInput.hpp"
#include "space/StarAssets.hpp"
#include "space/StarEncoding.hpp"
#include "space/StarView.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace data {
class PlanetResources;
}

namespace space {

/// Draws the Sun from solar image data: white-light layers, channels, image sequences, granulation and
/// the coronagraph's occulter, at Sun sites over the whole screen and, for the Sun of space scenes, over
/// the Sun's screen rectangle.
/// Main thread, except `preload` (on the thread that prepares the world) and `rebuildForPerfOptions` (on
/// the rebuild queue).
/// What the Sun's renderer is built with, read once per process by the renderer's configuration (the
/// class once per renderer).
struct StarRendererSettings {
    StarSettings look;
    /// The device plays in the low-end class: samplers without anisotropy, the low-end view.
    bool lowEnd = false;
    /// `starSpaceMinPixels`: the Sun's radius on screen, pixels, from which space scenes draw it.
    double spaceMinPixels = 3;
    /// `starSpaceView`: the filtered view space scenes show whatever the site's channels say.
    std::optional<std::string> spaceView;
};

class StarRenderer final : public render::PerfPipelineOwner {
public:
    /// How the Sun is seen this frame.
    using View = StarView;
    /// The loaded imagery of a Sun world.
    using Assets = StarAssets;
    using Settings = StarSettings;

    /// The pipelines by index: the four body variants (enhanced +2, channel +1), the Sun of space scenes
    /// and the occulter.
    static constexpr std::size_t pipelineCount = 6;
    static constexpr std::size_t occulterPipeline = 5;
    static constexpr std::size_t bufferCount = 3;

    /// None, logged, when its pipelines cannot be built.
    static std::unique_ptr<StarRenderer> make(const render::PipelineFactory& factory,
                                              gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                              const StarRendererSettings& settings = {});
    /// Throws the error of the first pipeline that cannot be built.
    StarRenderer(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                 gpu::PixelFormat depthFormat, const StarRendererSettings& settings = {});
    ~StarRenderer() override;

    /// Builds the assets of a world ahead of its frames, on the calling (background) thread, and keeps
    /// them for the frame to take; does nothing for worlds of other kinds.
    void preload(const data::PlanetResources& planet);
    /// The view of a Sun site's frame: the camera in the Sun's body frame and the coronagraph of the
    /// site's ejection.
    View view(const render::FrameInput& input, const data::PlanetManifest& manifest, const glm::dmat4& proj,
              double aspect, double exposure, double drawableHeight, bool enhanced);
    /// The world's imagery: the current set, the preloaded one or built now; none when the world's star
    /// block is unreadable.
    std::shared_ptr<const Assets> assets(const data::PlanetResources& planet);
    /// Draws the Sun of radius `radius` (metres) into the open pass, writing the uniform buffer of
    /// `slot`. False, with nothing drawn or written, when the assets have no look-up table.
    bool encode(gpu::RenderEncoder& encoder, const Assets& assets, double radius, const View& view, int slot,
                const glm::dvec3& sunColour);
    /// Draws into the open pass, before a Sun site's first frame, the Sun of each later moment of the
    /// site that draws with another pipeline or other kinds of image (`starFramesAhead`), so that a
    /// software renderer compiles them while the site waits to fade in instead of freezing the picture
    /// when a channel first shows; the frame's own draw, which follows, covers them. They draw into a
    /// corner of `aheadPixels` square only: the compile is what they are for, and a full frame of each
    /// would cost that first frame as much again per moment. `frameScissor` is the pass's scissor,
    /// given back after them. The number drawn.
    int encodeAhead(gpu::RenderEncoder& encoder, const Assets& assets, double radius, const View& view,
                    const glm::dvec3& sunColour, const gpu::ScissorRect& frameScissor);
    /// The side of the corner the draws ahead fill, in pixels.
    static constexpr std::uint32_t aheadPixels = 4;
    /// The image a frame binds in `slot`: the block's, or the slot's placeholder when it has none.
    const std::shared_ptr<gpu::Texture>& bound(const StarFrameBlock& block, std::size_t slot) const;
    /// Draws the coronagraph's occulter over the Sun drawn this frame; nothing without an occulter or
    /// when this frame's `encode` drew nothing.
    void encodeOcculter(gpu::RenderEncoder& encoder, const View& view, int slot);

    std::function<void()> rebuildForPerfOptions() override;

    const StarRendererSettings& settings() const { return settings_; }

    /// The labels of the pipelines in use, by index.
    std::vector<std::string> pipelineLabels() const;
    /// The uniform buffer of `slot`.
    const std::shared_ptr<gpu::Buffer>& uniformBuffer(int slot) const;
    /// The caption of the Sun views its frames show (a Sun site's, and the Sun of the space scenes):
    /// what the overlay writes under the Sun.
    SunCaption& caption() { return caption_; }
    const SunCaption& caption() const { return caption_; }

private:
    StarRendererSettings settings_;
    double photosphereLevel(const data::PlanetManifest& manifest) const;
    static std::size_t bufferIndex(int slot);
    /// Binds the pipeline, states, images and samplers of `block`; the caller binds its uniforms.
    void bind(gpu::RenderEncoder& encoder, const StarFrameBlock& block);

    gpu::Device& device_;
    render::PipelineFactory factory_;
    gpu::PixelFormat colorFormat_;
    gpu::PixelFormat depthFormat_;
    std::vector<std::shared_ptr<gpu::RenderPipeline>> pipelines_;
    std::shared_ptr<gpu::DepthStencilState> depthState_;
    std::shared_ptr<gpu::DepthStencilState> noDepthState_;
    std::shared_ptr<gpu::Sampler> colorSampler_;
    std::shared_ptr<gpu::Sampler> lutSampler_;
    std::shared_ptr<gpu::Sampler> tileSampler_;
    std::shared_ptr<gpu::Texture> placeholder2D_;
    std::shared_ptr<gpu::Texture> placeholderArray_;
    std::array<std::shared_ptr<gpu::Buffer>, bufferCount> buffers_;
    /// The slot whose buffer holds the block of this frame's Sun site, until the occulter has read it:
    /// the occulter never draws from a block that an earlier frame left behind.
    std::optional<int> siteBlockSlot_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    StarAssetStore store_;
    SunCaption caption_{platform::mediaTime};
};

} // namespace space
