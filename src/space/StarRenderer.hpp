#pragma once

#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/StarSite.hpp"
#include "platform/dispatch/Clock.hpp"
#include "render/FrameInput.hpp"
#include "render/PerfOptions.hpp"
#include "space/SpaceScenePass.hpp"
#include "space/StarAssets.hpp"
#include "space/StarEncoding.hpp"
#include "space/StarView.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace data {
class PlanetResources;
}

namespace gpu {
class Buffer;
class DepthStencilState;
class Device;
class Library;
class RenderEncoder;
class RenderPipeline;
class Sampler;
class Texture;
enum class PixelFormat : uint32_t;
} // namespace gpu

namespace data {
class SpaceScene;
}

namespace space {

/// Draws the Sun from solar image data: white-light layers, channels, image sequences, granulation and
/// the coronagraph's occulter, at Sun sites over the whole screen and, for the Sun of space scenes, over
/// the Sun's screen rectangle.
/// Main thread, except `preload` (on the thread that prepares the world) and `rebuildForPerfOptions` (on
/// the rebuild queue).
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
    static std::unique_ptr<StarRenderer> make(gpu::Device& device, const gpu::Library& library,
                                              gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat);
    /// Throws the error of the first pipeline that cannot be built.
    StarRenderer(gpu::Device& device, const gpu::Library& library, gpu::PixelFormat colorFormat,
                 gpu::PixelFormat depthFormat);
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
    /// Draws the coronagraph's occulter over the Sun drawn this frame; nothing without an occulter or
    /// when this frame's `encode` drew nothing.
    void encodeOcculter(gpu::RenderEncoder& encoder, const View& view, int slot);

    std::function<void()> rebuildForPerfOptions() override;

    static const Settings& settings();

    /// The labels of the pipelines in use, by index.
    std::vector<std::string> pipelineLabels() const;
    /// The uniform buffer of `slot`.
    const std::shared_ptr<gpu::Buffer>& uniformBuffer(int slot) const;
    /// The caption of the Sun views its frames show (a Sun site's, and the Sun of the space scenes):
    /// what the overlay writes under the Sun.
    SunCaption& caption() { return caption_; }
    const SunCaption& caption() const { return caption_; }

private:
    double photosphereLevel(const data::PlanetManifest& manifest) const;
    static std::size_t bufferIndex(int slot);

    gpu::Device& device_;
    const gpu::Library& library_;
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

/// The Sun of space scenes: once the Sun is at least a few pixels in radius on screen and the Sun
/// world's images are loaded (in the background, once), the star renderer draws it over the Sun's
/// screen rectangle in place of the sky's small disc. Render thread, except the load.
class StarSpacePass final : public SpaceSunPass {
public:
    StarSpacePass(std::shared_ptr<StarRenderer> star, gpu::Device& device);

    /// Publishes the caption of a filtered view; nothing on the GPU.
    void prepare(gpu::CommandBuffer& cmd, const SpaceFrame& frame) override;
    void encode(gpu::RenderEncoder& encoder, const SpaceFrame& frame, SpaceStage stage) override;
    /// Whether the Sun is large enough on screen and its images are loaded; starts the load the first
    /// time it is large enough.
    bool coversSun(const SpaceFrame& frame) override;

    /// The (filter, halpha) weights of the filtered Sun views at a site time, from the site's channel
    /// keys (or the `starSpaceView` setting).
    static std::pair<double, double> viewWeights(const data::StarSite& star, double siteTime);
    /// The (filter, halpha, white) display weights of view weights: while the two filtered views
    /// cross-fade, the filter view fades out before the H-alpha view has fully come in.
    static std::array<double, 3> displayWeights(double filter, double halpha);
    /// The Sun's screen rectangle (normalised device coordinates) in a frame; the full screen when the
    /// cone around the Sun is too wide or reaches behind the camera, none when it lies off screen.
    static std::optional<glm::vec4> screenQuad(const SpaceFrame& frame, bool halpha);
    /// The scene's end camera (heliocentric position, TDB); none while it is not available.
    static std::optional<std::pair<glm::dvec3, double>> endCamera(const data::SpaceScene& scene);
    /// The turn about the Sun's centre, in its body frame, that shows the camera at the end of the site
    /// the hemisphere the images were taken of (`observer`: Carrington longitude and latitude in
    /// degrees); the identity unless the frame asks for it and has its end camera. Remembered per site
    /// and end position.
    glm::dmat3 facingRotation(const SpaceFrame& frame, const std::optional<std::vector<double>>& observer);
    /// The Sun world's images as the space scenes use them (white light, look-up table, H-alpha); none,
    /// logged, when they cannot be loaded. Any thread.
    static std::shared_ptr<StarAssets> load(gpu::Device* device);

private:
    std::shared_ptr<const StarAssets> ready();

    std::shared_ptr<StarRenderer> star_;
    gpu::Device& device_;
    struct Shared {
        std::mutex lock; // guards the three fields below
        std::shared_ptr<const StarAssets> assets;
        bool loading = false;
        bool failed = false;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    bool coversSunCached_ = false;
    int slot_ = 0;
    struct Facing {
        std::string siteId;
        glm::dvec3 position{0.0};
        glm::dmat3 rotation{1.0};
    };
    std::optional<Facing> facing_;
};

} // namespace space
