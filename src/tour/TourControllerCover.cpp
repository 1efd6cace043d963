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
#include "tour/PreparedPlanet.hpp"
#include "tour/TourSettings.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace tour {

void TourController::coverTick(double now, double gap) {
    if (coverPhase_ == CoverPhase::loading) {
        if (!prepared_ || !prepared_->done.wait(0)) return;
        const double t0 = platform::mediaTime();
        std::string id = prepared_->id;
        if (loadPlanetOrNext(id, false)) id = currentPlanetId_;
        if (renderer_) renderer_->prewarmModels();
        platform::Log::system(platform::stringf("LAUNCH planet %s ready at %.2f s (main-thread take %.0f ms)",
                                                id.c_str(), data::LaunchClock::secondsSinceStart(),
                                                (platform::mediaTime() - t0) * 1000));
        coverPhase_ = CoverPhase::warming;
        coverSince_ = 0;
        coverOnTime_ = 0;
        coverSiteTime_ = siteTime_;
        launchLogStart_ = now;
        launchLogUntil_ = now + 15;
        return;
    }
    if (coverSince_ == 0) {
        coverSince_ = now;
        return;
    }
    if (gap > 0 && gap < 1.5 * framePeriod()) {
        ++coverOnTime_;
    } else {
        coverOnTime_ = 0;
    }
    const bool warm = !renderer_ || renderer_->pipelinesWarm();
    const bool settled = (settings::quickReveal() || now - ladder_.quality.lastChange() >= 0.5) && !ladder_.quality.probing();
    const bool swept = isPaused || siteTime_ >= sweepTarget() - 0.01;
    const double elapsed = now - coverSince_;
    // Built only for the one tick that reveals: the warming ticks allocate nothing.
    const auto timeout = [&] {
        return platform::stringf("timeout: onTime %d settled %d warm %d", coverOnTime_, settled ? 1 : 0,
                                 warm ? 1 : 0);
    };
    const bool timedOut = elapsed >= settings::coverTimeout();
    const bool onTime = coverOnTime_ >= settings::coverOnTimeFrames() / render::FrameRate::refreshesPerFrame();
    if (elapsed >= settings::coverMinWarm() && settled && warm && onTime && swept) {
        revealTour(now, timedOut ? timeout() : "on time");
    } else if (timedOut) {
        revealTour(now, timeout());
    }
}

double TourController::sweepTarget() const {
    const data::Tour::Site* site = currentSite();
    const double limit = site ? site->duration() - 2 : std::numeric_limits<double>::infinity();
    return std::max(coverSiteTime_, std::min(limit, coverSiteTime_ + settings::coverSweepSeconds()));
}

double TourController::coverSweep(double dt) const {
    if (coverSince_ <= 0) return 0;
    const double step = std::min(sweepTarget() - siteTime_, 5 * dt);
    return step > 0 ? step : 0;
}

void TourController::revealTour(double now, const std::string& why) {
    const double swept = siteTime_ - coverSiteTime_;
    const double warmUp = now - coverSince_;
    siteTime_ = coverSiteTime_;
    if (renderer_) renderer_->forgetFrameHistory();
    forgetLabelLayout();
    coverPhase_ = CoverPhase::off;
    markRevealed();
    if (render::DeviceClass::lowEnd()) {
        ladder_.holdUntil = std::max(ladder_.holdUntil, now + 1);
        ladder_.pacer.reset();
    }
    if (const auto cover = coverView.lock()) cover->reveal(settings::coverRevealSeconds());
    overlayVisible = true;
    if (musicEnabled_) music.fadeIn();

    const auto size = frameStatistics().drawableSize;
    const int tier = renderer_ ? renderer_->qualityLevel().detailTier : 2;
    const int ground = renderer_ ? renderer_->qualityLevel().groundLevels : 6;
    platform::Log::out(platform::stringf(
        "LAUNCH reveal at %.2f s after process start: %s, warm-up %.2f s (swept %.1f s), res=%dx%d tier=%d ground=%d",
        data::LaunchClock::secondsSinceStart(), why.c_str(), warmUp, swept, int(size.width), int(size.height), tier,
        ground));
    platform::Log::system(platform::stringf(
        "LAUNCH reveal %.2f s after the attach (%s, warm-up %.2f s, fade %.1f s, quick %d)", now - attachStart_,
        why.c_str(), warmUp, settings::coverRevealSeconds(), settings::quickReveal() ? 1 : 0));

    meter_.startWindow(now);
    if (renderer_) renderer_->takeCPUEncodeAverage();
    scheduleAutoSwitch();
    scheduleAutoSettings();
}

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

void TourController::launchLog(double now, double gap) {
    if (lwStart_ == 0) {
        lwStart_ = now;
        lwFrames_ = 0;
        lwMissed_ = 0;
        lwMaxGap_ = 0;
        lwGPU_ = 0;
        platform::Log::system(
            platform::stringf("LAUNCH first frame at %.2f s", data::LaunchClock::secondsSinceStart()));
        return;
    }
    ++lwFrames_;
    const double period = framePeriod();
    if (gap > 1.5 * period) lwMissed_ += static_cast<int>(std::lround(gap / period)) - 1;
    lwMaxGap_ = std::max(lwMaxGap_, gap);
    const render::FrameStatistics stats = frameStatistics();
    lwGPU_ += stats.gpuSeconds;
    if (now - lwStart_ < 0.5) return;
    const auto size = stats.drawableSize;
    platform::Log::out(platform::stringf(
        "LAUNCHW t=%.1f cover=%d frames=%d missed=%d maxgap=%.0fms gpu=%.1fms res=%dx%d tier=%d ground=%d",
        now - launchLogStart_, coverPhase_ != CoverPhase::off ? 1 : 0, lwFrames_, lwMissed_, lwMaxGap_ * 1000,
        lwGPU_ / lwFrames_ * 1000, int(size.width), int(size.height), renderer_ ? renderer_->qualityLevel().detailTier : 2,
        renderer_ ? renderer_->qualityLevel().groundLevels : 6));
    lwStart_ = now;
    lwFrames_ = 0;
    lwMissed_ = 0;
    lwMaxGap_ = 0;
    lwGPU_ = 0;
    if (now >= launchLogUntil_) {
        launchLogUntil_ = 0;
        lwStart_ = 0;
    }
}

void TourController::markRevealed() {
    auto& snapshot = render::Snapshot::shared();
    if (!snapshot.revealedAt()) snapshot.setRevealedAt(platform::mediaTime());
}

} // namespace tour
