/*
 * Sorts the times between calls and separately measured lags into shared bins, and counts each
 * late lag twice so that two readers can each clear their own count.
 */
#include "render/diagnostics/IntervalHistogram.hpp"

#include "platform/foundation/Log.hpp"

#include <algorithm>
#include <cmath>

namespace render {

namespace {
constexpr double refresh = 1.0 / 60.0;
constexpr double longestInterval = 0.25;
} // namespace

// The caller must already hold the lock, which is not recursive. Clamping comes before the index,
// so 0 refreshes count in bin 1.
void IntervalHistogram::bin(long refreshes) {
    ++bins_[static_cast<std::size_t>(std::clamp(refreshes, 1L, 5L) - 1)];
}

void IntervalHistogram::add(double time) {
    std::lock_guard guard(lock_);
    if (last_ > 0 && last_ < time && time - last_ < longestInterval) bin(std::lround((time - last_) / refresh));
    last_ = time;
}

void IntervalHistogram::addLag(double lag, double lateAfter) {
    std::lock_guard guard(lock_);
    // Written as a negation so that a NaN lag is rejected too.
    if (!(lag > 0 && lag < longestInterval)) return;
    // Rounds up where add rounds to nearest: 0.018 s is 1.08 refreshes and goes to bin 2.
    bin(static_cast<long>(std::ceil(lag / refresh)));
    if (lag > lateAfter) {
        ++latePerf_;
        ++lateControl_;
    }
}

IntervalHistogram::Taken IntervalHistogram::take() {
    std::lock_guard guard(lock_);
    Taken taken{platform::stringf("%d/%d/%d/%d/%d", bins_[0], bins_[1], bins_[2], bins_[3], bins_[4]), latePerf_};
    bins_.fill(0);
    latePerf_ = 0;
    return taken;
}

int IntervalHistogram::takeLateControl() {
    std::lock_guard guard(lock_);
    const int late = lateControl_;
    lateControl_ = 0;
    return late;
}

void IntervalHistogram::reset() {
    std::lock_guard guard(lock_);
    last_ = 0;
    bins_.fill(0);
    latePerf_ = 0;
    lateControl_ = 0;
}

} // namespace render
