/*
 * Runs a tour from attaching a view to tearing it down, all on the main thread. An attach checks
 * the GPU, obtains a renderer, starts the first world and then the display link; from there each
 * tick advances the site, feeds the quality control and draws. Under a launch cover the world is
 * prepared first, then warmed by sweeping its site clock, and only the reveal brings up the
 * overlay and the music. The renderer can be absent before its build ends and after a teardown, so
 * most steps test for it. Detaching stops frames but keeps renderer and world for a later attach,
 * while a teardown releases both.
 */
#include "tour/TourController.hpp"

#include "data/LaunchClock.hpp"
#include "data/decoders/SceneCatalog.hpp"
#include "overlay/LabelFrameDriver.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/dispatch/Weakly.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/view/DisplayLink.hpp"
#include "platform/view/View.hpp"
#include "render/diagnostics/HitchLog.hpp"
#include "render/frame/FrameRate.hpp"
#include "render/frame/RenderScale.hpp"
#include "renderer/Renderer.hpp"
#include "tour/MainThreadMeter.hpp"
#include "tour/TourSettings.hpp"

#include <algorithm>

namespace tour {

using renderer::Renderer;

// Members are built in declaration order, so the quality control receives this object before the
// stage and the frame loop exist; it may keep the reference but must not call back yet. The
// options must stay declared ahead of the stage, whose initializer reads them.
TourController::TourController()
    : options_(TourOptions::read()), quality_(QualityControl::settingsEnvironment(), *this) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (ScenePlaylist::usesCatalog()) data::SceneCatalog::preload();
}

TourController::~TourController() = default;

// ---- Start-up and teardown --------------------------------------------------------------------

void TourController::attach(const std::shared_ptr<platform::View>& view) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (!view) return;
    const auto device = view->device() ? view->device() : settings::processDevice();
    if (!device || !device->supportsFamily(7)) {
        showUnsupported(settings::unsupportedGPUText);
        return;
    }

    // The renderer stays null while its background build runs, so a second attach in that time
    // does not rebind. It stores its view and reaches buildRenderer, which returns early, and the
    // finished build then picks up the stored view.
    if (renderer_) {
        rebind(view);
        return;
    }
    attachment_.setView(view);
    buildRenderer(view);
}

void TourController::rebind(const std::shared_ptr<platform::View>& view) {
    // A repeated attach: the same view with frames running needs nothing; another view (or the same
    // after a detach) takes over the renderer.
    if (attachment_.view() == view && loop_.running()) return;
    attachment_.setView(view);
    // The view takes the renderer's device, not the reverse, because the pipelines and resources
    // already built belong to that device.
    Renderer::configure(*view, renderer_->device());
    view->setDelegate(renderer_);
    view->setPresentsWithTransaction(settings::reads().integer("labelSync", 1) != 0);
    applyRenderScale(*view);
    startFrames(*view);
}

void TourController::buildRenderer(const std::shared_ptr<platform::View>& view) {
    // A renderer being built for this host is attached to its latest view.
    if (attachment_.building()) return;
    attachment_.markStart(data::LaunchClock::secondsSinceStart());
    // The main-thread meter starts with the first view the tour draws into (the labels' host).
    tour::MainThreadMeter::startIfEnabled([](std::string_view key) { return settings::reads().flag(key); });
    // Under a virtual clock the run loop would move the time on while it waits for a background build.
    if (platform::VirtualClock::isInstalled()) {
        attachRenderer(view, Renderer::make(*view));
        return;
    }
    // The construction compiles shaders for seconds: off the main thread, which meanwhile still
    // answers the host and a termination signal.
    const std::uint64_t generation = attachment_.startBuilding();
    // The closure reads the view afresh instead of using the one the build began with, as another
    // attach may have replaced it. After a detach there is no view and the renderer is dropped;
    // renderer_ stays null, so a later attach goes through buildRenderer again.
    Renderer::makeInBackground(
        view, platform::weakly(weak_from_this(), [generation](TourController& self, std::shared_ptr<Renderer> renderer) {
            const bool wanted = self.attachment_.built(generation);
            const auto current = self.attachment_.view();
            // After a teardown the renderer goes with this closure.
            if (wanted && current) self.attachRenderer(current, std::move(renderer));
        }));
}

