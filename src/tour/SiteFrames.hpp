#pragma once

#include "data/astronomy/PathInterpolator.hpp"
#include "data/astronomy/SpaceScene.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"
#include "platform/view/Geometry.hpp"
#include "render/frame/FrameInput.hpp"
#include "tour/SceneClock.hpp"

#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>

namespace renderer {
struct SiteStep;
}

namespace tour {

/// What every frame of the current site is drawn from: the camera path, the Sun's direction, on a
/// space site its scene and the scene's own clock, and the site's blocks, shared by every frame's
/// input. Main thread.
class SiteFrames {
public:
    SiteFrames();

    /// A site starts: its camera path and Sun.
    void startPath(const data::Tour::Site& site);
    /// Then its scene: on a space site of a world with a space block, built for `date`; none otherwise.
    void startScene(const data::Tour::Site& site, const data::PlanetManifest* manifest, double date);
    /// The site's blocks are made afresh for the next frame (the tour changed).
    void forgetBlocks() { blocksOf_ = nullptr; }
    /// The world goes: its scene and blocks with it.
    void forget();

    data::CameraPose pose(double siteTime) const { return path_.pose(siteTime); }
    const glm::dvec3& sunDirection() const { return sunDirection_; }
    const std::shared_ptr<const data::SpaceScene>& spaceScene() const { return spaceScene_; }
    /// One tick of the scene's own clock (see `SceneClock::tick`).
    void tickClock(const data::Tour::Site& site, double siteTime, double dt, bool labels) {
        clock_.tick(spaceScene_.get(), site, siteTime, dt, labels);
    }
    /// The instant the renderer pins the eruptions at, for the scene clock (see `SceneClock::pinEruptions`).
    void pinEruptions(std::optional<double> instant) { clock_.pinEruptions(instant); }
    /// Frames handed out for as long as the tour plays: 64 bits, as a 32-bit count would run out
    /// after some 400 days at 60 frames per second.
    std::int64_t framesSourced() const { return framesSourced_; }

    /// What the renderer starts `site` of the world of `manifest` with (surface detail on when
    /// `enhanced`); `target` is the site whose sky bodies load ahead in the low-end class.
    renderer::SiteStep siteStep(const data::Tour::Site& site, const data::Tour::Site& target,
                              const data::PlanetManifest* manifest, bool enhanced) const;

    /// The input of a frame of `site` (none: no site) at `siteTime` into a drawable of `size`.
    render::FrameInput input(const data::Tour::Site* site, double siteTime, platform::Size size);
    /// The vertical field of view, in degrees, widened on screens narrower than 16:9.
    static double fitDesignFov(double fovY, double aspect);
    /// The input of a frame drawn with no tour behind it: a standing camera high over the ground.
    static render::FrameInput neutralInput();

private:
    /// A space site's frame: the scene's view, Sun, sky and bodies, with the site's CME and Sun blocks.
    render::FrameInput spaceInput(const data::Tour::Site& site, double siteTime, platform::Size size);
    /// The blocks of `site`, made once per site.
    const render::FrameInput& blocks(const data::Tour::Site& site);

    data::PathInterpolator path_;
    glm::dvec3 sunDirection_{1.0, 0.0, 0.0};
    // The scene of a space site (a "space" block on a world with one); none on other sites.
    std::shared_ptr<const data::SpaceScene> spaceScene_;
    SceneClock clock_;
    render::FrameInput blocks_;
    const data::Tour::Site* blocksOf_ = nullptr;
    std::int64_t framesSourced_ = 0;
};

} // namespace tour
