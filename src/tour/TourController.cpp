#include "tour/TourController.hpp"

#include "data/LaunchClock.hpp"
#include "data/decoders/SceneCatalog.hpp"
#include "overlay/LabelFrameDriver.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/Weakly.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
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

#include <algorithm>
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
    : options_(TourOptions::read()), quality_(qualityEnvironment()),
      flow_(options_.planetChoice) {
    NIMBREL_ASSERT_MAIN_THREAD();
    overlaySwitches.visible = !settings::launchCoverEnabled();
    overlaySwitches.labels = settings::boolOption("labelsEnabled", true);
    overlaySwitches.descriptions = settings::boolOption("descriptionsEnabled", true);
    overlaySwitches.stats = render::boolSetting("showStats");
    if (usesSceneCatalog()) data::SceneCatalog::preload();
    if (render::DeviceClass::lowEnd()) {
        quality_.ladder.autoScale = render::FrameRate::refreshesPerFrame() >= 2 ? quality_.ladder.quality.tunables().fr30Start : 0.5;
    }
}

TourController::~TourController() = default;

const data::Tour::Site* TourController::currentSite() const {
    return world_.currentSite();
}

void TourController::announceChange() {
    if (objectWillChange) objectWillChange();
}

void TourController::setShowSettings(bool show) {
    if (show != showSettings_) {
        quality_.ladder.holdUntil = std::max(quality_.ladder.holdUntil, platform::mediaTime() + 1.5);
        quality_.ladder.pacer.reset();
    }
    showSettings_ = show;
    updateDisplayAwake();
}