// The order matters: the renderer gets its options first, since startFirstWorld reads the pinned
// flags they yield, and the world or its cover is in place before startFrames lets the first tick
// run.
void TourController::attachRenderer(const std::shared_ptr<platform::View>& view, std::shared_ptr<Renderer> renderer) {
    renderer_ = std::move(renderer);
    if (!renderer_) {
        showUnsupported(settings::rendererUnavailableText);
        return;
    }
    setUpRenderer(*view);
    stage_.navigator().playlist().updateSelection();
    startFirstWorld();
    observePerfOptions();
    if (render::HitchLog::enabled()) render::HitchLog::start();
    if (settings::reads().flag("openSettings") || settings::reads().flag("openCredits")) setShowSettings(true);
    startFrames(*view);
    ScriptedEvents::scheduleHostTest(weak_from_this(), view);
    // Marking the reveal, starting the music and scheduling the automatic switch happen here only
    // without a cover. With one, revealTour does them once the picture is ready.
    if (!cover_.covers()) LaunchCover::markRevealed();
    platform::Log::system(platform::stringf("music available: %s", music.hasTracks() ? "yes" : "no"));
    if (!cover_.covers()) {
        if (options_.musicEnabled) music.play();
        ScriptedEvents::scheduleAutoSwitch(weak_from_this());
    }
}

void TourController::setUpRenderer(platform::View& view) {
    // A renderer built in the background for an earlier view of this host.
    if (view.device() != renderer_->device()) Renderer::configure(view, renderer_->device());
    renderer_->setTourOptions({options_.surfaceDetail, settings::reads().flag("wireframe")});
    // The pins are copied back after the options are set. startFirstWorld uses the detail pin to
    // leave a fixed tier alone, and qualitySituation passes both on to the quality control.
    options_.detailTierPinned = renderer_->detailTierPinned();
    options_.groundLevelsPinned = renderer_->groundLevelsPinned();
    stage_.frames().pinEruptions(renderer_->pinnedEruptionTime());
    renderer_->setLandersShown(options_.landers != 0);
    view.setDelegate(renderer_);
    // The renderer is owned by this controller, so a strong pointer in either closure would form a
    // cycle that keeps both alive until a teardown. If the renderer outlives the controller,
    // labels are skipped and frames get the neutral input.
    renderer_->setLabelListener([weak = weak_from_this()](const render::FrameInput& input,
                                                          const std::vector<overlay::LabelProbe::Projected>& p) {
        if (const auto self = weak.lock()) self->labelsFrame(input, p);
    });
    renderer_->setFrameSource([weak = weak_from_this()] {
        const auto self = weak.lock();
        return self ? self->frameInput() : neutralFrameInput();
    });
    applyRenderScale(view);
    view.setPresentsWithTransaction(settings::reads().integer("labelSync", 1) != 0);
    platform::Log::system(platform::stringf("LAUNCH renderer ready at %.2f s",
                                            data::LaunchClock::secondsSinceStart()));
}

// Without a cover the world is loaded within this call and the launch log starts at once. With
// one, only the preparation starts here; coverTick installs the result later and the log starts
// then.
void TourController::startFirstWorld() {
    if (!settings::launchCoverEnabled()) {
        stage_.navigator().loadWorldOrNext(stage_.navigator().initialWorld(), false);
        launchLog_.start(platform::mediaTime());
        return;
    }
    stage_.prepareFirstWorld();
    // Caps the detail tier at 1 for the launch: tier 2 becomes 1, while 0 stays 0. A pinned tier,
    // surface detail switched off or a coverTier setting of 2 skips the cap; an unset coverTier
    // reads as 1 and applies it.
    if (options_.surfaceDetail != 0 && !options_.detailTierPinned && settings::reads().integer("coverTier", 1) != 2) {
        QualityControl::change(renderer_.get(),
                               [](render::QualityLevel& level) { level.detailTier = std::min(level.detailTier, 1); });
    }
    // Comes after the cap so that its 0 is the final value on a low-end device, whatever the
    // surface detail option says.
    if (settings::lowEnd() && !options_.detailTierPinned)
        QualityControl::change(renderer_.get(), [](render::QualityLevel& level) { level.detailTier = 0; });
    cover_.startLoading();
    if (const auto cover = cover_.display()) cover->showWordmark();
    if (options_.musicEnabled) music.startSilently();
}

