#pragma once

#include "platform/dispatch/Clock.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace render {

/// An opt-in diagnostic for hitches (frames that come late). With the boolean setting `hitchLog` on,
/// it keeps a short history of timed events, GPU frame times and system counters; the tour prints one
/// "HITCH " line per long gap between ticks, putting the gap next to what happened in the 1.5 s before
/// it, and one "SYSW " line every 5 s with the system's CPU load. With the setting off every operation
/// costs one flag test: `time` runs its body and nothing else, and producers build no text.
///
/// `time`, `note` and `gpuFrame` may be called from any thread; `start`, `sampleVM`, `window`,
/// `report` and the wake times belong to the main thread.
namespace HitchLog {

/// Appends an event ("m " + message on the main thread, "b " + message elsewhere), keeping the last 64.
/// Does nothing when off.
void note(const std::string& message);

namespace detail {
/// -1 until the setting was read, then 0 or 1.
inline std::atomic<int> enabledState{-1};
bool readEnabled();
std::string timedText(const std::string& label, double ms);

template <class Label>
void noteTimed(Label& label, double t0, double minMs) {
    const double ms = (platform::mediaTime() - t0) * 1000.0;
    if (ms >= minMs) note(timedText(std::string(label()), ms));
}
} // namespace detail

/// The setting `hitchLog` (absent: off), read once per process.
inline bool enabled() {
    const int state = detail::enabledState.load(std::memory_order_relaxed);
    if (state >= 0) [[likely]] return state != 0;
    return detail::readEnabled();
}

/// Runs `body` and, when on and it took at least `minMs` milliseconds, notes "<label> <ms>ms".
/// `label` is a callable returning the label text, called only when the event is noted. An exception
/// from the body passes on and notes nothing.
template <class Label, class Body>
decltype(auto) time(Label&& label, double minMs, Body&& body) {
    if (!enabled()) return std::forward<Body>(body)();
    const double t0 = platform::mediaTime();
    if constexpr (std::is_void_v<decltype(std::forward<Body>(body)())>) {
        std::forward<Body>(body)();
        detail::noteTimed(label, t0, minMs);
    } else {
        decltype(auto) result = std::forward<Body>(body)();
        detail::noteTimed(label, t0, minMs);
        return result;
    }
}

/// Installs the main run loop's observer of long wakes, once, when on (main thread).
void start();

/// Records the GPU time of a completed frame (keeping the last 12) and notes "gpu frame <ms>ms" above
/// 25 ms. Does nothing when off.
void gpuFrame(double ms);

/// Samples the VM and CPU counters into their rings (the last 40 each); does nothing when off.
void sampleVM();

/// Prints "SYSW <site> <cpu text> therm=<state>" when on.
void window(const std::string& site);

/// Prints the HITCH line for a gap of `gap` seconds at `siteTime` when on, then forgets the events.
void report(const std::string& site, double siteTime, double gap, const std::string& extra);

/// Seconds spent in the tour's tick and in drawing during the current run-loop wake; the tick and
/// the renderer add to them, the observer resets them when the loop wakes (main thread only).
inline double wakeTick = 0;
inline double wakeDraw = 0;

namespace testing {
/// Forgets every event, GPU time, sample and wake time and switches the log on or off, whatever the
/// setting says (the run-loop observer, once installed, stays).
void reset(bool enabled);
/// The texts of the stored events, oldest first.
std::vector<std::string> events();
/// What the run-loop observer does at one of the run loop's activities.
void observe(unsigned activity);
bool observerInstalled();
} // namespace testing

} // namespace HitchLog
} // namespace render
