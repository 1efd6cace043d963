#pragma once

#include "data/decoders/BodyCatalog.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"
#include "overlay/LabelProbe.hpp"
#include "overlay/OverlayView.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/frame/AdaptiveQuality.hpp"
#include "render/frame/FrameInput.hpp"
#include "tour/Attachment.hpp"
#include "tour/DrawingViewBinder.hpp"
#include "tour/FrameLoop.hpp"
#include "tour/HostWatch.hpp"
#include "tour/LaunchCover.hpp"
#include "tour/LaunchWindowLog.hpp"
#include "tour/MusicPlayer.hpp"
#include "tour/QualityControl.hpp"
#include "tour/RandomSource.hpp"
#include "tour/SceneDeck.hpp"
#include "tour/ScenePlaylist.hpp"
#include "tour/ScriptedEvents.hpp"
#include "tour/TickMeter.hpp"
#include "tour/TourOptions.hpp"
#include "tour/TourOverlay.hpp"
#include "tour/TourStage.hpp"
#include "tour/TourViewSource.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {
class DisplayLink;
class View;
} // namespace platform

namespace renderer {
class Renderer;
}

namespace tour {

/// Plays one tour in one view: each tick of its display link steps the site clock, the fades, the
/// scene changes, the quality control and the PERF line, and draws the frame. What it steps is held
/// by its collaborators: the stage (the world on screen, the way through the scenes, the world
/// prepared in the background), the launch cover, the overlay, the quality control and the host's
/// events. One
/// controller per playing view; the host creates it, attaches it to its view and ends it with
/// `teardown()`.
///
/// Everything runs on the main thread. Closures that outlive a call (the frame source, delayed work,
/// observers) hold the controller weakly, so it is owned through a shared pointer.
class TourController final : public tour::DrawingViewBinder::Controller,
                             public HostWatch::Listener,
                             public QualityControl::Owner,
                             public TourStage::Owner,
                             public ScriptedEvents::Target,
                             public TourViewSource,
                             public std::enable_shared_from_this<TourController> {
public:
    using CoverPhase = LaunchCover::Phase;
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
    void teardown() override;
    /// Stops frames and host observation without releasing the renderer or the world.
    void detach() override;
    /// Shows `message` in place of a tour.
    void showUnsupported(const std::string& message);

    // ---- Frames --------------------------------------------------------------------------------

    /// The display link's callback: site clock, fades, scene changes, quality, the PERF line, and the
    /// frame's drawing.
    void tick(platform::DisplayLink& link);
    /// The input of the frame being drawn (the renderer's frame source).
    render::FrameInput frameInput();
    /// The vertical field of view, in degrees, widened on screens narrower than 16:9.
    static double fitDesignFov(double fovY, double aspect) { return SiteFrames::fitDesignFov(fovY, aspect); }
    /// The neutral input the frame source hands out once the controller is gone.
    static render::FrameInput neutralFrameInput() { return SiteFrames::neutralInput(); }
    /// Sets the view's drawable size from the screen, the render-scale option and `autoScale`.
    void applyRenderScale(platform::View& view) override;
    /// Chooses 60 or 30 frames per second.
    void applyFrameRate() override;

    // ---- Worlds, sites and scenes ----------------------------------------------------------------

    /// Installs world `id` (the prepared one when it matches, otherwise read here) and starts a site;
    /// `lastSite` starts from the end of its tour. Returns whether the world was installed: a world
    /// whose files cannot be read or decoded installs nothing and leaves the status text
    /// "Failed to load <id>: <error>".
    bool loadPlanetBody(const std::string& id, bool lastSite) { return stage_.loadPlanetBody(id, lastSite); }
    /// Starts the site at `index` (wrapped) of the current world.
    void startSite(int index) { stage_.startSite(index); }
    /// Plays the next scene (see `SceneNavigator::advance`).
    void advanceSite() { stage_.navigator().advance(); }
    /// Plays the previous scene (see `SceneNavigator::retreat`).
    void retreatSite() { stage_.navigator().retreat(); }
    /// Asks for a scene change: under the launch cover it happens at once; otherwise the picture fades
    /// to black and the tick carries the change out there, merged with any change still waiting.
    void requestChange(const PendingChange& change) override { stage_.requestChange(change); }

    /// The site at `siteIndex` (wrapped); none without a tour or sites.
    const data::Tour::Site* currentSite() const { return stage_.world().currentSite(); }
    /// The worlds that failed to load in this process (main thread).
    static const std::set<std::string>& failedWorlds() { return ScenePlaylist::failedWorlds(); }
    /// Forgets them (for tests that play one process through several tours).
    static void forgetFailedWorlds() { ScenePlaylist::forgetFailedWorlds(); }
    /// Replaces the random source of shuffles and random starts (tests).
    void setRandomSource(RandomSource random) { stage_.navigator().playlist().setRandomSource(std::move(random)); }
    /// The world catalogue, loaded once per process.
    static const data::BodyCatalog& catalog() { return ScenePlaylist::catalog(); }

    // ---- What the overlay and the host read ----------------------------------------------------

    /// Site time stands still while set; frames keep drawing.
    bool isPaused = false;
    MusicPlayer music;
    /// The overlay: its texts and switches, the labels, the settings panel and the tour view.
    TourOverlay& overlay() override { return overlay_; }
    const TourOverlay& overlay() const { return overlay_; }
    /// The launch cover, whose display its host sets.
    LaunchCover& launchCover() { return cover_; }
    /// The host's events, and whether the display may be kept awake.
    HostWatch& hostWatch() { return host_; }
    bool showSettings() const override { return overlay_.showSettings(); }
    bool overlayVisible() const override { return overlay_.switches.visible; }
    /// The tour view that shows this tour's overlay (held weakly).
    void setTourView(const std::shared_ptr<TourView>& view) override { overlay_.setView(view); }
    /// What the overlay shows now.
    overlay::OverlayModel overlayModel() const override;
    /// The label step of a frame the renderer draws: places the labels and refreshes the overlay.
    void labelsFrame(const render::FrameInput& input, const std::vector<overlay::LabelProbe::Projected>& projections);
    /// The labels of the last frame.
    const std::vector<overlay::LabelState>& labels() const override { return overlay_.labels().labels(); }
    /// See `TourOverlay::statusWithoutStats`.
    static std::string statusWithoutStats(const std::string& status) { return TourOverlay::statusWithoutStats(status); }

    // ---- What the host reads --------------------------------------------------------------------

    /// Incremented by every teardown: an attachment scheduled before it is dropped.
    std::uint64_t hostGeneration() const override { return attachment_.generation(); }
    const std::shared_ptr<renderer::Renderer>& renderer() const override { return renderer_; }
    const std::string& currentPlanetId() const { return stage_.world().planetId(); }
    /// Lets a later tour of this process schedule the `hostTest` script again (tests).
    static void forgetHostTest() { HostWatch::forgetHostTest(); }

private:
    friend class TourControllerProbe;

    // Start-up, teardown and the host.
    /// A repeated attach: the renderer draws into `view` from now on.
    void rebind(const std::shared_ptr<platform::View>& view);
    /// Builds the renderer for `view` (in the background but under a virtual clock), unless one is
    /// being built for this host.
    void buildRenderer(const std::shared_ptr<platform::View>& view);
    /// The attachment's rest once the renderer is made (none: it could not be).
    void attachRenderer(const std::shared_ptr<platform::View>& view, std::shared_ptr<renderer::Renderer> renderer);
    /// Gives the new renderer the tour's options, the frame source and the label step.
    void setUpRenderer(platform::View& view);
    /// Starts the first world: under the launch cover prepared in the background, else loaded here.
    void startFirstWorld();
    void startFrames(platform::View& view);
    void updateFrames();
    void updateDisplayAwake();
    void hostViewResized(platform::View& view) override { applyRenderScale(view); }
    void hostViewResizing(bool active, platform::View* view) override;
    void framesHoldChanged() override { updateFrames(); }
    void hostActivityChanged() override { updateDisplayAwake(); }
    void powerStateChanged() override;
    // What the scripted events of the test settings act on (see `ScriptedEvents::Target`).
    void setShowSettings(bool show) override;
    void hostHoldsFrames(bool held) override;

    // Tick.
    /// The tick's steps before the frame is drawn; a step may end them early.
    void tickSteps(double ts, double gap, double dt, bool lowEnd);
    /// The site clock of a tick: whether the site ended on it (the next scene then started).
    bool tickSiteClock(const data::Tour::Site& site, double dt, double now);
    /// The quality control's and the PERF line's part of a tick.
    void tickQuality(const data::Tour::Site& site, double ts, double gap, bool lowEnd);
    void drawFrame(platform::DisplayLink& link);
    double framePeriod() const;

    // Launch cover.
    void coverTick(double now, double gap);
    /// The first world, prepared under the cover, is installed and the cover starts warming.
    void installFirstWorld(double now);
    void revealTour(double now, const std::string& why);

    // What the stage asks of the tour (see `TourStage::Owner`).
    void setMusicWorld(const std::string& id) override;
    void startSiteQuality(double now) override { quality_.startSite(now); }
    bool covered() const override { return cover_.covers(); }
    void pauseAtLaunch() override { isPaused = true; }

    // Quality.
    // What the quality control asks of the tour (see `QualityControl::Owner`).
    QualityControl::Situation qualitySituation() override;
    double altitudeAt(double dt) const override;
    void applyAutoScale() override;
    /// The render scale the frames have, after the screen's floor (the ladder's own without a renderer).
    double scaleInEffect() const override;
    void restartWarming() override;
    int takeLateFrames() override;
    void observePerfOptions();

    Attachment attachment_;
    TourOptions options_;
    // What the tour shows over its frames.
    TourOverlay overlay_;
    LaunchCover cover_;
    LaunchWindowLog launchLog_;
    // Quality control: the ladder, and the level each low-end site needed.
    QualityControl quality_;
    std::shared_ptr<renderer::Renderer> renderer_;
    // The world on screen, its site's frames, the next world prepared and the way through the scenes.
    TourStage stage_{*this, options_.planetChoice, options_.surfaceDetail != 0};
    HostWatch host_;
    // Frames and pacing.
    TickMeter meter_;
    FrameLoop loop_;
};

} // namespace tour
