#pragma once

#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/StarSite.hpp"
#include "render/FrameInput.hpp"
#include "render/PerfOptions.hpp"
#include "space/SpaceScenePass.hpp"
#include "space/StarAssets.hpp"
#include "space/StarView.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace data {
class PlanetResources;
}

namespace gpu {
class Device;
class Library;
class RenderEncoder;
enum class PixelFormat : uint32_t;
} // namespace gpu

namespace data {
class SpaceScene;
}

namespace space {

/// Draws the Sun world from solar image data: white-light layers, channels, image sequences,
/// granulation and the coronagraph's occulter. It builds a Sun world's images and a frame's view, but
/// draws nothing yet: `make` returns none, so a Sun world is still drawn by the terrain pass.
/// Main thread, except `preload` (on the thread that prepares the world) and `rebuildForPerfOptions` (on
/// the rebuild queue).
class StarRenderer final : public render::PerfPipelineOwner {
public:
    /// How the Sun is seen this frame.
    using View = StarView;
    /// The loaded imagery of a Sun world.
    using Assets = StarAssets;

    /// None when its pipelines cannot be built.
    static std::unique_ptr<StarRenderer> make(gpu::Device& device, const gpu::Library& library,
                                              gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat);
    StarRenderer(gpu::Device& device, const gpu::Library& library, gpu::PixelFormat colorFormat,
                 gpu::PixelFormat depthFormat);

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
    void encode(gpu::RenderEncoder& encoder, const Assets& assets, double radius, const View& view, int slot,
                const glm::vec3& sunColour);
    void encodeOcculter(gpu::RenderEncoder& encoder, const View& view, int slot);

    std::function<void()> rebuildForPerfOptions() override;

    /// The process-wide settings, read once on first use.
    struct Settings {
        double timeLapse = 1;                     ///< granulation clock speed
        std::int64_t debug = 0;
        double coronaGain = 1;                    ///< factor on the corona's display gain
        std::int64_t proceduralPhotosphere = 0;   ///< granulation and filaments drawn when nonzero
        std::optional<std::string> pinnedChannel; ///< shows this channel alone ("white": white light)
        std::optional<double> pinnedSequence;     ///< holds every sequence at this position
    };
    static const Settings& settings();

private:
    double photosphereLevel(const data::PlanetManifest& manifest) const;

    gpu::Device& device_;
    StarAssetStore store_;
};

/// The Sun of space scenes, drawn by the star renderer. Never fails.
class StarSpacePass final : public SpaceSunPass {
public:
    StarSpacePass(std::shared_ptr<StarRenderer> star, gpu::Device& device);

    void prepare(gpu::CommandBuffer& cmd, const SpaceFrame& frame) override;
    void encode(gpu::RenderEncoder& encoder, const SpaceFrame& frame, SpaceStage stage) override;
    /// Until the Sun of space scenes is drawn, the sky's own disc shows it.
    bool coversSun(const SpaceFrame& frame) override;

    /// The (filter, halpha) weights of the filtered Sun views at a site time; both 0 (the white-light
    /// view alone) until the Sun's channels are played.
    static std::pair<double, double> viewWeights(const data::StarSite& star, double siteTime);
    /// The scene's end camera (heliocentric position, TDB); none while it is not available.
    static std::optional<std::pair<glm::dvec3, double>> endCamera(const data::SpaceScene& scene);

private:
    std::shared_ptr<StarRenderer> star_;
};

} // namespace space