// A world missing from the catalogue still becomes the music's world, with an empty group.
void TourController::setMusicWorld(const std::string& id) {
    const auto body = catalog().body(id);
    music.setWorld(id, body ? body->group : "");
}

void TourController::showUnsupported(const std::string& message) {
    overlay_.texts.statusText = message;
    platform::Log::system(message);
    overlay_.switches.visible = true;
    // The cover's display is looked up when the queued block runs, so one that the host sets
    // between this call and then is revealed too.
    platform::DispatchQueue::main().async(platform::weakly(weak_from_this(), [](TourController& self) {
        if (const auto cover = self.cover_.display()) cover->reveal(0.5);
    }));
}

void TourController::teardown() {
    NIMBREL_ASSERT_MAIN_THREAD();
    // Ending the attachment comes first, so that a renderer still being built is unwanted when it
    // arrives and cannot restart the tour.
    attachment_.end();
    stage_.navigator().playlist().returnUnseenDeckScene();
    // Must run while renderer_ is still set, because detach recognizes its own delegate on the
    // view by comparing with it.
    detach();
    quality_.stopObserving();
    stage_.preparation().drop();
    // The world goes before the renderer that draws it.
    if (renderer_) renderer_->setPlanet(nullptr);
    renderer_.reset();
    stage_.clear();
    overlay_.labels().forgetSpacePlan();
    cover_.stop();
    meter_.forgetLastTick();
    host_.releaseAll();
    // The last frame's labels and what the layout remembered go with the world they were placed on.
    overlay_.labels().reset();
    platform::Log::system("teardown (renderer released)");
}

void TourController::detach() {
    NIMBREL_ASSERT_MAIN_THREAD();
    loop_.stop();
    host_.letGoOfView();
    if (const auto view = attachment_.view()) {
        // The delegate is cleared only if it is still this renderer; a view that something else
        // has taken over keeps its new one.
        if (renderer_ && view->delegate() == renderer_) view->setDelegate({});
        view->releaseDrawables();
    }
    attachment_.forgetView();
    // The hold records that the music stopped because of the frames, which lets updateFrames
    // resume it after a later attach. Music already held is not paused a second time.
    if (options_.musicEnabled && !loop_.musicHeld()) {
        music.pause();
        loop_.holdMusic();
    }
}

// ---- Frames -------------------------------------------------------------------------------------

void TourController::startFrames(platform::View& view) {
    // A link from an earlier start is invalidated first, otherwise two links would tick the same
    // controller and the site clock would advance twice per frame.
    if (loop_.link()) loop_.link()->invalidate();
    auto link = view.makeDisplayLink(platform::weakly(weak_from_this(), [](TourController& self, platform::DisplayLink& l) {
        self.tick(l);
    }));
    // These two lines turn off the view's own drawing, so frames come from the display link's tick
    // alone.
    view.setEnableSetNeedsDisplay(false);
    view.setPaused(true);
    host_.observe(view, weak_from_this(), options_.pausesWhenHidden);
    link->setPreferredFrameRateRange({30, 60, 60});
    link->add(platform::RunLoop::main());
    // The loop must be running before applyFrameRate, which returns early otherwise. The last
    // updateFrames then applies holds that already exist, so a view that starts out held does not
    // play.
    loop_.start(std::move(link));
    applyFrameRate();
    meter_.forgetLastTick();
    quality_.restartPacing();
    updateFrames();
}

