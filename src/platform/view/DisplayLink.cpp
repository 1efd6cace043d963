#include "platform/view/DisplayLink.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/RunLoop.hpp"

#include <cmath>

namespace platform {
namespace {

/// Refreshes per tick that come closest to the preferred rate within the range: the display can only
/// show frames at its own rate divided by a whole number.
int refreshesFor(FrameRateRange range, double refreshPeriod) {
    const double native = 1.0 / refreshPeriod;
    const double wanted = range.preferred > 0 ? range.preferred : range.maximum > 0 ? range.maximum : native;
    const double low = range.minimum > 0 ? range.minimum : 0;
    const double high = range.maximum > 0 ? range.maximum : native;
    constexpr double slack = 0.5; // frames per second: 59.94 Hz displays still give "60"
    int best = 0, nearest = 1;
    for (int n = 1; n <= 16; ++n) {
        const double rate = native / n;
        if (std::abs(rate - wanted) < std::abs(native / nearest - wanted)) nearest = n;
        if (rate < low - slack || rate > high + slack) continue;
        if (best == 0 || std::abs(rate - wanted) < std::abs(native / best - wanted)) best = n;
    }
    return best != 0 ? best : nearest;
}

} // namespace

std::shared_ptr<DisplayLink> DisplayLink::make(Tick tick, double refreshPeriod) {
    return std::shared_ptr<DisplayLink>(new DisplayLink(std::move(tick), refreshPeriod));
}

DisplayLink::DisplayLink(Tick tick, double refreshPeriod)
    : tick_(std::move(tick)), refreshPeriod_(refreshPeriod > 0 ? refreshPeriod : 1.0 / 60.0) {}

DisplayLink::~DisplayLink() { unschedule(); }

void DisplayLink::add(RunLoop& runLoop) {
    NIMBREL_ASSERT_MAIN_THREAD();
    (void)runLoop; // the main run loop is the only one
    if (added_) return;
    added_ = true;
    schedule();
}

void DisplayLink::setPreferredFrameRateRange(FrameRateRange range) {
    NIMBREL_ASSERT_MAIN_THREAD();
    range_ = range;
    const int refreshes = refreshesFor(range, refreshPeriod_);
    if (refreshes == refreshesPerFrame_) return;
    refreshesPerFrame_ = refreshes;
    if (timer_) {
        unschedule();
        schedule();
    }
}

void DisplayLink::setPaused(bool paused) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (paused == paused_) return;
    paused_ = paused;
    if (paused)
        unschedule();
    else
        schedule();
}

void DisplayLink::invalidate() {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (!valid_) return;
    valid_ = false;
    unschedule();
    // Inside the tick the closure is still running: it is released when the tick returns.
    if (!ticking_) tick_ = nullptr;
}

void DisplayLink::syncToRefresh(double refreshTime) {
    NIMBREL_ASSERT_MAIN_THREAD();
    const double shift = std::remainder(refreshTime - anchor_, refreshPeriod_);
    anchor_ = refreshTime;
    // Re-phase the timer only when the refreshes moved noticeably against the grid it keeps.
    if (timer_ && std::abs(shift) > 0.0005) {
        unschedule();
        schedule();
    }
}

void DisplayLink::schedule() {
    if (!added_ || paused_ || !valid_ || timer_) return;
    const double interval = refreshesPerFrame_ * refreshPeriod_;
    const double now = mediaTime();
    // The first tick is the first refresh of the frame grid after now.
    const double first = anchor_ + (std::floor((now - anchor_) / interval) + 1) * interval;
    std::weak_ptr<DisplayLink> weak = weak_from_this();
    timer_ = RunLoop::main().addTimer(first, interval, [weak](double scheduledTime) {
        if (auto link = weak.lock()) link->fire(scheduledTime);
    });
}

void DisplayLink::unschedule() {
    if (!timer_) return;
    RunLoop::main().removeTimer(timer_);
    timer_ = 0;
}

void DisplayLink::fire(double scheduledTime) {
    if (!valid_ || paused_ || !tick_) return;
    // Whole refreshes from the anchor: the run loop's repeating timer adds up rounding errors.
    const double refreshes = std::round((scheduledTime - anchor_) / refreshPeriod_);
    timestamp_ = anchor_ + refreshes * refreshPeriod_;
    targetTimestamp_ = timestamp_ + refreshesPerFrame_ * refreshPeriod_;
    ticking_ = true;
    tick_(*this);
    ticking_ = false;
    if (!valid_) tick_ = nullptr;
}

} // namespace platform
