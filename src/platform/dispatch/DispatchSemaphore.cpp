/*
 * Keeps a count under a mutex, with a condition variable for blocked threads. `signal` raises the
 * count and wakes one waiter; both waits take a unit under the same lock, so two threads cannot
 * take the same one.
 */
#include "platform/dispatch/DispatchSemaphore.hpp"

#include "platform/dispatch/DispatchRuntime.hpp"

#include <condition_variable>
#include <mutex>

namespace platform {

struct DispatchSemaphore::State {
    std::mutex lock;
    std::condition_variable signalled;
    long value = 0;
};

DispatchSemaphore::DispatchSemaphore(long value) : state_(std::make_shared<State>()) { state_->value = value; }

void DispatchSemaphore::signal() const {
    // A waiter woken by this signal may destroy the semaphore before the notification returns: the
    // state stays alive through this copy.
    const std::shared_ptr<State> state = state_;
    {
        std::lock_guard guard(state->lock);
        ++state->value;
    }
    state->signalled.notify_one();
}

void DispatchSemaphore::wait() const {
    std::unique_lock guard(state_->lock);
    // The predicate is tested again after a wake-up, which covers spurious wake-ups and a unit
    // already taken by another thread.
    state_->signalled.wait(guard, [this] { return state_->value > 0; });
    --state_->value;
}

bool DispatchSemaphore::wait(double timeoutSeconds) const {
    std::unique_lock guard(state_->lock);
    const auto available = [this] { return state_->value > 0; };
    // Zero or negative timeouts skip the wait and test the count once.
    if (timeoutSeconds > 0) {
        if (!state_->signalled.wait_for(guard, detail::waitDuration(timeoutSeconds), available)) return false;
    } else if (!available()) {
        return false;
    }
    --state_->value;
    return true;
}

} // namespace platform
