#pragma once

#include "data/decoders/Tour.hpp"
#include "tour/SceneNavigator.hpp"
#include "tour/SceneTransition.hpp"
#include "tour/SiteFrames.hpp"
#include "tour/WorldOnScreen.hpp"
#include "tour/WorldPreparation.hpp"

#include <memory>
#include <optional>
#include <string>

namespace renderer {
class Renderer;
}

namespace tour {

class TourOverlay;

/// What the tour shows and how it moves from one scene to the next: the world on screen and its site,
/// what the site's frames are drawn from, the next world prepared in the background, the way through
/// the scenes and the change between them. It installs worlds and starts sites; for the renderer, the
/// overlay, the music, the quality control and the launch cover it asks its `Owner`. Main thread.
class TourStage {
public:
    /// What the stage asks of the tour that plays it.
    class Owner {
    public:
        /// The renderer that draws the tour; none before it is made.
        virtual const std::shared_ptr<renderer::Renderer>& renderer() const = 0;
        virtual TourOverlay& overlay() = 0;
        /// The music follows world `id`.
        virtual void setMusicWorld(const std::string& id) = 0;
        /// The quality control's bookkeeping of a site start at `now`.
        virtual void startSiteQuality(double now) = 0;
        /// The launch cover is up.
        virtual bool covered() const = 0;
        /// The launch asked for the first site to start paused.
        virtual void pauseAtLaunch() = 0;

    protected:
        ~Owner() = default;
    };

    /// `planetChoice` is the world setting the tour starts from; `enhanced` says surface detail is on.
    TourStage(Owner& owner, std::string planetChoice, bool enhanced);
    TourStage(const TourStage&) = delete;
    TourStage& operator=(const TourStage&) = delete;

    WorldOnScreen& world() { return world_; }
    const WorldOnScreen& world() const { return world_; }
    SiteFrames& frames() { return frames_; }
    const SiteFrames& frames() const { return frames_; }
    WorldPreparation& preparation() { return preparation_; }
    const WorldPreparation& preparation() const { return preparation_; }
    SceneNavigator& navigator() { return navigator_; }
    const SceneNavigator& navigator() const { return navigator_; }
    SceneTransition& transition() { return transition_; }
    const SceneTransition& transition() const { return transition_; }

    /// Starts preparing world `id` on a background queue (aimed at site `site`, or the tour's first)
    /// unless a preparation of that world is already held.
    void preparePlanet(const std::string& id, const std::optional<std::string>& site);
    /// `loadPlanetBody`, timed in the hitch log.
    bool loadPlanet(const std::string& id, bool lastSite);
    /// Installs world `id` (the prepared one when it matches, otherwise read here) and starts a site;
    /// `lastSite` starts from the end of its tour. Returns whether the world was installed: a world
    /// whose files cannot be read or decoded installs nothing and leaves the status text
    /// "Failed to load <id>: <error>".
    bool loadPlanetBody(const std::string& id, bool lastSite);
    /// Starts the site at `index` (wrapped) of the current world.
    void startSite(int index);
    /// Starts preparing the world the tour starts with, aimed at the launch's site, with its music.
    void prepareFirstWorld();
    /// Installs the world prepared for the launch or, when it cannot be loaded, the next of the
    /// rotation that loads; the id of the world on screen then, or the prepared one's when none loaded.
    std::string installPreparedWorld();
    /// Asks for a scene change: under the launch cover it happens at once; otherwise the picture fades
    /// to black and the tick carries the change out there, merged with any change still waiting.
    void requestChange(const SceneTransition::Change& change);

    /// The input of a frame of the site on screen into a drawable of `size`.
    render::FrameInput frameInput(platform::Size size) { return frames_.input(world_.currentSite(), world_.siteTime(), size); }
    /// The tour ends: the world, its frames, the route and any change in progress go.
    void clear();

private:
    /// The documents of world `id` read here; none (and the failure on screen) when they cannot be
    /// read or decoded.
    std::optional<WorldPreparation::Prepared> readWorldHere(const std::string& id);
    void installWorld(const std::string& id, WorldPreparation::Prepared world, bool prepared);
    void startSiteBody(int index);
    /// The site after `site` in its world and what to load ahead for the scene after it: the site
    /// whose textures stay loaded (`target`) and whether the next site lies within the world.
    struct Following {
        const data::Tour::Site* target = nullptr;
        bool nextInWorld = false;
    };
    Following prefetchFollowing(const data::Tour::Site& site);
    /// The site's camera path, Sun and scene, its start in the renderer, and its overlay.
    void startSiteScene(const data::Tour::Site& site, const Following& following);
    SceneNavigator::Hooks navigatorHooks();
    /// The scene transition's moves, made by the navigator.
    SceneTransition::Moves transitionMoves();

    Owner& owner_;
    const bool enhanced_;
    WorldOnScreen world_;
    // What each frame of the site is drawn from; its blocks are forgotten whenever the tour changes.
    SiteFrames frames_;
    WorldPreparation preparation_;
    // The scene order and the way through the scenes.
    SceneNavigator navigator_;
    // A change of scene from its request to the new scene's fade-in.
    SceneTransition transition_;
};

} // namespace tour