void TourController::changeQuality(const std::function<void(render::QualityLevel&)>& change) {
    QualityControl::change(renderer_.get(), change);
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
        if (attachment_.view() == view && loop_.running()) return;
        attachment_.setView(view);
        Renderer::configure(*view, renderer_->device());
        view->setDelegate(renderer_);
        view->setPresentsWithTransaction(labelSync);
        applyRenderScale(*view);
        startFrames(*view);
        return;
    }

    attachment_.setView(view);
    // A renderer being built for this host is attached to its latest view.
    if (attachment_.building()) return;
    attachment_.markStart(platform::mediaTime());
    // The main-thread meter starts with the first view the tour draws into (the labels' host).
    tour::MainThreadMeter::startIfEnabled(render::boolSetting);
    // Under a virtual clock the run loop would move the time on while it waits for a background build.
    if (platform::VirtualClock::isInstalled()) {
        attachRenderer(view, Renderer::make(*view));
        return;
    }
    // The construction compiles shaders for seconds: off the main thread, which meanwhile still
    // answers the host and a termination signal.
    const std::uint64_t generation = attachment_.startBuilding();
    Renderer::makeInBackground(
        view, platform::weakly(weak_from_this(), [generation](TourController& self, std::shared_ptr<Renderer> renderer) {
            const bool wanted = self.attachment_.built(generation);
            const auto current = self.attachment_.view();
            // After a teardown the renderer goes with this closure.
            if (wanted && current) self.attachRenderer(current, std::move(renderer));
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
    if (view->device() != renderer_->device()) Renderer::configure(*view, renderer_->device());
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
    overlaySwitches.visible = true;
    platform::DispatchQueue::main().async(platform::weakly(weak_from_this(), [](TourController& self) {
        if (const auto cover = self.coverView.lock()) cover->reveal(0.5);
    }));
}

void TourController::teardown() {
    NIMBREL_ASSERT_MAIN_THREAD();
    attachment_.end();
    flow_.returnUnseenDeckScene();
    detach();
    quality_.stopObserving();
    preparation_.drop();
    // The world goes before the renderer that draws it.
    if (renderer_) renderer_->setPlanet(nullptr);
    renderer_.reset();
    world_.clear();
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
    loop_.stop();
    host_.stopObserving();
    host_.release("hidden");
    host_.release("asleep");
    host_.keepDisplayAwake(false);
    if (const auto view = attachment_.view()) {
        if (renderer_ && view->delegate() == renderer_) view->setDelegate({});
        view->releaseDrawables();
    }
    attachment_.forgetView();
    if (options_.musicEnabled && !loop_.musicHeld()) {
        music.pause();
        loop_.holdMusic();
    }
}

void TourController::requestChange(const PendingChange& change) {
    if (cover_.covers() || !world_.tour()) {
        if (const auto* steps = std::get_if<Steps>(&change)) {
            if (steps->count >= 1) {
                advanceSite();
            } else {
                retreatSite();
            }
        } else if (!loadPlanetOrNext(std::get<Planet>(change).id, false)) {
            startNextSiteOfWorld();
        }
        return;
    }
    fade_.cancelFadeIn();
    if (!change_.request(change)) return;
    const double now = platform::mediaTime();
    const double settle = std::max(2 * render::FrameRate::refreshesPerFrame() / 60.0, 0.1);
    change_.blackFrom(fade_.fadeOutForChange(now) + settle);
}

bool TourController::applyPendingChange() {
    const double now = platform::mediaTime();
    if (!change_.due(now) || !screenIsBlack(now)) return false;
    const int starts = world_.siteStarts();
    const auto step = change_.takeStep();
    if (const auto* planet = std::get_if<PendingSceneChange::Planet>(&step)) {
        if (!loadPlanetOrNext(planet->id, false)) startNextSiteOfWorld();
    } else {
        if (std::get<int>(step) > 0) advanceSite();
        if (std::get<int>(step) < 0) retreatSite();
        change_.endStep();
    }
    if (!change_.waiting() && world_.siteStarts() == starts) setFade(0, 1.5);
    return true;
}

void TourController::scheduleAutoSwitch() {
    const auto value = render::textSetting("autoSwitch");
    if (!value) return;
    for (const auto item : settings::listItems(*value)) {
        const char letter = item.back();
        const auto delay = settings::number(item.substr(0, item.size() - 1));
        if ((letter != 'n' && letter != 'p') || !delay) continue;
        platform::DispatchQueue::main().asyncAfter(
            *delay, platform::weakly(weak_from_this(), [letter](TourController& self) {
                platform::Log::system(platform::stringf("autoSwitch %c", letter));
                self.requestChange(Steps{letter == 'n' ? 1 : -1});
            }));
    }
}

void TourController::hostViewResizing(bool active, platform::View* /*view*/) {
    quality_.ladder.suspended = active;
    if (active) return;
    quality_.ladder.holdUntil = platform::mediaTime() + 1;
    quality_.ladder.pacer.reset();
}

void TourController::powerStateChanged() {
    const bool at30 = 60 / render::FrameRate::refreshesPerFrame() < 45;
    if (at30 == platform::ProcessInfo::lowPowerMode()) return;
    applyFrameRate();
    quality_.ladder.quality.resetSite();
    quality_.ladder.holdUntil = platform::mediaTime() + 1;
}

void TourController::updateDisplayAwake() {
    // This program has no application that could be in front: a tour that plays counts as watched
    // while its view can be seen, which the held frames already tell.
    const bool wanted = preventsDisplaySleep && loop_.running() && host_.holds().empty() && !isPaused && !showSettings_;
    host_.keepDisplayAwake(wanted);
}

void TourController::scheduleHostTest(platform::View& view) {
    if (HostWatch::hostTestScheduled()) return;
    const auto script = render::textSetting("hostTest");
    if (!script) return;
    HostWatch::markHostTestScheduled();
    const std::weak_ptr<platform::View> weakView = view.weak_from_this();
    for (const auto piece : settings::listItems(*script, false)) {
        const auto at = piece.find('@');
        if (at == std::string_view::npos || piece.find('@', at + 1) != std::string_view::npos) continue;
        const auto delay = settings::number(piece.substr(at + 1));
        if (!delay) continue;
        platform::DispatchQueue::main().asyncAfter(
            *delay, platform::weakly(weak_from_this(),
                                     [event = std::string(piece.substr(0, at)), weakView](TourController& self) {
                                         self.hostTestEvent(event, weakView);
                                     }));
    }
}

void TourController::hostTestEvent(const std::string& event, const std::weak_ptr<platform::View>& view) {
    const auto resident = platform::ProcessInfo::residentMemory();
    platform::Log::system(platform::stringf("hostTest %s (footprint %d MB)", event.c_str(),
                                            resident ? static_cast<int>(*resident >> 20) : -1));
    if (event == "pause") {
        host_.hold("host");
        updateFrames();
    } else if (event == "resume") {
        host_.release("host");
        updateFrames();
    } else if (event == "detach") {
        detach();
    } else if (event == "teardown") {
        teardown();
    } else if (event == "attach") {
        if (const auto shown = view.lock()) attach(shown);
    }
}

} // namespace tour
