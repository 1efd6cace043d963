/*
 * Keeps scheduled functions in order of deadline and calls them when the media clock gets there.
 * entries_ is sorted by deadline and id, while deadlines_ maps an id back to its deadline so that
 * cancel can rebuild the key; both change together under lock_. On the real clock the thread in
 * run sleeps and then calls fireDue; under a virtual clock that thread only waits, and fireDue
 * runs on the caller's thread.
 */
#include "platform/dispatch/TimerService.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchRuntime.hpp"
#include "platform/dispatch/ThreadExit.hpp"

#include <atomic>
#include <chrono>
#include <limits>
#include <vector>

namespace platform::detail {
namespace {

// Kept apart from the static in shared so that stopIfStarted can look for the service without
// creating it.
std::atomic<TimerService*> instance{nullptr};

} // namespace

TimerService& TimerService::shared() {
    static TimerService* const service = [] {
        Runtime::shared(); // the runtime's exit handler stops this service first
        auto* created = new TimerService();
        instance.store(created);
        return created;
    }();
    return *service;
}

void TimerService::stopIfStarted() {
    if (TimerService* service = instance.load()) service->stop();
}

// Joins outside the lock, because run needs the lock to see stopping_ and return. Moving thread_
// out leaves a second call nothing to join.
void TimerService::stop() {
    std::thread thread;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        thread = std::move(thread_);
    }
    changed_.notify_all();
    if (thread.joinable()) {
        // A fired function may lead here on the service thread, which cannot join itself.
        if (thread.get_id() == std::this_thread::get_id()) {
            joinAtExit(std::move(thread));
        } else {
            thread.join();
        }
    }
}

std::uint64_t TimerService::schedule(double deadline, Fire fire) {
    std::uint64_t id;
    {
        std::lock_guard guard(lock_);
        // Ids start at 1, so 0 means nothing was scheduled, and cancel ignores it.
        if (stopping_) return 0;
        id = nextId_++;
        // The id keeps equal deadlines apart and in scheduling order: with ids 3 and 4 both due at
        // 5.0, 3 fires first.
        entries_.emplace(std::make_pair(deadline, id), std::move(fire));
        deadlines_.emplace(id, deadline);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
    // Under a virtual clock nobody else fires a deadline that is already due.
    if (VirtualClock::isInstalled() && deadline <= mediaTime()) fireDue(mediaTime());
    return id;
}

// An entry that fireDue has already taken is no longer found, so its function may still run after
// this returns.
void TimerService::cancel(std::uint64_t id) {
    if (id == 0) return;
    Fire dropped; // destroyed outside the lock: it may own the last reference to anything
    std::lock_guard guard(lock_);
    auto found = deadlines_.find(id);
    if (found == deadlines_.end()) return;
    auto entry = entries_.find({found->second, id});
    dropped = std::move(entry->second);
    entries_.erase(entry);
    deadlines_.erase(found);
}

double TimerService::nextDeadline() {
    std::lock_guard guard(lock_);
    return entries_.empty() ? std::numeric_limits<double>::infinity() : entries_.begin()->first.first;
}

// Takes the due entries out under the lock and calls them without it, so they may schedule or
// cancel. With now at 10 and deadlines 8, 10 and 12, it calls the first two with 8 and 10 and
// leaves 12.
void TimerService::fireDue(double now) {
    std::vector<std::pair<double, Fire>> due;
    {
        std::lock_guard guard(lock_);
        while (!entries_.empty() && entries_.begin()->first.first <= now) {
            auto entry = entries_.begin();
            due.emplace_back(entry->first.first, std::move(entry->second));
            deadlines_.erase(entry->first.second);
            entries_.erase(entry);
        }
    }
    for (auto& [deadline, fire] : due) fire(deadline);
}

void TimerService::clockChanged() {
    // Taking the lock orders this wake-up after a waiter's check, so it cannot be lost.
    { std::lock_guard guard(lock_); }
    changed_.notify_all();
}

void TimerService::run() {
    std::unique_lock lock(lock_);
    while (!stopping_) {
        if (entries_.empty() || VirtualClock::isInstalled()) {
            // Nothing to wait for, or the virtual clock's movers fire due entries themselves.
            changed_.wait(lock);
            continue;
        }
        const double now = mediaTime();
        const double next = entries_.begin()->first.first;
        if (next > now) {
            // A notify ends this wait early, and the loop then looks at the first entry again,
            // which may be a newly scheduled earlier one.
            changed_.wait_for(lock, waitDuration(next - now));
            continue;
        }
        // fireDue locks the same non-recursive mutex, so holding it here would deadlock.
        lock.unlock();
        fireDue(now);
        lock.lock();
    }
}

} // namespace platform::detail
