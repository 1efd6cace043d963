#include "tour/TourController.hpp"

#include "data/LaunchClock.hpp"
#include "data/decoders/SceneCatalog.hpp"
#include "overlay/LabelFrameDriver.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/Weakly.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/view/DisplayLink.hpp"
#include "platform/view/View.hpp"
#include "render/DeviceClass.hpp"
#include "render/FrameRate.hpp"
#include "render/HitchLog.hpp"
#include "tour/MainThreadMeter.hpp"
#include "render/Settings.hpp"
#include "renderer/Renderer.hpp"
#include "tour/TourSettings.hpp"

#include <limits>

namespace tour {

using render::Renderer;

namespace {

render::AdaptiveQuality::Environment qualityEnvironment() {
    render::AdaptiveQuality::Environment environment;
    environment.tunables = render::AdaptiveQuality::Tunables::read(
        render::DeviceClass::lowEnd(), {render::doubleSetting, render::intSetting});
    environment.optionsStart = [] { return render::doubleSetting("optionsStart"); };
    return environment;
}

/// The renderer's debug bits from the debug settings. `debugAblate` holds 32 bits; a value outside
/// them means nothing and is left out.
std::uint32_t debugFlagsSetting() {
    std::uint32_t flags = 0;
    if (render::boolSetting("debugLevels")) flags |= 1;
    if (render::boolSetting("debugSky")) flags |= 2;
    if (render::boolSetting("debugDetail")) flags |= 16;
    const std::int64_t ablate = render::intSetting("debugAblate", 0);
    if (ablate >= 0 && ablate <= std::int64_t(std::numeric_limits<std::uint32_t>::max())) {
        flags |= static_cast<std::uint32_t>(ablate);
    } else {
        platform::Log::system(platform::stringf("debugAblate %lld is outside 0 to 4294967295: ignored",
                                                static_cast<long long>(ablate)));
    }
    return flags;
}

} // namespace

TourController::TourController()
    : options_(TourOptions::read()), ladder_(qualityEnvironment()),
      flow_(options_.planetChoice) {
    NIMBREL_ASSERT_MAIN_THREAD();
    overlayVisible = !settings::launchCoverEnabled();
    labelsEnabled = settings::boolOption("labelsEnabled", true);
    descriptionsEnabled = settings::boolOption("descriptionsEnabled", true);
    showStats = render::boolSetting("showStats");
    if (usesSceneCatalog()) data::SceneCatalog::preload();
    if (render::DeviceClass::lowEnd()) {
        ladder_.autoScale = render::FrameRate::refreshesPerFrame() >= 2 ? ladder_.quality.tunables().fr30Start : 0.5;
    }
}

TourController::~TourController() = default;

const data::Tour::Site* TourController::currentSite() const {
    if (!tour_ || tour_->sites.empty()) return nullptr;
    return &tour_->sites[static_cast<std::size_t>(siteIndex_) % tour_->sites.size()];
}

void TourController::announceChange() {
    if (objectWillChange) objectWillChange();
}

void TourController::setShowSettings(bool show) {
    if (show != showSettings_) {
        ladder_.holdUntil = std::max(ladder_.holdUntil, platform::mediaTime() + 1.5);
        ladder_.pacer.reset();
    }
    showSettings_ = show;
    updateDisplayAwake();
}

void TourController::changeQuality(const std::function<void(render::QualityLevel&)>& change) {
    if (!renderer_) return;
    render::QualityLevel level = renderer_->qualityLevel();
    change(level);
    renderer_->applyQualityLevel(level);
}

void TourController::attach(const std::shared_ptr<platform::View>& view) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (!view) return;
    const auto device = view->device() ? view->device() : render::DeviceClass::device();
    if (!device || !device->supportsFamily(7)) {
        showUnsupported(settings::unsupportedGPUText);
        return;
    }

    const bool labelSync = render::intSetting("labelSync", 1) != 0;
    if (renderer_) {
        // A repeated attach: the same view with frames running needs nothing; another view (or the
        // same after a detach) takes over the renderer.
        if (view_.lock() == view && displayLink_) return;
        view_ = view;
        Renderer::configure(*view, renderer_->device);
        view->setDelegate(renderer_);
        view->setPresentsWithTransaction(labelSync);
        applyRenderScale(*view);
        startFrames(*view);
        return;
    }

    view_ = view;
    // A renderer being built for this host is attached to its latest view.
    if (buildingFor_ == hostGeneration_) return;
    attachStart_ = platform::mediaTime();
    // The main-thread meter starts with the first view the tour draws into (the labels' host).
    tour::MainThreadMeter::startIfEnabled(render::boolSetting);
    // Under a virtual clock the run loop would move the time on while it waits for a background build.
    if (platform::VirtualClock::isInstalled()) {
        attachRenderer(view, Renderer::make(*view));
        return;
    }
    // The construction compiles shaders for seconds: off the main thread, which meanwhile still
    // answers the host and a termination signal.
    buildingFor_ = hostGeneration_;
    Renderer::makeInBackground(
        view, platform::weakly(weak_from_this(), [generation = hostGeneration_](TourController& self,
                                                                                  std::shared_ptr<Renderer> renderer) {
            if (self.buildingFor_ == generation) self.buildingFor_.reset();
            const auto current = self.view_.lock();
            // After a teardown the renderer goes with this closure.
            if (generation == self.hostGeneration_ && current) self.attachRenderer(current, std::move(renderer));
        }));
}

