/*
 * Answers the questions put to the tour by its quality control, its label overlay and the host
 * that shows it. Most answers are put together on the spot from the renderer, the world clock, the
 * cover and the attached view, with a fallback where the renderer or the view may be absent.
 * Changes flow the other way: a performance option, a power change or a settings toggle ends in a
 * new frame rate, a new render scale or a pause of the quality control. Callbacks handed to
 * longer-lived objects hold the controller weakly.
 */
#include "tour/TourController.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/Weakly.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/view/View.hpp"
#include "render/frame/FrameRate.hpp"
#include "renderer/Renderer.hpp"
#include "tour/ScriptedEvents.hpp"
#include "tour/TourSettings.hpp"

// What the tour controller answers its quality control, its overlay and its host.

namespace tour {

// ---- Quality ------------------------------------------------------------------------------------

void TourController::changeQuality(const std::function<void(render::QualityLevel&)>& change) {
    QualityControl::change(renderer_.get(), change);
}

// Without a renderer the caller gets default-constructed statistics, so it needs no null check of
// its own.
render::FrameStatistics TourController::frameStatistics() const {
    return renderer_ ? renderer_->frameStatistics() : render::FrameStatistics{};
}

// The renderer's own level comes first because it is what the frames are drawn with. Without a
// renderer the automatic scale of the quality control stands in, not the scale set in the options.
double TourController::scaleInEffect() const {
    return renderer_ ? renderer_->qualityLevel().renderScale : quality_.autoScale();
}

// Gathers a fresh picture of the tour on each call. The target is a plain pointer that owns
// nothing, so a situation must not be kept beyond the renderer's life.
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
    // The planet id is part of the key so that equal site ids on two planets stay apart: planet
    // "a" with site "b" gives "a/b". Without a site the key keeps its default.
    if (s.site) s.siteKey = world_.planetId() + "/" + s.site->id;
    s.siteTime = world_.siteTime();
    // A world whose manifest is not there yet counts as having terrain; only a manifest that says
    // giant turns this off.
    s.terrain = !world_.manifest() || !world_.manifest()->isGiant();
    s.paused = isPaused;
    s.covered = cover_.covers();
    return s;
}

// Looks dt ahead of the current site time on the camera path without moving the world clock.
double TourController::altitudeAt(double dt) const { return frames_.pose(world_.siteTime() + dt).altitude; }

void TourController::applyAutoScale() {
    if (const auto view = attachment_.view()) applyRenderScale(*view);
}

// The cover answers with the site time to go back to. An empty answer leaves the clock where it
// is.
void TourController::restartWarming() {
    if (const auto from = cover_.restartWarming()) world_.setSiteTime(*from);
}

int TourController::takeLateFrames() { return renderer_->takeLateControl(); }

void TourController::observePerfOptions() {
    quality_.observePerfOptions(platform::weakly(
        weak_from_this(), [](TourController& self, std::optional<render::PerfOption> option) { self.perfOptionChanged(option); }));
}

void TourController::perfOptionChanged(std::optional<render::PerfOption> option) {
    // An empty option is the signal that rebuilt pipelines are in use, so quality measured with
    // the old ones is dropped.
    if (!option) return resetForPerfOptions("pipelines swapped");
    switch (*option) {
    case render::PerfOption::screenMesh:
        resetForPerfOptions("screenMesh");
        break;
    case render::PerfOption::sharpUpscale:
        // The new scale goes to the view before the quality reset, so that the reset follows the
        // change in frame size.
        if (const auto view = attachment_.view()) applyRenderScale(*view);
        resetForPerfOptions("sharpUpscale");
        break;
    case render::PerfOption::frameRate30:
        applyFrameRate();
        resetForPerfOptions("frameRate30");
        break;
    default:
        // Options that change pipelines only are handled once the rebuilt pipelines are in.
        break;
    }
}