// Turns the set of hold reasons into one held or running state and acts only when that state
// flips. With two reasons present, releasing one leaves the set non-empty, so nothing happens
// until the second goes.
void TourController::updateFrames() {
    const auto changed = loop_.hold(!host_.holds().empty());
    if (!changed) return;
    const bool held = *changed;
    updateDisplayAwake();
    if (held) {
        if (options_.musicEnabled) {
            music.pause();
            loop_.holdMusic();
        }
    } else {
        const double now = platform::mediaTime();
        // Without this the first tick after a hold would see the whole pause as one long frame.
        // The quality control also gets a second of rest before it judges frames again.
        meter_.forgetLastTick();
        quality_.hold(now + 1);
        meter_.startWindow(now);
        // releaseMusic comes first in the condition so that the held mark is cleared even when
        // nothing plays. Under the cover the music stays silent until revealTour fades it in.
        if (loop_.releaseMusic() && options_.musicEnabled && !cover_.covers()) music.play();
    }
    std::string reasons;
    for (const auto& reason : host_.holds()) reasons += (reasons.empty() ? "" : ", ") + reason;
    platform::Log::system(platform::stringf("frames %s%s", held ? "held: " : "running", reasons.c_str()));
}

void TourController::applyFrameRate() {
    if (!loop_.running()) return;
    const bool fr30 = FrameLoop::wants30();
    loop_.setRate(fr30, attachment_.view().get());
    // The period counts display refreshes at 60 Hz: one refresh per frame gives about 16.7 ms, two
    // give about 33.3 ms. The intervals collected so far are reset below because they were
    // measured against the old period.
    quality_.setFramePeriod(render::FrameRate::refreshesPerFrame() / 60.0);
    meter_.resetIntervals();
    if (renderer_) renderer_->resetReadyIntervals();
    FrameLoop::logRate(fr30);
}

void TourController::applyRenderScale(platform::View& view) {
    const render::ScreenPixels screen = render::ScreenPixels::of(view);
    const render::RenderScaleRequest request = quality_.scaleRequest(options_.renderScale);
    // The line shows the scale the frames get, not the setting: an automatic setting is 0.
    platform::Log::system(platform::stringf("screen native {%.0f, %.0f} scale %.1f -> render scale %.2f (floor %.2f)",
                                            screen.size.width, screen.size.height, screen.backing,
                                            request.inEffect(screen.floor), screen.floor));
    // The renderer owns the scale in effect; without one the view is sized all the same.
    if (renderer_)
        renderer_->applyRenderScale(view, request);
    else
        render::sizeFrames(view, request, nullptr);
}

render::FrameInput TourController::frameInput() {
    // Before there is a renderer the size only supplies a 16:9 aspect ratio, not real pixels.
    const platform::Size size = renderer_ ? renderer_->frameStatistics().drawableSize : platform::Size{16, 9};
    return stage_.frameInput(size);
}

double TourController::framePeriod() const { return render::FrameRate::refreshesPerFrame() / 60.0; }

void TourController::tick(platform::DisplayLink& link) {
    const double t0 = platform::mediaTime();
    const double ts = link.timestamp();
    const double gap = meter_.gapTo(ts);
    quality_.presented(ts);
    // The site clock moves at most 0.1 s per tick, while measurements keep the true gap. After a
    // 0.4 s stall the camera goes on by 0.1 s instead of jumping, yet the quality control and the
    // logs still see 0.4 s.
    const double dt = std::min(gap, 0.1);
    const bool lowEnd = settings::lowEnd();
    meter_.countTick(ts, gap, dt, lowEnd);
    render::HitchLog::sampleVM();
    // A hitch is a gap above one and a half frame periods: over 25 ms at 60 frames per second,
    // over 50 ms at 30. It is reported before the steps below run, so it names the site and time
    // that were on screen during the gap.
    if (render::HitchLog::enabled() && gap > 1.5 * framePeriod() && !cover_.covers()) {
        if (const auto* site = currentSite()) {
            const auto size = renderer_ ? renderer_->frameStatistics().drawableSize : platform::Size{};
            render::HitchLog::report(site->id, stage_.world().siteTime(), gap,
                                     platform::stringf("res=%dx%d", int(size.width), int(size.height)));
        }
    }
    tickSteps(ts, gap, dt, lowEnd);
    // The time covers the steps but not the drawing, which follows even when tickSteps ended
    // early.
    const double spent = platform::mediaTime() - t0;
    meter_.addTickTime(spent);
    render::HitchLog::wakeTick += spent;
    drawFrame(link);
}

