/*
 * Leads the launch from the covered screen to the visible tour. Each cover tick first waits for
 * the prepared planet and loads it, then warms up behind the cover until the cover's warming tick
 * gives a reason to reveal. The reveal resets what the warm-up left behind, uncovers the view,
 * starts the music and writes the launch figures. The scripted switches and settings are scheduled
 * from that moment.
 */
#include "tour/TourController.hpp"

#include "data/LaunchClock.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/Weakly.hpp"
#include "platform/foundation/Log.hpp"
#include "render/DeviceClass.hpp"
#include "render/FrameRate.hpp"
#include "render/Settings.hpp"
#include "render/Snapshot.hpp"
#include "renderer/Renderer.hpp"
#include "tour/TourSettings.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace tour {

void TourController::coverTick(double now, double gap) {
    if (cover_.phase() == CoverPhase::loading) {
        if (!preparation_.done()) return;
        const double t0 = platform::mediaTime();
        std::string id = *preparation_.id();
        // Loading may end on another planet than the one asked for, so the id is read back from
        // the world for the log line.
        if (loadPlanetOrNext(id, false)) id = world_.planetId();
        if (renderer_) renderer_->prewarmModels();
        platform::Log::system(platform::stringf("LAUNCH planet %s ready at %.2f s (main-thread take %.0f ms)",
                                                id.c_str(), data::LaunchClock::secondsSinceStart(),
                                                (platform::mediaTime() - t0) * 1000));
        // Warming begins at the site time the load left behind. The return below leaves the first
        // warming tick to a later call.
        cover_.startWarming(world_.siteTime());
        launchLog_.start(now);
        return;
    }
    const auto reason = cover_.warmingTick(now, gap, framePeriod(), [&] {
        LaunchCover::Readiness ready;
        ready.warm = !renderer_ || renderer_->pipelinesWarm();
        // Quality counts as settled after 0.5 s without a change: a last change at 10.0 is settled
        // from 10.5 on. A quick reveal skips this wait, but a running probe still blocks it.
        ready.settled =
            (settings::quickReveal() || now - quality_.ladder.quality.lastChange() >= 0.5) && !quality_.ladder.quality.probing();
        // The margin of 0.01 s absorbs rounding in the clock. A paused tour counts as swept, as
        // waiting for its clock could hold the cover up.
        ready.swept = isPaused || world_.siteTime() >= cover_.sweepTarget(currentSite()) - 0.01;
        return ready;
    });
    if (reason) revealTour(now, *reason);
}

void TourController::revealTour(double now, const std::string& why) {
    const LaunchCover::Reveal shown = cover_.reveal(now, world_.siteTime());
    const double swept = shown.swept;
    const double warmUp = shown.warmUp;
    // The clock jumps from the warm-up sweep to the reveal time, so the frame history and the
    // label layout of the old position are dropped right after.
    world_.setSiteTime(shown.siteTime);
    if (renderer_) renderer_->forgetFrameHistory();
    labels_.forgetLayout();
    markRevealed();
    if (render::DeviceClass::lowEnd()) {
        // The maximum keeps a longer hold: at now = 10, a hold until 12 stays at 12, while one
        // until 10.5 moves to 11.
        quality_.ladder.holdUntil = std::max(quality_.ladder.holdUntil, now + 1);
        quality_.ladder.pacer.reset();
    }
    if (const auto cover = coverView.lock()) cover->reveal(settings::coverRevealSeconds());
    overlaySwitches.visible = true;
    if (options_.musicEnabled) music.fadeIn();

    const auto size = frameStatistics().drawableSize;
    const int tier = renderer_ ? renderer_->qualityLevel().detailTier : 2;
    const int ground = renderer_ ? renderer_->qualityLevel().groundLevels : 6;
    platform::Log::out(platform::stringf(
        "LAUNCH reveal at %.2f s after process start: %s, warm-up %.2f s (swept %.1f s), res=%dx%d tier=%d ground=%d",
        data::LaunchClock::secondsSinceStart(), why.c_str(), warmUp, swept, int(size.width), int(size.height), tier,
        ground));
    platform::Log::system(platform::stringf(
        "LAUNCH reveal %.2f s after the attach (%s, warm-up %.2f s, fade %.1f s, quick %d)", now - attachment_.startedAt(),
        why.c_str(), warmUp, settings::coverRevealSeconds(), settings::quickReveal() ? 1 : 0));

    // Measuring starts anew here, and the encode average gathered behind the cover is taken and
    // discarded.
    meter_.startWindow(now);
    if (renderer_) renderer_->takeCPUEncodeAverage();
    // Scheduled only now, so the delays in these settings count from the reveal and not from the
    // launch.
    scheduleAutoSwitch();
    scheduleAutoSettings();
}

// Uses the first two valid numbers: the pieces 3, x and 8 open the panel after 3 s and close it
// after 8 s. Both delays count from this call; with fewer than two numbers nothing is scheduled.
void TourController::scheduleAutoSettings() {
    const auto value = render::textSetting("autoSettings");
    if (!value) return;
    std::vector<double> times;
    for (const auto piece : settings::listItems(*value)) {
        if (const auto time = settings::number(piece)) times.push_back(*time);
    }
    if (times.size() < 2) return;
    const auto main = platform::DispatchQueue::main();
    main.asyncAfter(times[0], platform::weakly(weak_from_this(), [](TourController& self) {
        platform::Log::system("LAUNCH autoSettings open");
        self.setShowSettings(true);
    }));
    main.asyncAfter(times[1], platform::weakly(weak_from_this(), [](TourController& self) {
        platform::Log::system("LAUNCH autoSettings close");
        self.setShowSettings(false);
    }));
}

void TourController::launchLogTick(double now, double gap) {
    // The frame's figures are collected in a function, so they are read when the log asks for
    // them.
    launchLog_.tick(now, gap, framePeriod(), cover_.covers(), [this] {
        LaunchWindowLog::Frame frame;
        const render::FrameStatistics stats = frameStatistics();
        frame.gpuSeconds = stats.gpuSeconds;
        frame.size = stats.drawableSize;
        frame.tier = renderer_ ? renderer_->qualityLevel().detailTier : 2;
        frame.ground = renderer_ ? renderer_->qualityLevel().groundLevels : 6;
        return frame;
    });
}

void TourController::markRevealed() {
    auto& snapshot = render::Snapshot::shared();
    // Only the first reveal is recorded; a later one keeps the earlier time.
    if (!snapshot.revealedAt()) snapshot.setRevealedAt(platform::mediaTime());
}

} // namespace tour
