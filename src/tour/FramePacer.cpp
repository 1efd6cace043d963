#include "tour/FramePacer.hpp"

#include <cassert>
#include <cmath>

namespace tour {

namespace {
// Gaps this long come from a paused or hidden tour, not from slow frames.
constexpr double longestCountedGap = 0.25;
// A gap that misses this many refreshes or more is a stall.
constexpr long stallRefreshes = 4;
} // namespace

void FramePacer::presented(double at) {
    std::lock_guard guard(lock_);
    if (at <= 0) {
        ++dropped_;
        return;
    }
    if (lastPresent_ > 0) {
        const double gap = at - lastPresent_;
        if (gap < longestCountedGap && gap > 1.5 * period_) {
            const long n = std::lround(gap / period_) - 1;
            if (n < stallRefreshes) {
                missed_ += static_cast<int>(n);
            } else {
                ++stalls_;
                stallMissed_ += static_cast<int>(n);
            }
        }
    }
    lastPresent_ = at;
    ++presented_;
}

FramePacer::Counts FramePacer::take() {
    std::lock_guard guard(lock_);
    const Counts counts{presented_, missed_ + (stalls_ >= 2 ? stallMissed_ : 0), dropped_, stallMissed_};
    missed_ = stallMissed_ = stalls_ = presented_ = dropped_ = 0;
    return counts;
}

void FramePacer::reset() {
    std::lock_guard guard(lock_);
    missed_ = stallMissed_ = stalls_ = presented_ = dropped_ = 0;
    lastPresent_ = 0;
}

void FramePacer::setPeriod(double seconds) {
    assert(seconds > 0);
    std::lock_guard guard(lock_);
    period_ = seconds;
}

double FramePacer::period() const {
    std::lock_guard guard(lock_);
    return period_;
}

} // namespace tour