void TourController::tickSteps(double ts, double gap, double dt, bool lowEnd) {
    if (cover_.covers()) {
        coverTick(ts, gap);
        // The phase is read again after coverTick, which may just have installed the world. In
        // that case the cover is warming and this same tick goes on to step the new site.
        if (cover_.phase() == CoverPhase::loading) return;
    }
    const double now = platform::mediaTime();
    // A scene change carried out here ends the tick's steps, so the new scene gets its first clock
    // step on the next tick.
    if (stage_.transition().applyPending(now)) return;
    // A new site shows once its craft are read and their pipelines built, as the launch cover waits for
    // them, and once its first frames, which may compile pipelines for seconds, are behind it with the
    // one whose eye took the site's light.
    stage_.transition().stepFades(stage_.frames().framesSourced(), now, [this, now] {
        // Without a renderer there is nothing to wait for, so the fade is not held back.
        return !renderer_ || (renderer_->siteSettled() && renderer_->siteFramesBehind(now));
    });
    const data::Tour::Site* site = currentSite();
    if (!site) return;
    stage_.frames().tickClock(*site, stage_.world().siteTime(), dt, overlay_.switches.labels);
    if (launchLog_.running()) {
        launchLog_.tick(ts, gap, framePeriod(), cover_.covers(),
                        [this] { return LaunchWindowLog::Frame::of(renderer_.get()); });
    }
    // When the site has ended, the next scene has already started and `site` refers to the one
    // left behind. Returning keeps the quality and PERF steps from counting this frame for it.
    if (!isPaused && tickSiteClock(*site, dt, now)) return;
    if (lowEnd && !cover_.covers()) quality_.siteLevelTick(renderer_.get(), stage_.world().siteTime());
    if (overlay_.cadenceTick(lowEnd, render::FrameRate::refreshesPerFrame())) {
        const auto pose = stage_.frames().pose(stage_.world().siteTime());
        overlay_.refreshStatus(renderer_.get(), pose, options_.surfaceDetail != 0);
    }
    tickQuality(*site, ts, gap, lowEnd);
}

bool TourController::tickSiteClock(const data::Tour::Site& site, double dt, double now) {
    // While the cover warms, the real time step is replaced by the cover's own, which sweeps the
    // clock through the site so that its views are drawn before the reveal.
    if (cover_.phase() == CoverPhase::warming) dt = cover_.sweepStep(dt, stage_.world().siteTime(), &site);
    stage_.world().advanceSiteTime(dt);
    return stage_.transition().siteClock(site, stage_.world().siteTime(), now);
}

void TourController::tickQuality(const data::Tour::Site& site, double ts, double gap, bool lowEnd) {
    const std::optional<double> gpuSeconds =
        renderer_ ? std::optional(renderer_->frameStatistics().gpuSeconds) : std::nullopt;
    quality_.frameSeconds(gpuSeconds, gap, lowEnd);
    if (quality_.windowDue(ts, lowEnd)) quality_.adapt(ts, cover_.eager(ts));
    meter_.countFrame(ts, gpuSeconds);
    // Nothing is printed under the cover, and revealTour starts a fresh window, so the first PERF
    // line does not average in warm-up frames.
    if (meter_.windowFull(ts) && !cover_.covers()) meter_.printPerfLine(ts, site.id, stage_.world().siteTime(), renderer_.get());
}

