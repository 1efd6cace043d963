#include "platform/dispatch/DispatchGroup.hpp"

#include "platform/dispatch/DispatchRuntime.hpp"

#include <cassert>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

struct DispatchGroup::State {
    std::mutex lock; // guards the fields below
    std::condition_variable emptied;
    long count = 0;
    // Bumped each time the count reaches zero, so that a waiter also returns when the group was
    // re-entered before it woke up.
    unsigned long generation = 0;
    std::vector<std::pair<DispatchQueue, std::function<void()>>> notifications;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() const {
    std::lock_guard guard(state_->lock);
    ++state_->count;
}

void DispatchGroup::leave() const {
    // A waiter released by this leave may destroy the group before the notification returns: the
    // state stays alive through this copy.
    const std::shared_ptr<State> state = state_;
    std::vector<std::pair<DispatchQueue, std::function<void()>>> due;
    {
        std::lock_guard guard(state->lock);
        assert(state->count > 0 && "DispatchGroup::leave without enter");
        if (state->count == 0) return;
        if (--state->count > 0) return;
        ++state->generation;
        due.swap(state->notifications);
    }
    state->emptied.notify_all();
    for (auto& [queue, work] : due) queue.async(std::move(work));
}

void DispatchGroup::wait() const {
    std::unique_lock guard(state_->lock);
    const unsigned long start = state_->generation;
    state_->emptied.wait(guard, [&] { return state_->count == 0 || state_->generation != start; });
}

bool DispatchGroup::wait(double timeoutSeconds) const {
    std::unique_lock guard(state_->lock);
    const unsigned long start = state_->generation;
    const auto completed = [&] { return state_->count == 0 || state_->generation != start; };
    if (!(timeoutSeconds > 0)) return completed();
    return state_->emptied.wait_for(guard, detail::waitDuration(timeoutSeconds), completed);
}

void DispatchGroup::notify(const DispatchQueue& queue, std::function<void()> work) const {
    {
        std::lock_guard guard(state_->lock);
        if (state_->count > 0) {
            state_->notifications.emplace_back(queue, std::move(work));
            return;
        }
    }
    queue.async(std::move(work));
}

} // namespace platform
