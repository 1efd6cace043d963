#pragma once

#include "data/astronomy/PathInterpolator.hpp"
#include "data/astronomy/SpaceScene.hpp"
#include "data/decoders/BodyCatalog.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "overlay/LabelProbe.hpp"
#include "overlay/OverlayView.hpp"
#include "render/AdaptiveQuality.hpp"
#include "render/FrameInput.hpp"
#include "tour/FrameLoop.hpp"
#include "tour/FramePacer.hpp"
#include "render/IntervalHistogram.hpp"
#include "tour/Attachment.hpp"
#include "tour/DrawingViewBinder.hpp"
#include "tour/HostWatch.hpp"
#include "tour/LaunchCover.hpp"
#include "tour/LaunchWindowLog.hpp"
#include "render/QualityTarget.hpp"
#include "tour/LaunchCoverDisplay.hpp"
#include "tour/MusicPlayer.hpp"
#include "tour/OverlayCadence.hpp"
#include "tour/OverlaySwitches.hpp"
#include "tour/OverlayTexts.hpp"
#include "tour/PendingSceneChange.hpp"
#include "tour/QualityControl.hpp"
#include "tour/RandomSource.hpp"
#include "tour/SceneClock.hpp"
#include "tour/SceneDeck.hpp"
#include "tour/SceneFlow.hpp"
#include "tour/SceneRoute.hpp"
#include "tour/SiteFrames.hpp"
#include "tour/TourLabels.hpp"
#include "tour/TourOptions.hpp"
#include "tour/WorldOnScreen.hpp"
#include "tour/WorldPreparation.hpp"
#include "tour/SceneFade.hpp"
#include "tour/TickMeter.hpp"

#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform {
class DisplayLink;
class View;
} // namespace platform

namespace data {
class PlanetResources;
}

namespace render {
class Renderer;
struct SiteStep;
}

namespace overlay {
class LabelFrameDriver;
class LabelLayoutEngine;
} // namespace overlay

namespace space {
class SpaceLabelPlan;
}