void TourController::attachRenderer(const std::shared_ptr<platform::View>& view, std::shared_ptr<Renderer> renderer) {
    const bool labelSync = render::intSetting("labelSync", 1) != 0;
    renderer_ = std::move(renderer);
    if (!renderer_) {
        showUnsupported(settings::rendererUnavailableText);
        return;
    }
    // A renderer built in the background for an earlier view of this host.
    if (view->device() != renderer_->device) Renderer::configure(*view, renderer_->device);
    renderer_->setTourOptions({debugFlagsSetting(), options_.surfaceDetail, render::boolSetting("wireframe")});
    renderer_->setLandersShown(options_.landers != 0);
    view->setDelegate(renderer_);
    installLabelStep();
    renderer_->setFrameSource([weak = weak_from_this()] {
        const auto self = weak.lock();
        return self ? self->frameInput() : neutralFrameInput();
    });
    applyRenderScale(*view);
    view->setPresentsWithTransaction(labelSync);
    platform::Log::system(platform::stringf("LAUNCH renderer ready at %.2f s",
                                            data::LaunchClock::secondsSinceStart()));

    updateSceneSelection();
    const std::string id = initialPlanetId();
    if (settings::launchCoverEnabled()) {
        const auto body = catalog().body(id);
        music.setWorld(id, body ? body->group : "");
        const auto startSite = render::textSetting("startSite");
        preparePlanet(id, startSite ? startSite : route_.launchSite());
        if (options_.surfaceDetail != 0 && !options_.detailTierPinned && render::intSetting("coverTier", 1) != 2) {
            changeQuality([](render::QualityLevel& level) { level.detailTier = std::min(level.detailTier, 1); });
        }
        if (render::DeviceClass::lowEnd() && !options_.detailTierPinned)
            changeQuality([](render::QualityLevel& level) { level.detailTier = 0; });
        cover_.startLoading();
        if (const auto cover = coverView.lock()) cover->showWordmark();
        if (options_.musicEnabled) music.startSilently();
    } else {
        loadPlanetOrNext(id, false);
        launchLog_.start(platform::mediaTime());
    }
    observePerfOptions();
    if (render::HitchLog::enabled()) render::HitchLog::start();
    if (render::boolSetting("openSettings") || render::boolSetting("openCredits")) setShowSettings(true);
    startFrames(*view);
    scheduleHostTest(*view);
    if (!cover_.covers()) markRevealed();
    platform::Log::system(platform::stringf("music available: %s", music.hasTracks() ? "yes" : "no"));
    if (!cover_.covers()) {
        if (options_.musicEnabled) music.play();
        scheduleAutoSwitch();
    }
}

render::FrameInput TourController::neutralFrameInput() {
    render::FrameInput input;
    input.camera.lonDeg = 0;
    input.camera.latDeg = 0;
    input.camera.altitude = 400000;
    input.camera.headingDeg = 0;
    input.camera.pitchDeg = -20;
    input.camera.rollDeg = 0;
    input.camera.fovYDeg = 50;
    input.sunDirection = {1.0, 0.0, 0.0};
    input.time = 0;
    input.exposure = 1;
    return input;
}

void TourController::showUnsupported(const std::string& message) {
    texts.statusText = message;
    platform::Log::system(message);
    overlayVisible = true;
    platform::DispatchQueue::main().async(platform::weakly(weak_from_this(), [](TourController& self) {
        if (const auto cover = self.coverView.lock()) cover->reveal(0.5);
    }));
}

void TourController::teardown() {
    NIMBREL_ASSERT_MAIN_THREAD();
    ++hostGeneration_;
    flow_.returnUnseenDeckScene();
    detach();
    for (const auto token : perfObservers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    perfObservers_.clear();
    preparation_.drop();
    // The world goes before the renderer that draws it.
    if (renderer_) renderer_->setPlanet(nullptr);
    renderer_.reset();
    tour_.reset();
    manifest_.reset();
    frames_.forget();
    labels_.forgetSpacePlan();
    route_.clear();
    change_.clear();
    cover_.stop();
    fade_.stop();
    meter_.forgetLastTick();
    host_.releaseAll();
    // The last frame's labels and what the layout remembered go with the world they were placed on.
    labels_.reset();
    platform::Log::system("teardown (renderer released)");
}

void TourController::detach() {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (displayLink_) displayLink_->invalidate();
    displayLink_.reset();
    host_.stopObserving();
    host_.release("hidden");
    host_.release("asleep");
    host_.keepDisplayAwake(false);
    if (const auto view = view_.lock()) {
        if (renderer_ && view->delegate() == renderer_) view->setDelegate({});
        view->releaseDrawables();
    }
    view_.reset();
    framesStarted_ = false;
    if (options_.musicEnabled && !musicHeld_) {
        music.pause();
        musicHeld_ = true;
    }
}

} // namespace tour
