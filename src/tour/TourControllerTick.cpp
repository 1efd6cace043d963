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

namespace {

/// Rounded to the nearest integer, halves away from zero.
int rounded(double x) { return static_cast<int>(std::lround(x)); }

} // namespace

double TourController::framePeriod() const { return render::FrameRate::refreshesPerFrame() / 60.0; }

void TourController::tick(platform::DisplayLink& link) {
    const double t0 = platform::mediaTime();
    const double ts = link.timestamp();
    const double gap = lastTick_ == 0 ? 0 : ts - lastTick_;
    lastTick_ = ts;
    ladder_.pacer.presented(ts);
    double dt = std::min(gap, 0.1);
    const bool lowEnd = render::DeviceClass::lowEnd();
    if (lowEnd) tickIntervals_.add(ts);
    if (gap > 0 && gap < 0.25) ++tick120_[static_cast<std::size_t>(std::min(rounded(gap * 120), 7))];
    const double period = framePeriod();
    if (dt > 1.5 * period) perfMissed_ += rounded(dt / period) - 1;
    if (lowEnd) liveTick(ts, dt);
    render::HitchLog::sampleVM();
    if (render::HitchLog::enabled() && gap > 1.5 * period && coverPhase_ == CoverPhase::off) {
        if (const auto* site = currentSite()) {
            const auto size = frameStatistics().drawableSize;
            render::HitchLog::report(site->id, siteTime_, gap,
                                     platform::stringf("res=%dx%d", int(size.width), int(size.height)));
        }
    }

    // Steps that may end the tick early, which then only draws.
    [&] {
        if (coverPhase_ != CoverPhase::off) {
            coverTick(ts, gap);
            if (coverPhase_ == CoverPhase::loading) return;
        }
        if (pendingChange_ && applyPendingChange()) return;
        const double now = platform::mediaTime();
        stepFade(now);
        fade_.fadeInIfDue(framesSourced_, now);
        const data::Tour::Site* site = currentSite();
        if (!site) return;
        sceneClock_.tick(spaceScene_.get(), *site, siteTime_, dt, labelsEnabled);
        if (launchLogUntil_ > 0) launchLog(ts, gap);

        if (!isPaused) {
            if (coverPhase_ == CoverPhase::warming) dt = coverSweep(dt);
            siteTime_ += dt;
            const double f = site->transitionSeconds ? *site->transitionSeconds / 2 : 0.75;
            const double duration = site->duration();
            if (!pendingChange_ && siteTime_ >= duration + f) {
                advanceSite();
                return;
            }
            if (!pendingChange_ && siteTime_ >= duration - f && fade_.target() == 0) {
                fade_.fadeOut(f, now + f, platform::mediaTime());
            }
        }

        ++overlayTick_;
        if (lowEnd && coverPhase_ == CoverPhase::off) lowEndSiteLevelAt10();
        // Twice a second at either frame rate in the low-end class, every second tick otherwise.
        const std::int64_t every = lowEnd ? 30 / render::FrameRate::refreshesPerFrame() : 2;
        if (overlayTick_ % every == 0) updateOverlay(*site);

        if (renderer_) ladder_.addFrame(renderer_->frameStatistics().gpuSeconds, lowEnd);
        ladder_.addGap(gap);
        if (ladder_.due(ts, lowEnd)) {
            adaptPerformance(ts);
            ladder_.startWindow(ts);
        }

        ++perfFrames_;
        if (renderer_) {
            const double gpu = renderer_->frameStatistics().gpuSeconds;
            perfGPUMax_ = std::max(perfGPUMax_, gpu);
            perfGPUSum_ += gpu;
        }
        if (perfWindowStart_ == 0) perfWindowStart_ = ts;
        if (ts - perfWindowStart_ >= 5 && coverPhase_ == CoverPhase::off) printPerfLine(ts, *site);
    }();

    const double spent = platform::mediaTime() - t0;
    perfCPUSum_ += spent;
    render::HitchLog::wakeTick += spent;
    drawFrame(link);
}

void TourController::liveTick(double now, double dt) {
    ++liveFrames_;
    const double period = framePeriod();
    if (dt > 1.5 * period) liveMissedAcc_ += rounded(dt / period) - 1;
    if (liveStart_ == 0) liveStart_ = now;
    const double elapsed = now - liveStart_;
    if (elapsed < 1) return;
    liveFPS_ = liveFrames_ / elapsed;
    liveMissed_ = liveMissedAcc_;
    liveStart_ = now;
    liveFrames_ = 0;
    liveMissedAcc_ = 0;
}

void TourController::printPerfLine(double ts, const data::Tour::Site& site) {
    const int n = perfFrames_;
    const double w = ts - perfWindowStart_;
    double cpu = n >= 1 ? perfCPUSum_ / n : 0;
    int width = 0;
    int height = 0;
    int blocks = 0;
    int tier = 2;
    int ground = 6;
    if (renderer_) {
        const render::FrameStatistics stats = renderer_->frameStatistics();
        const render::QualityLevel level = renderer_->qualityLevel();
        width = int(stats.drawableSize.width);
        height = int(stats.drawableSize.height);
        blocks = stats.blocks;
        tier = level.detailTier;
        ground = level.groundLevels;
        cpu += renderer_->takeCPUEncodeAverage();
    }
    const auto resident = platform::ProcessInfo::residentMemory();
    const int mem = resident ? int(*resident >> 20) : -1;
    std::string line = platform::stringf(
        "PERF %s t=%.0fs fps=%.1f gpu_avg=%.2fms gpu_max=%.2fms res=%dx%d blocks=%d tier=%d missed=%d ground=%d "
        "cpu=%.2fms mem=%d therm=%d",
        site.id.c_str(), siteTime_, w > 0 ? n / w : 0.0, n >= 1 ? perfGPUSum_ / n * 1000 : 0.0, perfGPUMax_ * 1000,
        width, height, blocks, tier, perfMissed_, ground, cpu * 1000, mem,
        static_cast<int>(platform::ProcessInfo::thermalState()));
    if (render::DeviceClass::lowEnd()) line += lowEndPacingFields();
    line += macPacingField();
    platform::Log::out(line);
    render::HitchLog::window(site.id);
    startPerfWindow(ts);
}

void TourController::startPerfWindow(double start) {
    perfWindowStart_ = start;
    perfFrames_ = 0;
    perfGPUMax_ = 0;
    perfGPUSum_ = 0;
    perfMissed_ = 0;
    perfCPUSum_ = 0;
}

std::string TourController::macPacingField() {
    std::string field = " t120=";
    for (std::size_t i = 0; i < tick120_.size(); ++i) field += (i ? "/" : "") + std::to_string(tick120_[i]);
    tick120_.fill(0);
    return field;
}

void TourController::drawFrame(platform::DisplayLink& link) {
    const auto view = view_.lock();
    if (render::FrameRate::refreshesPerFrame() > 1) {
        if (view && view->isPaused()) {
            if (renderer_) {
                renderer_->setPresentTarget(
                    {link.timestamp(), link.timestamp() + render::FrameRate::presentSlot() / 60.0});
            }
            if (!loggedLinkTarget_) {
                platform::Log::system(platform::stringf(
                    "FRAMERATE link target %.1f ms after its timestamp, duration %.1f ms, present slot %d",
                    (link.targetTimestamp() - link.timestamp()) * 1000, link.duration() * 1000,
                    render::FrameRate::presentSlot()));
                loggedLinkTarget_ = true;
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