namespace tour {

class TourView;

/// Plays one tour in one view: it owns the renderer, hands it every frame's input, times each site,
/// fades between scenes, prepares the next world in the background and installs it on the main
/// thread, and drives the quality ladder. One controller per playing view; the host creates it,
/// attaches it to its view and ends it with `teardown()`.
///
/// Everything runs on the main thread. Closures that outlive a call (the frame source, delayed work,
/// observers) hold the controller weakly, so it is owned through a shared pointer.
class TourController final : public tour::DrawingViewBinder::Controller,
                             public HostWatch::Listener,
                             public std::enable_shared_from_this<TourController> {
public:
    using CoverPhase = LaunchCover::Phase;
    using SceneOrder = SceneFlow::Order;
    static const char* sceneOrderName(SceneOrder order) { return SceneFlow::orderName(order); }

    /// A scene change asked for from outside the frame loop: so many scenes forward (or back, when
    /// negative), or another world.
    using Steps = PendingSceneChange::Steps;
    using Planet = PendingSceneChange::Planet;
    using PendingChange = PendingSceneChange::Change;

    TourController();
    ~TourController() override;
    TourController(const TourController&) = delete;
    TourController& operator=(const TourController&) = delete;

    // ---- Start-up and teardown ----------------------------------------------------------------

    /// Connects the controller to its view: checks the GPU, builds the renderer (once), starts the
    /// first world and the display link. A second call with the same view while frames run does
    /// nothing; with another view (or after `detach()`) it rebinds the renderer to that view. The
    /// renderer is built on a background queue and the rest follows on the main queue, except under a
    /// virtual clock, where all of it happens within the call; a teardown meanwhile drops it.
    void attach(const std::shared_ptr<platform::View>& view) override;
    /// Ends the tour: frames stop, the world and the renderer are released. Safe to call again.
    void teardown();
    /// Stops frames and host observation without releasing the renderer or the world.
    void detach();
    /// Shows `message` in place of a tour.
    void showUnsupported(const std::string& message);

    /// The site at `siteIndex` (wrapped); none without a tour or sites.
    const data::Tour::Site* currentSite() const;

    // ---- Frames --------------------------------------------------------------------------------

    /// The display link's callback: site clock, fades, scene changes, quality, the PERF line, and the
    /// frame's drawing.
    void tick(platform::DisplayLink& link);
    /// Fades the black transition layer to `level` (0 clear, 1 black) over `duration` seconds (0: at
    /// once).
    void setFade(double level, double duration);
    void stepFade(double now);
    /// Whether the screen is fully black and has been so long enough to change the scene under it.
    bool screenIsBlack(double now) const;
    /// " t120=" and the tick-gap histogram, which starts again.
    std::string macPacingField() { return meter_.macPacingField(); }

    /// The input of the frame being drawn (the renderer's frame source).
    render::FrameInput frameInput();
    /// The vertical field of view, in degrees, widened on screens narrower than 16:9.
    static double fitDesignFov(double fovY, double aspect) { return SiteFrames::fitDesignFov(fovY, aspect); }
    /// The neutral input the frame source hands out once the controller is gone.
    static render::FrameInput neutralFrameInput();

    /// Sets the view's drawable size from the screen, the render-scale option and `autoScale`.
    void applyRenderScale(platform::View& view) override;
    /// Chooses 60 or 30 frames per second.
    void applyFrameRate();

    // ---- Worlds and sites -------------------------------------------------------------------------

    /// Starts preparing world `id` on a background queue (aimed at site `site`, or the tour's first)
    /// unless a preparation of that world is already held.
    void preparePlanet(const std::string& id, const std::optional<std::string>& site);
    /// Installs world `id` (the prepared one when it matches, otherwise read here) and starts a site;
    /// `lastSite` starts from the end of its tour. Returns whether the world was installed: a world
    /// whose files cannot be read or decoded installs nothing and leaves the status text
    /// "Failed to load <id>: <error>".
    bool loadPlanetBody(const std::string& id, bool lastSite);
    /// Starts the site at `index` (wrapped) of the current world.
    void startSite(int index);
    /// Plays the next scene: a handover, the next card of the shuffle deck, the return from a handover
    /// sequence, the next site or the next world.
    void advanceSite();
    /// Plays the previous scene: the previous card, the origin of a handover sequence, the previous
    /// site or the previous world's last.
    void retreatSite();
    /// Asks for a scene change: under the launch cover it happens at once; otherwise the picture fades
    /// to black and the tick carries the change out there, merged with any change still waiting.
    void requestChange(const PendingChange& change);
    /// Carries out a waiting change once the screen is black; whether the tick was spent on it.
    bool applyPendingChange();
    /// Schedules the automatic switches of the `autoSwitch` test setting.
    void scheduleAutoSwitch();

    /// Loads world `id` as `loadPlanetBody` does; when it cannot be loaded, remembers it for the rest
    /// of the process and carries on with the next world of the rotation that loads, until it comes
    /// back to the world on screen. Returns whether a world was installed; the status text keeps the
    /// failure only when none was and no world is on screen, and then the snapshots asked for are given
    /// up (`render::Snapshot::cannotBeTaken`).
    bool loadPlanetOrNext(std::string id, bool lastSite);

    /// The worlds the tour visits, in catalogue order, without those that failed to load.
    std::vector<std::string> rotation() const { return flow_.rotation(); }
    /// The worlds that failed to load in this process (main thread).
    static const std::set<std::string>& failedWorlds() { return SceneFlow::failedWorlds(); }
    /// Forgets them (for tests that play one process through several tours).
    static void forgetFailedWorlds() { SceneFlow::forgetFailedWorlds(); }
    /// The first playable site of the current world met walking from `index` by `step`; none when the
    /// walk leaves the list.
    std::optional<int> playableSite(const std::vector<data::Tour::Site>& sites, int index, int step) const {
        return flow_.playableSite(world_.planetId(), sites, index, step);
    }
    /// The world the tour starts with.
    std::string initialPlanetId();
    /// Whether scene selection is in use: a scene order other than in order, or excluded scenes.
    static bool usesSceneCatalog() { return SceneFlow::usesCatalog(); }
    /// Works out the included and excluded scenes (see `SceneFlow::updateSelection`).
    void updateSceneSelection() { flow_.updateSelection(); }
    /// Plays the scene `key` (body/site).
    void goToScene(const std::string& key);
    /// Replaces the random source of shuffles and random starts (tests).
    void setRandomSource(RandomSource random) { flow_.setRandomSource(std::move(random)); }
    /// The world catalogue, loaded once per process.
    static const data::BodyCatalog& catalog() { return SceneFlow::catalog(); }

    // ---- Quality -----------------------------------------------------------------------------------

    std::string lowEndPacingFields() { return meter_.lowEndPacingFields(renderer_.get()); }
    /// The live counters of the low-end class, refreshed every tick: frames per second and missed
    /// frames over the last second or so.
    void liveTick(double now, double dt) { meter_.liveTick(now, dt); }
    double liveFPS() const { return meter_.liveFPS(); }
    int liveMissed() const { return meter_.liveMissed(); }

    // ---- What the overlay and the host read ----------------------------------------------------

    /// The titles, card and status the overlay shows.
    OverlayTexts texts;
    /// What the overlay shows; the labels and descriptions follow the user's options, read when the
    /// controller is made.
    OverlaySwitches overlaySwitches;
    /// Site time stands still while set; frames keep drawing.
    bool isPaused = false;
    MusicPlayer music;
    /// Called before the overlay texts change.
    std::function<void()> objectWillChange;
    bool showSettings() const { return showSettings_; }

    // ---- The overlay ---------------------------------------------------------------------------

    /// What the overlay shows now.
    overlay::OverlayModel overlayModel() const;
    /// The label step of a frame the renderer draws: places the labels and refreshes the overlay.
    void labelsFrame(const render::FrameInput& input, const std::vector<overlay::LabelProbe::Projected>& projections);
    /// The plan the space site's frames take their labels from, if built.
    std::shared_ptr<space::SpaceLabelPlan> spaceLabelPlan() const { return labels_.spacePlan(); }
    /// The labels of the last frame.
    const std::vector<overlay::LabelState>& labels() const { return labels_.labels(); }
    /// The label step's layout engine (made on first use).
    overlay::LabelLayoutEngine& labelEngine() { return labels_.engine(); }
    /// The statistics line and the status text: every second tick, twice a second in the low-end class.
    void updateOverlay(const data::Tour::Site& site);
    /// The status text once the statistics line is switched off: failure texts (beginning "Failed" or
    /// "No") stay, anything else goes.
    static std::string statusWithoutStats(const std::string& status);
    /// The low-end bitmaps of a site start: this site's texts and labels, and the next site's.
    void lowEndSiteStart(const data::Tour::Site& site, const data::Tour::Site* next);
    /// Requests the low-end bitmaps of `site` ahead of use: its title block, its card and its labels.
    /// Any thread.
    static void prebakeSite(const std::string& system, const std::string& planet, const data::Tour::Site& site,
                            bool descriptions);
    /// The tour view that shows this tour's overlay (held weakly).
    void setTourView(const std::shared_ptr<TourView>& view) { tourView_ = view; }
    /// The launch cover over the tour's view, set by its host.
    std::weak_ptr<LaunchCoverDisplay> coverView;
    /// Display-sleep prevention is allowed (the companion app); the screen saver leaves it off.
    bool preventsDisplaySleep = false;

    // ---- Read-only state (diagnostics and tests) ------------------------------------------------

    /// Incremented by every teardown: an attachment scheduled before it is dropped.
    std::uint64_t hostGeneration() const override { return attachment_.generation(); }
    CoverPhase coverPhase() const { return cover_.phase(); }
    const std::shared_ptr<render::Renderer>& renderer() const { return renderer_; }
    const std::optional<data::Tour>& tour() const { return world_.tour(); }
    const std::optional<data::PlanetManifest>& manifest() const { return world_.manifest(); }
    const std::string& currentPlanetId() const { return world_.planetId(); }
    int siteIndex() const { return world_.siteIndex(); }
    double siteTime() const { return world_.siteTime(); }
    const glm::dvec3& sunDirection() const { return frames_.sunDirection(); }
    /// Opacity of the black layer over the picture: 0 clear, 0.998 black.
    double transitionOpacity() const { return fade_.opacity(); }
    double fadeTarget() const { return fade_.target(); }
    bool fadeInPending() const { return fade_.fadeInPending(); }
    std::int64_t framesSourced() const { return frames_.framesSourced(); }
    int siteStarts() const { return world_.siteStarts(); }
    /// Times the tick refreshed the overlay (statistics line and status text).
    std::int64_t overlayUpdates() const { return cadence_.updates(); }
    double autoScale() const { return quality_.ladder.autoScale; }
    const render::AdaptiveQuality& quality() const { return quality_.ladder.quality; }
    const std::shared_ptr<platform::DisplayLink>& displayLink() const { return loop_.link(); }
    /// The id of the world being prepared in the background, if any.
    std::optional<std::string> preparedId() const { return preparation_.id(); }
    SceneOrder sceneOrder() const { return flow_.order(); }
    const std::vector<std::string>& includedScenes() const { return flow_.included(); }
    const std::set<std::string>& excludedScenes() const { return flow_.excluded(); }
    const std::set<std::string>& excludedBodies() const { return flow_.excludedBodies(); }
    const SceneDeck& deck() const { return flow_.deck(); }
    const std::optional<PendingChange>& pendingChange() const { return change_.change(); }
    const std::set<std::string>& framesHeld() const { return host_.holds(); }
    bool adaptSuspended() const { return quality_.ladder.suspended; }
    bool holdsDisplayAwake() const { return host_.holdsDisplayAwake(); }
    /// Lets a later tour of this process schedule the `hostTest` script again (tests).
    static void forgetHostTest() { HostWatch::forgetHostTest(); }

    /// The documents of world `id` in the data root.
    using WorldFiles = tour::WorldFiles;
    /// Reads and decodes them (see `WorldFiles::read`). Any thread.
    static std::optional<WorldFiles> readWorld(const std::string& id, std::string& error) {
        return WorldFiles::read(id, error);
    }

private:
    // Start-up and the host.
    /// The attachment's rest once the renderer is made (none: it could not be).
    void attachRenderer(const std::shared_ptr<platform::View>& view, std::shared_ptr<render::Renderer> renderer);
    void startFrames(platform::View& view);
    /// Hands the label probe's frames to `labelsFrame` (the controller held weakly).
    void installLabelStep();
    void updateFrames();
    void updateDisplayAwake();
    // What the host's events change.
    void hostViewResized(platform::View& view) override { applyRenderScale(view); }
    void hostViewResizing(bool active, platform::View* view) override;
    void framesHoldChanged() override { updateFrames(); }
    void hostActivityChanged() override { updateDisplayAwake(); }
    void powerStateChanged() override;
    void scheduleHostTest(platform::View& view);
    void hostTestEvent(const std::string& event, const std::weak_ptr<platform::View>& view);
    void scheduleAutoSettings();
    void announceChange();
    void setShowSettings(bool show);

    // Tick.
    void drawFrame(platform::DisplayLink& link);
    double framePeriod() const;

    // Launch cover.
    void coverTick(double now, double gap);
    void launchLogTick(double now, double gap);
    void revealTour(double now, const std::string& why);
    /// Snapshots count from the moment the tour is first shown.
    void markRevealed();

    // Worlds and sites.
    bool loadPlanet(const std::string& id, bool lastSite);
    void startNextSiteOfWorld();
    void startPreviousSiteOfWorld();
    bool otherWorldsInRotation() const { return flow_.otherWorldsThan(world_.planetId()); }
    /// Advance rule of the next site or the next world.
    void advanceWithinRotation(const std::function<void(const std::string&)>& loadOrStay);
    /// The prefetch of a site start for the next shuffle card: the target site (the card's site when
    /// it lies on this world, else `next`), or none when the deck gives no card.
    std::optional<const data::Tour::Site*> prefetchCard(const data::Tour::Site& next);
    int chooseStartIndex(bool lastSite);
    void startSiteBody(int index);
    /// Prepares what the scene after `site` needs; returns the target site, whose layers stay loaded.
    const data::Tour::Site* prefetchFollowing(const data::Tour::Site& site, const data::Tour::Site& next,
                                              bool nextInWorld);
    /// What the renderer starts a site with; `target` is the site whose textures load ahead.
    render::SiteStep siteStep(const data::Tour::Site& site, const data::Tour::Site& target) const;
    /// Lets go of the layer textures neither the site nor the next one uses.
    void evictUnusedLayers(data::PlanetResources& planet, const data::Tour::Site& site, const data::Tour::Site& next);

    // Quality.
    /// Changes the renderer's quality level through its quality interface (nothing without a renderer).
    void changeQuality(const std::function<void(render::QualityLevel&)>& change);
    /// The renderer's frame statistics; empty without a renderer.
    render::FrameStatistics frameStatistics() const;
    /// The render scale the frames have, after the screen's floor (the ladder's own without a renderer).
    double renderScaleInEffect() const;
    /// What the quality control reads of the tour now.
    QualityControl::Situation qualitySituation();
    void observePerfOptions();
    /// A performance option changed (none: the pipelines rebuilt for one are in).
    void perfOptionChanged(std::optional<render::PerfOption> option);
    void resetForPerfOptions(const std::string& reason);

    Attachment attachment_;

    // The overlay.
    TourLabels labels_;
    std::weak_ptr<TourView> tourView_;

    TourOptions options_;

    // Launch cover and launch window.
    LaunchCover cover_;
    LaunchWindowLog launchLog_;
    bool showSettings_ = false;

    // Quality control: the ladder, and the level each low-end site needed.
    QualityControl quality_;

    // The world and the site.
    std::shared_ptr<render::Renderer> renderer_;
    WorldOnScreen world_;
    // What each frame of the site is drawn from; its blocks are forgotten whenever the tour changes.
    SiteFrames frames_;
    WorldPreparation preparation_;
    SceneRoute route_;

    SceneFlow flow_;

    // A scene change waiting for a black screen.
    PendingSceneChange change_;

    HostWatch host_;

    // Frames and pacing.
    TickMeter meter_;
    FrameLoop loop_;
    OverlayCadence cadence_;

    // Fades.
    SceneFade fade_{[this] { announceChange(); }};
};

} // namespace tour
