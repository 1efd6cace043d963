#pragma once

#include "platform/dispatch/DispatchQueue.hpp"

#include <functional>
#include <memory>

namespace platform {

/// A timer source: runs its event handler on a queue at a deadline and, when repeating, every interval
/// after it, on the media clock (so it follows a `VirtualClock`).
///
/// It is created suspended: set the handler, `schedule`, then `resume`. Fires that come while a
/// handler is still queued or running are folded into one more run, so the handler never runs twice
/// at once, also on a global queue; fires missed while the process was busy are skipped, the next
/// one keeps to the interval's grid. A fire that came due while the timer was suspended is delivered
/// once on `resume`.
///
/// After `cancel` (or destruction) returns, the handler is never started again, even when a fire was
/// already queued, and is not running on any thread: `cancel` waits for a handler in progress, unless
/// it is called from that handler. A handler must therefore not block on a thread that may cancel its
/// timer. All operations may be called from any thread, including from the handler itself.
class DispatchTimer {
public:
    explicit DispatchTimer(DispatchQueue queue);
    ~DispatchTimer();
    DispatchTimer(DispatchTimer&&) noexcept;
    DispatchTimer& operator=(DispatchTimer&&) noexcept;
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    void setEventHandler(std::function<void()> handler);

    /// First fire `delaySeconds` from now, then every `intervalSeconds` (0 or less: once). `leeway` is
    /// how late a fire may come to let the system save wake-ups; this timer always aims at the
    /// deadline itself, which honours any leeway. Replaces an earlier schedule.
    void schedule(double delaySeconds, double intervalSeconds = 0, double leewaySeconds = 0);

    void resume();
    void suspend();
    void cancel();
    bool isCancelled() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform
