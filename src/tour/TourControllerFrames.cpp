/*
 * Drives the tour's frames from a display link and keeps their rate and scale in step with the
 * settings. Starting the frames replaces the link, stops the view's own drawing and leaves each
 * draw to the tick. The host's named holds then decide through updateFrames whether the loop runs.
 * Pauses and changes of rate also clear the timing state, so that old intervals do not reach the
 * quality ladder. That ladder gets its view of the tour, and the functions to act on it, from
 * qualitySituation.
 */
#include "tour/TourController.hpp"

#include "data/LaunchClock.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/dispatch/Weakly.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/view/DisplayLink.hpp"
#include "platform/view/View.hpp"
#include "render/DeviceClass.hpp"
#include "render/FrameRate.hpp"
#include "render/HitchLog.hpp"
#include "render/PerfOptions.hpp"
#include "render/RenderScale.hpp"
#include "render/Settings.hpp"
#include "renderer/Renderer.hpp"
#include "tour/TourSettings.hpp"

#include <algorithm>
#include <cmath>

namespace tour {

using render::Renderer;

void TourController::startFrames(platform::View& view) {
    // The old link is stopped first; otherwise a second start would leave two links ticking the
    // same controller.
    if (loop_.link()) loop_.link()->invalidate();
    auto link = view.makeDisplayLink(platform::weakly(weak_from_this(), [](TourController& self, platform::DisplayLink& l) {
        self.tick(l);
    }));
    // The view must draw neither on invalidation nor on its own timer, as the display link's tick
    // sets the pace.
    view.setEnableSetNeedsDisplay(false);
    view.setPaused(true);
    host_.observe(view, weak_from_this(), options_.pausesWhenHidden);
    link->setPreferredFrameRateRange({30, 60, 60});
    link->add(platform::RunLoop::main());
    // The loop must own the link before applyFrameRate runs, because that method returns early
    // unless the loop is running and then sets the range on the loop's link.
    loop_.start(std::move(link));
    applyFrameRate();
    meter_.forgetLastTick();
    quality_.ladder.pacer.reset();
    updateFrames();
}

void TourController::updateFrames() {
    // The answer is empty when the held state stays the same: a second hold on top of a first does
    // not pause the music again or write a log line.
    const auto changed = loop_.hold(!host_.holds().empty());
    if (!changed) return;
    const bool held = *changed;
    updateDisplayAwake();
    if (held) {
        if (options_.musicEnabled) {
            music.pause();
            // The loop remembers that the music was paused by the hold, and the release below asks
            // for it.
            loop_.holdMusic();
        }
    } else {
        const double now = platform::mediaTime();
        // The time spent held is not a frame. Without this the first tick after it would show up
        // as one very long gap.
        meter_.forgetLastTick();
        quality_.ladder.pacer.reset();
        // Gives the first frames after the hold at least 1 s before quality is judged, without
        // shortening a longer wait.
        quality_.ladder.holdUntil = std::max(quality_.ladder.holdUntil, now + 1);
        meter_.startWindow(now);
        // Under the cover the music stays silent, as revealTour fades it in later.
        if (loop_.releaseMusic() && options_.musicEnabled && !cover_.covers()) music.play();
    }
    std::string reasons;
    for (const auto& reason : host_.holds()) reasons += (reasons.empty() ? "" : ", ") + reason;
    platform::Log::system(platform::stringf("frames %s%s", held ? "held: " : "running", reasons.c_str()));
}

void TourController::applyFrameRate() {
    if (!loop_.running()) return;
    // Any one of three conditions brings 30 fps: low power mode, a frameRate setting of 30, or the
    // performance option on a low-end device. The option alone does nothing on other devices.
    const bool fr30 = platform::ProcessInfo::lowPowerMode() || render::intSetting("frameRate", 60) == 30 ||
                      (render::DeviceClass::lowEnd() && render::PerfOptions::isOn(render::PerfOption::frameRate30));
    const int refreshes = fr30 ? 2 : 1;
    render::FrameRate::setRefreshesPerFrame(refreshes);
    // The pacer's period is in seconds: 2 / 60 is about 0.033 at 30 fps, and 1 / 60 about 0.017 at
    // 60 fps. It must match the refreshes set above, or frames on time would be judged late or
    // early.
    quality_.ladder.pacer.setPeriod(refreshes / 60.0);
    quality_.ladder.pacer.reset();
    loop_.link()->setPreferredFrameRateRange(fr30 ? platform::FrameRateRange{30, 30, 30}
                                                  : platform::FrameRateRange{30, 60, 60});
    if (const auto view = attachment_.view()) {
        // The view gets the new rate as well, but stays paused, so that it does not start drawing
        // beside the display link.
        view->setEnableSetNeedsDisplay(false);
        view->setPreferredFramesPerSecond(fr30 ? 30 : 60);
        view->setPaused(true);
    }
    // Intervals measured at the old rate would distort the averages at the new one.
    meter_.resetIntervals();
    if (renderer_) renderer_->resetReadyIntervals();
    std::string how = "MTKView timer";
    if (fr30) {
        how = render::FrameRate::presentAtArg()
                  ? platform::stringf("the tick draws, presented %d refreshes after it", render::FrameRate::presentSlot())
                  : "the tick draws";
    }
    platform::Log::system(platform::stringf("FRAMERATE %d fps (%s, t=%.1f s)", 60 / refreshes, how.c_str(),
                                            data::LaunchClock::secondsSinceStart()));
}

// Logs the scale in effect and hands the request on. The ladder turns the option's value into the
// request, so automatic and fixed scales take the same path.
void TourController::applyRenderScale(platform::View& view) {
    const render::ScreenPixels screen = render::ScreenPixels::of(view);
    const render::RenderScaleRequest request = quality_.ladder.scaleRequest(options_.renderScale);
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

// Falls back to the ladder's automatic scale while there is no renderer.
double TourController::renderScaleInEffect() const {
    return renderer_ ? renderer_->qualityLevel().renderScale : quality_.ladder.autoScale;
}

void TourController::observePerfOptions() {
    quality_.observePerfOptions(platform::weakly(
        weak_from_this(), [](TourController& self, std::optional<render::PerfOption> option) { self.perfOptionChanged(option); }));
}

void TourController::perfOptionChanged(std::optional<render::PerfOption> option) {
    // Options that change pipelines only are handled once the rebuilt pipelines are in (none).
    if (!option) return resetForPerfOptions("pipelines swapped");
    // Only options that change the frame size, the pace or the mesh act at once; sizes and rates
    // are applied before the reset, so that quality starts over under the new conditions.
    switch (*option) {
    case render::PerfOption::screenMesh:
        resetForPerfOptions("screenMesh");
        break;
    case render::PerfOption::sharpUpscale:
        if (const auto view = attachment_.view()) applyRenderScale(*view);
        resetForPerfOptions("sharpUpscale");
        break;
    case render::PerfOption::frameRate30:
        applyFrameRate();
        resetForPerfOptions("frameRate30");
        break;
    default:
        break;
    }
}

// Besides plain values, the situation carries functions that act on the tour. They capture this
// controller directly, so a situation is for use during a call and must not outlive the
// controller.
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
    if (s.site) s.siteKey = world_.planetId() + "/" + s.site->id;
    s.siteTime = world_.siteTime();
    s.terrain = !world_.manifest() || !world_.manifest()->isGiant();
    s.paused = isPaused;
    s.covered = cover_.covers();
    // Lets the quality control look along the camera path: at site time 20, a dt of 3 reads the
    // altitude at 23.
    s.altitudeAt = [this](double dt) { return frames_.pose(world_.siteTime() + dt).altitude; };
    // Keeps the view read above, so the scale goes to the view that was attached when the
    // situation was built.
    s.applyScale = [this, view] {
        if (view) applyRenderScale(*view);
    };
    s.scaleInEffect = [this] { return renderScaleInEffect(); };
    // The clock is set back only when the cover gives a time to restart from.
    s.restartWarming = [this] {
        if (const auto from = cover_.restartWarming()) world_.setSiteTime(*from);
    };
    s.takeLate = [this] { return renderer_->takeLateControl(); };
    return s;
}

void TourController::resetForPerfOptions(const std::string& reason) {
    // The situation is built anew for each reset, so it already holds the scale or rate the caller
    // has just applied.
    quality_.resetForPerfOptions(qualitySituation(), reason);
}

render::FrameStatistics TourController::frameStatistics() const {
    return renderer_ ? renderer_->frameStatistics() : render::FrameStatistics{};
}

} // namespace tour
