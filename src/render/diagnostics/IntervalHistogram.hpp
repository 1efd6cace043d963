#pragma once

#include <array>
#include <mutex>
#include <string>

namespace render {

/// Sorts intervals into five bins of one 60 Hz refresh each (bin 5 also holds everything longer).
/// The tour keeps one for its tick intervals; the renderer keeps one for the delay from a tick to the
/// end of that frame's GPU work, which also counts the frames that were ready too late for their
/// present time. The low-end PERF line prints both.
///
/// Thread-safe: `addLag` runs on the GPU completion thread while `take` runs on the main thread; one
/// lock is held for each whole operation.
class IntervalHistogram {
public:
    struct Taken {
        /// The five bins joined by "/", for example "118/2/0/0/0".
        std::string bins;
        /// Late lags since the previous take.
        int late = 0;
    };

    /// Bins the interval since the previous call (intervals of 0.25 s or more, which come from a paused
    /// tour, and the first call after a reset bin nothing).
    void add(double time);
    /// Bins a lag (seconds; only 0 < lag < 0.25 s counts) and counts it late when it exceeds
    /// `lateAfter`.
    void addLag(double lag, double lateAfter);
    /// The bins and the late count for the PERF line; both start again, while the last time and the
    /// quality control's late count stay.
    Taken take();
    /// The late count the quality control has not yet seen; it starts again at 0.
    int takeLateControl();
    /// Forgets everything, the last time and both late counts included.
    void reset();

private:
    void bin(long refreshes);

    std::mutex lock_;
    double last_ = 0;
    std::array<int, 5> bins_{};
    int latePerf_ = 0;
    int lateControl_ = 0;
};

} // namespace render
