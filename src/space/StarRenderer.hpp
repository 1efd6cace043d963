#pragma once

#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/StarSite.hpp"
#include "render/FrameInput.hpp"
#include "render/PerfOptions.hpp"
#include "space/SpaceScenePass.hpp"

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
/// granulation and the coronagraph's occulter. This is the stand-in the renderer calls until the Sun is
/// drawn: `make` finds nothing to build and returns none, so a Sun world is drawn by the terrain pass.
/// Main thread, except `preload` (on the thread that prepares the world) and `rebuildForPerfOptions` (on
/// the rebuild queue).
class StarRenderer final : public render::PerfPipelineOwner {
public:
    /// How the Sun is seen this frame.
    struct View {
        glm::dmat4 proj{1.0};
        double aspect = 1;
        double exposure = 1;
        double drawableHeight = 1;
        bool enhanced = false;
    };
    /// The loaded imagery of a Sun world.
    struct Assets {};

    /// None when its pipelines cannot be built.
    static std::unique_ptr<StarRenderer> make(gpu::Device& device, const gpu::Library& library,
                                              gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat);
    StarRenderer(gpu::Device& device, const gpu::Library& library, gpu::PixelFormat colorFormat,
                 gpu::PixelFormat depthFormat);

    /// Builds the assets of a world ahead of its frames, on the calling (background) thread, and keeps
    /// them for the frame to take; does nothing for worlds of other kinds.
    void preload(const data::PlanetResources& planet);
    View view(const render::FrameInput& input, const data::PlanetManifest& manifest, const glm::dmat4& proj,
              double aspect, double exposure, double drawableHeight, bool enhanced);
    /// The world's imagery; none while it is not loaded.
    std::shared_ptr<const Assets> assets(const data::PlanetResources& planet);
    void encode(gpu::RenderEncoder& encoder, const Assets& assets, double radius, const View& view, int slot,
                const glm::vec3& sunColour);
    void encodeOcculter(gpu::RenderEncoder& encoder, const View& view, int slot);

    std::function<void()> rebuildForPerfOptions() override;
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
