#pragma once

#include <mutex>

namespace tour {

/// Turns the display-link timestamps of the tour's tick into counts of presented, missed and dropped
/// frames and of stalls. The tour feeds it first thing in every tick and its quality control takes the
/// counts once per adaptation window.
///
/// A gap between two ticks longer than 1.5 frame periods (but under 0.25 s, which is a paused or
/// hidden tour) means round(gap / period) - 1 frames were missed; a gap that misses 4 or more is a
/// stall and is kept apart, because a single stall in a window says more about a hiccup elsewhere in
/// the system than about the picture being too expensive.
///
/// Thread-safe (one lock held for each whole operation); in the program it is fed and taken on the
/// main thread.
class FramePacer {
public:
    struct Counts {
        int presented = 0;
        /// Missed refreshes of short gaps, plus those of stall gaps when the window held two or more.
        int missed = 0;
        /// Timestamps of 0 or less.
        int dropped = 0;
        /// Missed refreshes of stall gaps (4 or more in one gap), counted whatever their number.
        int stallMissed = 0;

        bool operator==(const Counts&) const = default;
    };

    /// Counts one tick with the display link's timestamp `at` (seconds).
    void presented(double at);
    /// The counts since the last take or reset; the counters start again, while the last timestamp and
    /// the period stay.
    Counts take();
    /// Clears the counters and forgets the last timestamp; the period stays.
    void reset();

    /// The paced frame period in seconds (1/60 at first); the tour sets it to
    /// `FrameRate::period()` whenever it applies the frame rate.
    void setPeriod(double seconds);
    double period() const;

private:
    mutable std::mutex lock_;
    double lastPresent_ = 0;
    int missed_ = 0;
    int stallMissed_ = 0;
    int stalls_ = 0;
    int presented_ = 0;
    int dropped_ = 0;
    double period_ = 1.0 / 60.0;
};

} // namespace tour
