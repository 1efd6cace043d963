#pragma once

namespace platform {

/// Monotonic seconds (CLOCK_MONOTONIC) for timing and pacing. While a `VirtualClock` is installed,
/// it returns the virtual time instead.
double mediaTime();

/// Seconds since 1970 (CLOCK_REALTIME). Always the real clock, also under a virtual clock.
double wallClock();

/// A process-wide virtual media clock for tests. While it is installed, `mediaTime()` returns its value,
/// which moves only through `set` and `advance` (from any thread) and never backwards.
///
/// Time-based work follows it: `asyncAfter` work and `DispatchTimer`s whose deadline is reached are
/// handed to their queues by the call that moves the clock, and the main run loop never sleeps on a
/// timer: when it would wait for the next timer (its own, or a queue's), it moves the clock to that
/// timer's fire time instead. Display links and pacing therefore run as fast as the CPU allows and
/// always see the same times.
///
/// Timeouts of `DispatchGroup::wait` and `DispatchSemaphore::wait`, and the safety timeout of
/// `RunLoop::runUntil(predicate)`, stay on the real clock: they bound how long a thread blocks, and
/// a virtual clock that nobody moves must not turn them into endless waits.
///
/// Install the clock before scheduling timed work and uninstall it after cancelling that work:
/// deadlines are media times, and uninstalling returns `mediaTime()` to the real clock, which may lie
/// before the virtual time.
class VirtualClock {
public:
    /// Installs the clock starting at the current real media time, so that time runs on smoothly.
    static void install();
    /// Installs the clock starting at `start` seconds.
    static void install(double start);
    static void uninstall();
    static bool isInstalled();

    /// Moves the clock to `time`; an earlier time than the current one leaves the clock where it is.
    static void set(double time);
    /// Moves the clock forward by `seconds` (negative values count as 0).
    static void advance(double seconds);
};

} // namespace platform