void TourController::resetForPerfOptions(const std::string& reason) {
    quality_.resetForPerfOptions(reason);
}

// ---- The overlay --------------------------------------------------------------------------------

void TourController::installLabelStep() {
    if (!renderer_) return;
    // The renderer keeps this listener, so it holds the controller weakly; a strong pointer would
    // form a cycle, as the controller holds the renderer.
    renderer_->setLabelListener([weak = weak_from_this()](const render::FrameInput& input,
                                                          const std::vector<overlay::LabelProbe::Projected>& p) {
        if (const auto self = weak.lock()) self->labelsFrame(input, p);
    });
}

overlay::OverlayModel TourController::overlayModel() const {
    return overlay_.model(isPaused, transition_.opacity(), renderer_.get());
}

void TourController::labelsFrame(const render::FrameInput& input,
                                 const std::vector<overlay::LabelProbe::Projected>& projections) {
    TourLabels::Frame frame;
    frame.site = currentSite();
    frame.siteTime = world_.siteTime();
    frame.spaceScene = &frames_.spaceScene();
    frame.lowEnd = settings::lowEnd();
    // Passed as a function, so the overlay model is built when the labels ask for it.
    frame.model = [this] { return overlayModel(); };
    overlay_.labelsFrame(input, projections, frame, platform::mediaTime());
}

void TourController::updateOverlay() {
    overlay_.refreshStatus(renderer_.get(), frames_.pose(world_.siteTime()), options_.surfaceDetail != 0);
}

void TourController::setShowSettings(bool show) {
    // When the overlay answers true, quality decisions rest for 1.5 s, so the panel's change does
    // not count as a trend in frame cost.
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
    // One refresh per frame gives 60 and so false; two give 30 and so true. The limit of 45 lies
    // between the two rates.
    const bool at30 = 60 / render::FrameRate::refreshesPerFrame() < 45;
    // The rate already fits the power mode, so a repeated notification does not restart the
    // quality control.
    if (at30 == platform::ProcessInfo::lowPowerMode()) return;
    applyFrameRate();
    quality_.restartForPower(platform::mediaTime());
}

void TourController::scheduleAutoSwitch() {
    ScriptedEvents::scheduleAutoSwitch(platform::weakly(weak_from_this(), [](TourController& self, char letter) {
        platform::Log::system(platform::stringf("autoSwitch %c", letter));
        // The letter n steps forward; any other letter steps back.
        self.requestChange(Steps{letter == 'n' ? 1 : -1});
    }));
}

void TourController::scheduleAutoSettings() {
    ScriptedEvents::scheduleAutoSettings(platform::weakly(weak_from_this(), [](TourController& self, bool open) {
        platform::Log::system(open ? "LAUNCH autoSettings open" : "LAUNCH autoSettings close");
        self.setShowSettings(open);
    }));
}

void TourController::scheduleHostTest(platform::View& view) {
    ScriptedEvents::scheduleHostTest(platform::weakly(
        weak_from_this(), [weakView = view.weak_from_this()](TourController& self, const std::string& event) {
            self.hostTestEvent(event, weakView);
        }));
}

void TourController::hostTestEvent(const std::string& event, const std::weak_ptr<platform::View>& view) {
    const auto resident = platform::ProcessInfo::residentMemory();
    // Shifting right by 20 turns bytes into whole megabytes: 209715200 becomes 200. A reading that
    // is not available is logged as -1.
    platform::Log::system(platform::stringf("hostTest %s (footprint %d MB)", event.c_str(),
                                            resident ? static_cast<int>(*resident >> 20) : -1));
    if (event == "pause") {
        // Holds go by name, so "resume" must release the same "host" that "pause" took. Other
        // holds stay, and updateFrames works out whether frames may run.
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
        // The script does not keep the view alive; if it is gone by now, the event does nothing
        // more.
        if (const auto shown = view.lock()) attach(shown);
    }
}

} // namespace tour
