/*
 * Sums up frame figures over windows of at least half a second and logs a line for each until the
 * time set by `start` has run out. The first `tick` only opens a window, and the last line clears
 * `until_`, which turns `running()` false. `tick` does not ask `running()` itself, so that is left
 * to its caller.
 */
#include "tour/LaunchWindowLog.hpp"

#include "data/LaunchClock.hpp"
#include "platform/foundation/Log.hpp"

#include <algorithm>
#include <cmath>

namespace tour {

LaunchWindowLog::Frame LaunchWindowLog::Frame::of(const render::QualityTarget* frames) {
    Frame frame;
    if (!frames) return frame;
    const render::FrameStatistics stats = frames->frameStatistics();
    frame.gpuSeconds = stats.gpuSeconds;
    frame.size = stats.drawableSize;
    frame.tier = frames->qualityLevel().detailTier;
    frame.ground = frames->qualityLevel().groundLevels;
    return frame;
}

void LaunchWindowLog::start(double now) {
    logStart_ = now;
    until_ = now + 15;
}

void LaunchWindowLog::tick(double now, double gap, double period, bool covered, const std::function<Frame()>& frame) {
    if (windowStart_ == 0) {
        windowStart_ = now;
        frames_ = 0;
        missed_ = 0;
        maxGap_ = 0;
        gpu_ = 0;
        platform::Log::system(
            platform::stringf("LAUNCH first frame at %.2f s", data::LaunchClock::secondsSinceStart()));
        return;
    }
    ++frames_;
    // A gap of 50 ms at a period of 10 ms spans 5 refreshes, so 4 were missed. Above 1.5 periods
    // the rounding gives at least 2, so a late frame adds at least one.
    if (gap > 1.5 * period) missed_ += static_cast<int>(std::lround(gap / period)) - 1;
    maxGap_ = std::max(maxGap_, gap);
    const Frame f = frame();
    gpu_ += f.gpuSeconds;
    if (now - windowStart_ < 0.5) return;
    platform::Log::out(platform::stringf(
        "LAUNCHW t=%.1f cover=%d frames=%d missed=%d maxgap=%.0fms gpu=%.1fms res=%dx%d tier=%d ground=%d",
        now - logStart_, covered ? 1 : 0, frames_, missed_, maxGap_ * 1000, gpu_ / frames_ * 1000, int(f.size.width),
        int(f.size.height), f.tier, f.ground));
    windowStart_ = now;
    frames_ = 0;
    missed_ = 0;
    maxGap_ = 0;
    gpu_ = 0;
    // Tested only after a line is written, so the last window is logged whole and may end a little
    // past the limit.
    if (now >= until_) {
        until_ = 0;
        windowStart_ = 0;
    }
}

} // namespace tour
