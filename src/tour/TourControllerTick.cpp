/*
 * Runs one display link callback from start to finish: it measures the gap since the last one,
 * moves the cover, fades, site clock, labels and quality ladder on, then draws. The steps sit in a
 * lambda, so an early return skips only the steps after it, while the timing and the draw still
 * run. The raw gap feeds the meters and the ladder; a capped copy moves the site time, which
 * decides when a site fades out and when the next one starts.
 */
#include "tour/TourController.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/view/DisplayLink.hpp"
#include "platform/view/View.hpp"
#include "render/DeviceClass.hpp"
#include "render/FrameRate.hpp"
#include "render/HitchLog.hpp"
#include "renderer/Renderer.hpp"
#include "tour/TourView.hpp"

#include <algorithm>
#include <cmath>

namespace tour {

render::FrameInput TourController::frameInput() {
    // Before there is a renderer, 16 by 9 stands in as the size, so the frame input still gets a
    // usable aspect ratio.
    const platform::Size size = renderer_ ? renderer_->frameStatistics().drawableSize : platform::Size{16, 9};
    return frames_.input(currentSite(), world_.siteTime(), size);
}

// Seconds a frame is meant to stay up, counted in sixtieths: 2 refreshes per frame give 2 / 60,
// about 33 ms.
double TourController::framePeriod() const { return render::FrameRate::refreshesPerFrame() / 60.0; }

void TourController::tick(platform::DisplayLink& link) {
    const double t0 = platform::mediaTime();
    const double ts = link.timestamp();
    const double gap = meter_.gapTo(ts);
    quality_.ladder.pacer.presented(ts);
    // A stall moves the tour by 0.1 s at most: after a gap of 0.5 s the site time advances by 0.1,
    // so the camera does not leap ahead.
    double dt = std::min(gap, 0.1);
    const bool lowEnd = render::DeviceClass::lowEnd();
    meter_.countTick(ts, gap, dt, lowEnd);
    const double period = framePeriod();
    render::HitchLog::sampleVM();
    // At one refresh per frame the limit is 25 ms, so a single missed refresh (33 ms) is reported;
    // at two it is 50 ms. Gaps under the cover are not reported.
    if (render::HitchLog::enabled() && gap > 1.5 * period && !cover_.covers()) {
        if (const auto* site = currentSite()) {
            const auto size = frameStatistics().drawableSize;
            render::HitchLog::report(site->id, world_.siteTime(), gap,
                                     platform::stringf("res=%dx%d", int(size.width), int(size.height)));
        }
    }

    // Steps that may end the tick early, which then only draws.
    [&] {
        if (cover_.covers()) {
            coverTick(ts, gap);
            // While the cover is loading, neither the fade nor the site clock moves; while it is
            // warming, the steps below go on.
            if (cover_.phase() == CoverPhase::loading) return;
        }
        if (change_.waiting() && applyPendingChange()) return;
        const double now = platform::mediaTime();
        stepFade(now);
        fade_.fadeInIfDue(frames_.framesSourced(), now);
        const data::Tour::Site* site = currentSite();
        if (!site) return;
        frames_.tickClock(*site, world_.siteTime(), dt, overlaySwitches.labels);
        if (launchLog_.running()) launchLogTick(ts, gap);

        if (!isPaused) {
            if (cover_.phase() == CoverPhase::warming) dt = cover_.sweepStep(dt, world_.siteTime(), site);
            world_.advanceSiteTime(dt);
            // Half of the transition lies on each side of the site's end: with a duration of 60 s
            // and a transition of 2 s, f is 1, the fade out is asked for at 59 s and the tour
            // moves on at 61 s.
            const double f = site->transitionSeconds ? *site->transitionSeconds / 2 : 0.75;
            const double duration = site->duration();
            if (!change_.waiting() && world_.siteTime() >= duration + f) {
                advanceSite();
                // The steps stop here because `site` was fetched before the advance and must not
                // be used after it.
                return;
            }
            // A fade out is asked for only while the fade's target is still 0, so the later ticks
            // of the same stretch do not start it again.
            if (!change_.waiting() && world_.siteTime() >= duration - f && fade_.target() == 0) {
                fade_.fadeOut(f, now + f, platform::mediaTime());
            }
        }

        if (lowEnd && !cover_.covers()) quality_.siteLevelTick(renderer_.get(), world_.siteTime());
        if (cadence_.tick(lowEnd, render::FrameRate::refreshesPerFrame())) updateOverlay(*site);

        if (renderer_) quality_.ladder.addFrame(renderer_->frameStatistics().gpuSeconds, lowEnd);
        quality_.ladder.addGap(gap);
        if (quality_.ladder.due(ts, lowEnd)) {
            auto situation = qualitySituation();
            situation.eager = cover_.eager(ts);
            quality_.adapt(ts, situation);
            quality_.ladder.startWindow(ts);
        }

        meter_.countFrame(ts, renderer_ ? std::optional(renderer_->frameStatistics().gpuSeconds) : std::nullopt);
        if (meter_.windowFull(ts) && !cover_.covers())
            meter_.printPerfLine(ts, site->id, world_.siteTime(), renderer_.get());
    }();

    // Taken before the draw, so the tick time leaves out what drawFrame costs.
    const double spent = platform::mediaTime() - t0;
    meter_.addTickTime(spent);
    render::HitchLog::wakeTick += spent;
    drawFrame(link);
}

void TourController::drawFrame(platform::DisplayLink& link) {
    const auto view = attachment_.view();
    if (render::FrameRate::refreshesPerFrame() > 1) {
        if (view && view->isPaused()) {
            if (renderer_) {
                // The target is set before the draw that it applies to. With a present slot of 2
                // it lies 2 / 60 s after the link's timestamp, about 33 ms.
                renderer_->setPresentTarget(
                    {link.timestamp(), link.timestamp() + render::FrameRate::presentSlot() / 60.0});
            }
            if (loop_.firstTargetLog()) {
                platform::Log::system(platform::stringf(
                    "FRAMERATE link target %.1f ms after its timestamp, duration %.1f ms, present slot %d",
                    (link.targetTimestamp() - link.timestamp()) * 1000, link.duration() * 1000,
                    render::FrameRate::presentSlot()));
            }
            view->draw();
        }
        return;
    }
    if (view && view->delegate()) view->draw();
    // Frames without a label step (no world yet) still show the overlay's texts from the next frame.
    if (const auto tourView = tourView_.lock()) tourView->refresh();
}

void TourController::setFade(double level, double duration) { fade_.set(level, duration, platform::mediaTime()); }

void TourController::stepFade(double now) { fade_.step(now); }

bool TourController::screenIsBlack(double now) const { return fade_.isBlack(now); }

} // namespace tour
