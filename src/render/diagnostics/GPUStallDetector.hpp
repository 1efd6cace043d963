#pragma once

#include <functional>
#include <mutex>

namespace render {

/// Follows the GPU time of every completed frame and recognises short bursts of frames that take far
/// longer than usual: a GPU stall, as opposed to a lasting load. Each burst of 1 to 4 slow frames is
/// printed as one "STALL " line on standard output when the next ordinary frame completes; a longer
/// burst is a lasting load, which from its fifth frame on raises the baseline and so becomes the new
/// normal. The tour's quality control asks whether a burst is in progress or has just ended, so that a
/// stall does not lower the picture quality.
///
/// `frame` runs on the GPU completion thread, the reads on the main thread; one lock guards the state.
class GPUStallDetector {
public:
    /// `clock` gives the media time at which a burst is reported (the media clock in the program).
    explicit GPUStallDetector(std::function<double()> clock);

    /// One completed frame that took `seconds` of GPU time.
    void frame(double seconds);

    struct State {
        /// Smoothed GPU seconds of ordinary frames (0 before the first frame).
        double baseline = 0;
        /// Slow frames of the current burst.
        int run = 0;
        /// Media time at which the last burst was reported (0: none yet).
        double lastStall = 0;
    };
    State state() const;

    /// Whether a burst is in progress (1 to 4 slow frames so far) or the last one was reported at most
    /// `within` seconds before `now`.
    bool stalled(double now, double within) const;

private:
    std::function<double()> clock_;
    mutable std::mutex lock_;
    double baseline_ = 0;
    int run_ = 0;
    double runMax_ = 0;
    double lastStall_ = 0;
};

} // namespace render
