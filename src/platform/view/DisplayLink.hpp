#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class RunLoop;

/// The frame rates a display link may tick at, in frames per second. Zero fields ask for the display's
/// own rate.
struct FrameRateRange {
    float minimum = 0;
    float maximum = 0;
    float preferred = 0;

    bool operator==(const FrameRateRange&) const = default;
};

/// Calls its tick on the main run loop once per displayed frame: on every refresh of the display, or
/// on every n-th when the preferred frame-rate range asks for a lower rate (30 fps on a 60 Hz display
/// ticks on every second refresh).
///
/// Ticks keep to the display's refresh grid: they fall on refresh times (multiples of the refresh
/// period after the latest refresh the display reported through `syncToRefresh`, or after media time
/// 0 until one is reported), so that a timer with no display behind it (headless) and a display whose
/// swaps wait for its refresh tick alike. Times are media times (`mediaTime()`), so a `VirtualClock`
/// drives the link deterministically: the run loop then jumps from tick to tick.
///
/// Main thread only. A new link ticks once it has been added to the run loop, while it is not paused
/// and until it is invalidated; invalidating releases the tick (and what it holds).
class DisplayLink : public std::enable_shared_from_this<DisplayLink> {
public:
    using Tick = std::function<void(DisplayLink& link)>;

    /// A link for a display that refreshes every `refreshPeriod` seconds.
    static std::shared_ptr<DisplayLink> make(Tick tick, double refreshPeriod = 1.0 / 60.0);
    ~DisplayLink();
    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;

    /// Starts ticking on `runLoop` (the main run loop); a second call does nothing.
    void add(RunLoop& runLoop);

    /// The refresh time of the current tick (the frame on screen now); 0 before the first tick.
    double timestamp() const { return timestamp_; }
    /// The refresh time at which the frame drawn in this tick is to be shown: one frame interval after
    /// `timestamp` (two refreshes at 30 fps on a 60 Hz display); 0 before the first tick.
    double targetTimestamp() const { return targetTimestamp_; }
    /// Seconds between two refreshes of the display.
    double duration() const { return refreshPeriod_; }

    FrameRateRange preferredFrameRateRange() const { return range_; }
    void setPreferredFrameRateRange(FrameRateRange range);

    bool isPaused() const { return paused_; }
    void setPaused(bool paused);

    /// Stops the link for good and releases its tick; allowed inside the tick.
    void invalidate();
    bool isValid() const { return valid_; }

    /// The display reported a refresh at media time `refreshTime`: later ticks keep to its phase.
    void syncToRefresh(double refreshTime);

private:
    DisplayLink(Tick tick, double refreshPeriod);
    void schedule();
    void unschedule();
    void fire(double scheduledTime);

    Tick tick_;
    double refreshPeriod_;
    double anchor_ = 0;
    FrameRateRange range_;
    int refreshesPerFrame_ = 1;
    double timestamp_ = 0;
    double targetTimestamp_ = 0;
    bool added_ = false;
    bool paused_ = false;
    bool valid_ = true;
    bool ticking_ = false;
    uint64_t timer_ = 0;
};

} // namespace platform