void TourController::drawFrame(platform::DisplayLink& link) {
    // Frames without a label step (no world yet) still show the overlay's texts from the next frame.
    if (loop_.draw(link, attachment_.view().get(), renderer_.get())) overlay_.refreshView();
}

// ---- The launch cover ---------------------------------------------------------------------------

void TourController::coverTick(double now, double gap) {
    if (cover_.phase() == CoverPhase::loading) {
        if (stage_.preparation().done()) installFirstWorld(now);
        return;
    }
    // The cover calls for the readiness itself and returns a reason once it decides to open; no
    // reason means the warming goes on.
    const auto reason = cover_.warmingTick(now, gap, framePeriod(), [&] {
        LaunchCover::Readiness ready;
        ready.warm = !renderer_ || renderer_->pipelinesWarm();
        ready.settled = quality_.settled(now, settings::quickReveal());
        // A paused clock never reaches the sweep's target, so a pause counts as swept and cannot
        // keep the cover closed on that account. The margin absorbs rounding: a target of 8 s is
        // met from 7.99 s on.
        ready.swept = isPaused || stage_.world().siteTime() >= cover_.sweepTarget(currentSite()) - 0.01;
        return ready;
    });
    if (reason) revealTour(now, *reason);
}

void TourController::installFirstWorld(double now) {
    const double t0 = platform::mediaTime();
    const std::string id = stage_.installPreparedWorld();
    if (renderer_) renderer_->prewarmModels();
    platform::Log::system(platform::stringf("LAUNCH planet %s ready at %.2f s (main-thread take %.0f ms)",
                                            id.c_str(), data::LaunchClock::secondsSinceStart(),
                                            (platform::mediaTime() - t0) * 1000));
    // Warming starts only after the install, because it needs the new site's time as the point
    // from which the sweep sets out.
    cover_.startWarming(stage_.world().siteTime());
    launchLog_.start(now);
}

void TourController::revealTour(double now, const std::string& why) {
    const LaunchCover::Reveal shown = cover_.reveal(now, stage_.world().siteTime());
    // The sweep has moved the clock, so the tour starts from the time the cover chooses. The frame
    // history and label layout are dropped right after, as they describe views from the sweep that
    // do not lead up to this one.
    stage_.world().setSiteTime(shown.siteTime);
    if (renderer_) renderer_->forgetFrameHistory();
    overlay_.labels().forgetLayout();
    LaunchCover::markRevealed();
    if (settings::lowEnd()) quality_.hold(now + 1);
    if (const auto cover = cover_.display()) cover->reveal(settings::coverRevealSeconds());
    overlay_.switches.visible = true;
    if (options_.musicEnabled) music.fadeIn();
    LaunchCover::logReveal(why, shown, renderer_.get(), attachment_.startedAt());
    meter_.startWindow(now);
    // The result is discarded; the call is made for its effect on the running average, so that
    // encoding done under the cover stays out of the window just started.
    if (renderer_) renderer_->takeCPUEncodeAverage();
    ScriptedEvents::scheduleAutoSwitch(weak_from_this());
    ScriptedEvents::scheduleAutoSettings(weak_from_this());
}

// ---- Quality ------------------------------------------------------------------------------------

double TourController::scaleInEffect() const {
    return renderer_ ? renderer_->qualityLevel().renderScale : quality_.autoScale();
}

