/*
 * Measures how much of the time the main run loop works rather than waits. An observer reports
 * each wake and each coming wait to a `Window`, which adds up the time between them and returns a
 * line once its span is over. The observer and its window live together in one process-wide
 * object, used on the main thread only.
 */
#include "tour/MainThreadMeter.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/Log.hpp"

namespace tour::MainThreadMeter {

namespace {

constexpr double windowSeconds = 5;

// Main thread only.
struct Installed {
    platform::RunLoop::Id observer = 0;
    std::optional<Window> window;
};
Installed installedMeter;

} // namespace

std::optional<std::string> Window::afterWaiting(double now) {
    wakeStart_ = now;
    ++wakes_;
    return closeIfDue(now);
}

std::optional<std::string> Window::beforeWaiting(double now) {
    // No wake is on record when the meter was installed in the middle of a turn; that first part
    // turn is not counted.
    if (wakeStart_) {
        busy_ += now - *wakeStart_;
        wakeStart_.reset();
    }
    return closeIfDue(now);
}

// Runs only at a wake or a wait, so an idle loop can stretch a window well past its length; the
// share is therefore taken of the real span. For example, 1.5 s busy in 6 s over 300 wakes gives
// 25% and 5.00 ms per wake.
std::optional<std::string> Window::closeIfDue(double now) {
    const double length = now - windowStart_;
    if (length < windowSeconds) return std::nullopt;
    std::string line = platform::stringf("MAIN busy=%.0f%% wakes=%d busyPerWake=%.2fms", busy_ / length * 100.0,
                                         wakes_, wakes_ > 0 ? busy_ / wakes_ * 1000.0 : 0.0);
    busy_ = 0;
    wakes_ = 0;
    // `wakeStart_` is left alone: when a window closes at a wake, that turn's busy time falls into
    // the next one.
    windowStart_ = now;
    return line;
}

void startIfEnabled(const BoolSetting& flag) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (installedMeter.observer != 0 || !flag("mainStats")) return;
    // The window has to exist before the observer, whose callback dereferences it.
    installedMeter.window.emplace(platform::mediaTime());
    installedMeter.observer = platform::RunLoop::main().addObserver(
        platform::RunLoop::beforeWaiting | platform::RunLoop::afterWaiting, [](platform::RunLoop::Activity activity) {
            Window& window = *installedMeter.window;
            const double now = platform::mediaTime();
            const auto line = activity == platform::RunLoop::afterWaiting ? window.afterWaiting(now)
                                                                           : window.beforeWaiting(now);
            if (line) platform::Log::out(*line);
        });
}

namespace testing {

bool installed() { return installedMeter.observer != 0; }

void reset() {
    NIMBREL_ASSERT_MAIN_THREAD();
    // The observer goes first, since the assignment below destroys the window it uses.
    if (installedMeter.observer != 0) platform::RunLoop::main().removeObserver(installedMeter.observer);
    installedMeter = {};
}

} // namespace testing
} // namespace tour::MainThreadMeter
