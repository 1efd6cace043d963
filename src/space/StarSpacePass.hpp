#pragma once

#include "data/decoders/StarSite.hpp"
#include "platform/gpu/Forward.hpp"
#include "space/SpaceScenePass.hpp"
#include "space/StarAssets.hpp"

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace data {
class SpaceScene;
}

namespace space {

class StarRenderer;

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
    /// keys, or the view `pinned` names (the `starSpaceView` setting).
    static std::pair<double, double> viewWeights(const data::StarSite& star, double siteTime,
                                                 const std::optional<std::string>& pinned);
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
