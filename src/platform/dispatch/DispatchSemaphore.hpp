#pragma once

#include <memory>

namespace platform {

/// A counting semaphore. A cheap, copyable handle; copies share one count. Wait timeouts are real
/// seconds, also under a virtual clock.
class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long value = 0);

    /// Adds one to the count, waking one waiter.
    void signal() const;
    /// Blocks until the count is above zero, then takes one.
    void wait() const;
    /// Like `wait`, but gives up after `timeoutSeconds` (0 or less: only tries); returns whether one
    /// was taken.
    bool wait(double timeoutSeconds) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform
