#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tour {

/// With the boolean setting `mainStats` on, prints every 5 s how busy the main thread's run loop was:
/// "MAIN busy=<percent>% wakes=<n> busyPerWake=<ms>ms" on standard output. It watches the main run
/// loop's wakes through an observer of the moments before and after each wait.
///
/// Main thread only.
namespace MainThreadMeter {

/// Installs the meter once per process when `flag("mainStats")` is true (the program passes the tour's
/// boolean setting reader). Called when the label layer's host view is made.
using BoolSetting = std::function<bool(std::string_view key)>;
void startIfEnabled(const BoolSetting& flag);

/// The busy time of the run loop's wakes over windows of 5 s.
class Window {
public:
    explicit Window(double start) : windowStart_(start) {}

    /// The loop wakes (after waiting) or is about to wait (before waiting) at `now`; returns the line
    /// to print when a window of at least 5 s has closed.
    std::optional<std::string> afterWaiting(double now);
    std::optional<std::string> beforeWaiting(double now);

private:
    std::optional<std::string> closeIfDue(double now);

    std::optional<double> wakeStart_;
    int wakes_ = 0;
    double busy_ = 0;
    double windowStart_;
};

namespace testing {
/// Whether the observer is installed.
bool installed();
/// Removes the observer and lets `startIfEnabled` install it again.
void reset();
} // namespace testing

} // namespace MainThreadMeter
} // namespace tour
