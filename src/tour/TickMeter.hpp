#pragma once

#include "render/diagnostics/IntervalHistogram.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace renderer {
class Renderer;
}

namespace tour {

/// What the tour's ticks measure of their own pacing: the gap since the tick before, a histogram of
/// the gaps in 1/120 s, the missed refreshes, the five-second window of the PERF line and, in the
/// low-end class, the tick intervals and the live counters of the last second or so. Times are in
/// the display link's seconds. Main thread.
class TickMeter {
public:
    /// The gap from the tick before to this one at `ts`: 0 for the first tick after a start or a
    /// resume.
    double gapTo(double ts);
    /// The next tick counts as the first.
    void forgetLastTick() { lastTick_ = 0; }
    /// Counts a tick at `ts` that came `gap` after the one before and steps the site clock by `dt`
    /// (the gap clamped): the gap histogram, the missed refreshes and, in the low-end class, the
    /// tick intervals and the live counters.
    void countTick(double ts, double gap, double dt, bool lowEnd);
    /// The live counters of the low-end class: frames per second and missed frames over the last
    /// second or so.
    void liveTick(double now, double dt);
    double liveFPS() const { return liveFPS_; }
    int liveMissed() const { return liveMissed_; }

    /// A tick that ran its steps at `ts`: its frame counts into the window, with the GPU seconds of
    /// the renderer's latest frame when there is a renderer. The window starts with its first frame.
    void countFrame(double ts, std::optional<double> gpuSeconds);
    /// The window has lasted the five seconds of a PERF line.
    bool windowFull(double ts) const { return ts - window_.start >= 5; }
    /// The tick's own main-thread seconds.
    void addTickTime(double seconds) { window_.cpuSum += seconds; }
    /// Prints the PERF line of the window up to `ts` for site `siteId` at `siteTime`, then starts a
    /// new window at `ts`.
    void printPerfLine(double ts, const std::string& siteId, double siteTime, renderer::Renderer* renderer);
    /// Starts a new window at `start`.
    void startWindow(double start);
    /// " t120=" and the gap histogram, which starts again.
    std::string macPacingField();
    /// The low-end class's fields of the PERF line: the frame rate, the tick intervals and the
    /// renderer's ready intervals (at 30 fps) and late frames, which all start again.
    std::string lowEndPacingFields(renderer::Renderer* renderer);
    /// The frame rate changed: the tick intervals start again.
    void resetIntervals() { tickIntervals_.reset(); }

private:
    struct Window {
        double start = 0;
        int frames = 0;
        int missed = 0;
        double gpuMax = 0;
        double gpuSum = 0;
        double cpuSum = 0;
    };
    struct Live {
        double start = 0;
        int frames = 0;
        int missed = 0;
    };

    /// The memory table ("MEM" lines), every `memoryStats` seconds when that setting is above 0.
    void printMemoryTable(double ts);

    double lastTick_ = 0;
    double lastMemoryTable_ = 0;
    std::array<int, 8> tick120_{};
    Window window_;
    render::IntervalHistogram tickIntervals_;
    Live live_;
    double liveFPS_ = 0;
    int liveMissed_ = 0;
};

} // namespace tour