// Gathers a snapshot for one decision. The target and the site are borrowed pointers, so it must
// not be kept beyond a teardown or a change of world.
QualityControl::Situation TourController::qualitySituation() {
    QualityControl::Situation s;
    s.target = renderer_.get();
    const auto view = attachment_.view();
    s.hasView = view != nullptr;
    s.renderScale = options_.renderScale;
    s.detailTierPinned = options_.detailTierPinned;
    s.groundLevelsPinned = options_.groundLevelsPinned;
    s.enhanced = options_.surfaceDetail != 0;
    s.site = currentSite();
    // The world's id is part of the key so that equal site ids in two worlds stay apart: world "a"
    // with site "b" gives "a/b". Without a site the key stays empty.
    if (s.site) s.siteKey = stage_.world().planetId() + "/" + s.site->id;
    s.siteTime = stage_.world().siteTime();
    // A world without a manifest counts as having terrain; only a manifest that says giant rules
    // it out.
    s.terrain = !stage_.world().manifest() || !stage_.world().manifest()->isGiant();
    s.paused = isPaused;
    s.covered = cover_.covers();
    return s;
}

// Looks along the camera path from the current site time without moving the clock; a dt of 2 gives
// the altitude two seconds ahead.
double TourController::altitudeAt(double dt) const { return stage_.frames().pose(stage_.world().siteTime() + dt).altitude; }

void TourController::applyAutoScale() {
    // With no view attached nothing is sized now; the next attach applies the scale in effect by
    // then.
    if (const auto view = attachment_.view()) applyRenderScale(*view);
}

void TourController::restartWarming() {
    if (const auto from = cover_.restartWarming()) stage_.world().setSiteTime(*from);
}

int TourController::takeLateFrames() { return renderer_->takeLateControl(); }

// Called once per renderer and not on a rebind, because detach leaves the observation running and
// only teardown stops it.
void TourController::observePerfOptions() {
    quality_.observePerfOptions(platform::weakly(weak_from_this(), [](TourController& self, std::optional<render::PerfOption> option) {
        self.quality_.perfOptionChanged(option);
    }));
}

// ---- The overlay --------------------------------------------------------------------------------

overlay::OverlayModel TourController::overlayModel() const {
    return overlay_.model(isPaused, stage_.transition().opacity(), renderer_.get());
}

void TourController::labelsFrame(const render::FrameInput& input,
                                 const std::vector<overlay::LabelProbe::Projected>& projections) {
    TourLabels::Frame frame;
    frame.site = currentSite();
    frame.siteTime = stage_.world().siteTime();
    frame.spaceScene = &stage_.frames().spaceScene();
    frame.lowEnd = settings::lowEnd();
    // The model is built only if the overlay asks for it. The closure holds a bare `this` and the
    // frame a pointer to the space scene, so neither may be kept after the call.
    frame.model = [this] { return overlayModel(); };
    overlay_.labelsFrame(input, projections, frame, platform::mediaTime());
}

void TourController::setShowSettings(bool show) {
    // The quality control rests for 1.5 s when the overlay reports a change, so that frames
    // disturbed by the panel do not lower the level.
    if (overlay_.setShowSettings(show)) quality_.hold(platform::mediaTime() + 1.5);
    updateDisplayAwake();
}

// ---- The host -----------------------------------------------------------------------------------

void TourController::updateDisplayAwake() {
    // This program has no application that could be in front: a tour that plays counts as watched
    // while its view can be seen, which the held frames already tell.
    host_.updateDisplayAwake(loop_.running() && !isPaused && !overlay_.showSettings());
}

void TourController::hostViewResizing(bool active, platform::View* /*view*/) {
    quality_.suspend(active, platform::mediaTime());
}

void TourController::powerStateChanged() {
    // One refresh per frame gives 60, which is not below 45; two give 30, which is. If that
    // already matches the low power mode, the pacing is left undisturbed.
    const bool at30 = 60 / render::FrameRate::refreshesPerFrame() < 45;
    if (at30 == platform::ProcessInfo::lowPowerMode()) return;
    // The new frame period must reach the quality control before it restarts, or it would judge
    // the first frames against the old one.
    applyFrameRate();
    quality_.restartForPower(platform::mediaTime());
}

// The host's hold is one named reason among others, so releasing it resumes frames only if no
// other reason remains.
void TourController::hostHoldsFrames(bool held) {
    if (held)
        host_.hold("host");
    else
        host_.release("host");
    updateFrames();
}

} // namespace tour
