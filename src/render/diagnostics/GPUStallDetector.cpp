/*
 * Sorts completed frames into ordinary and slow ones by comparing each GPU time with a running
 * average. Slow frames only lengthen the current burst, and the next ordinary frame closes it,
 * reporting it if it was short. The readers combine the open burst with the time of the last
 * report, under the same lock.
 */
#include "render/diagnostics/GPUStallDetector.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/TimeOfDay.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace render {

namespace {

// A burst longer than this is a lasting load, not a stall.
constexpr int longestBurst = 4;
// Below this a frame is never slow, however quick the ordinary frames are.
constexpr double minimumThreshold = 0.04;

} // namespace

GPUStallDetector::GPUStallDetector(std::function<double()> clock) : clock_(std::move(clock)) {}

void GPUStallDetector::frame(double seconds) {
    std::string line;
    {
        std::lock_guard guard(lock_);
        // With a baseline of 0.010 s the limit is 0.04 s, with 0.020 s it is 0.06 s. The first
        // frame has no baseline to compare with and so counts as ordinary.
        if (baseline_ > 0 && seconds > std::max(3 * baseline_, minimumThreshold)) {
            ++run_;
            runMax_ = std::max(runMax_, seconds);
            if (run_ > longestBurst) baseline_ = 0.9 * baseline_ + 0.1 * seconds;
            return;
        }
        if (run_ >= 1 && run_ <= longestBurst) {
            lastStall_ = clock_();
            line = platform::stringf("STALL at=%s max=%.0fms frames=%d baseline=%.1fms",
                                     platform::localTimeOfDay(platform::wallClock()).c_str(), runMax_ * 1000.0, run_,
                                     baseline_ * 1000.0);
        }
        run_ = 0;
        runMax_ = 0;
        baseline_ = baseline_ == 0 ? seconds : 0.9 * baseline_ + 0.1 * seconds;
    }
    // Printed after the lock is released, so readers never wait for the output.
    if (!line.empty()) platform::Log::out(line);
}

GPUStallDetector::State GPUStallDetector::state() const {
    std::lock_guard guard(lock_);
    return {baseline_, run_, lastStall_};
}

bool GPUStallDetector::stalled(double now, double within) const {
    std::lock_guard guard(lock_);
    return (run_ >= 1 && run_ <= longestBurst) || (lastStall_ > 0 && now - lastStall_ <= within);
}

} // namespace render
