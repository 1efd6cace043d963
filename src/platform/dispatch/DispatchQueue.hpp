#pragma once

#include "platform/dispatch/MainThread.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace platform {

namespace detail {
struct QueueImpl;
}

class DispatchGroup;

/// How urgent a queue's work is. The global queues are distinct per class; on Linux the class does not
/// change thread priorities, all work runs on the same pool of worker threads.
enum class QualityOfService { userInteractive, userInitiated, utility, background };

/// A queue of work items (closures).
///
/// - `main()`: the main thread's queue, drained by the main `RunLoop` (nothing runs while nobody runs
///   the loop).
/// - Serial queues (`DispatchQueue(label, qos)`): items run one at a time, in the order they were
///   queued, each on a worker thread of the process-wide pool.
/// - Global queues (`global(qos)`): concurrent; items start in order but may run side by side, at most
///   as many at once per queue as the machine has cores (at least 2).
///
/// A `DispatchQueue` is a cheap, copyable handle; the queue lives while a handle or queued work refers
/// to it. All operations may be called from any thread. Work must not throw: an exception that leaves
/// a work item ends the program (`std::terminate`), except inside `sync`, which passes it on to the
/// caller.
///
/// The worker pool grows when every worker is busy, so a serial queue always gets a thread even while
/// other work blocks. At process exit the pool stops: work that has not started is dropped, running
/// work gets a short time to finish, timers stop firing.
class DispatchQueue {
public:
    /// A new serial queue.
    DispatchQueue(std::string label, QualityOfService qos);

    static DispatchQueue main();
    static DispatchQueue global(QualityOfService qos);

    /// Queues `work` and returns at once.
    void async(std::function<void()> work) const;
    /// Enters `group`, queues `work`, and leaves the group when the work has run.
    void async(const DispatchGroup& group, std::function<void()> work) const;

    /// Runs `work` on this queue and waits for it; an exception thrown by `work` is rethrown here.
    /// On a serial queue (and the main queue) the work runs on the queue's thread after everything
    /// queued before it, while the caller blocks. On a global queue it runs at once on the calling
    /// thread.
    ///
    /// Deadlock-safe re-entry: when the calling thread is already running work of this queue (or, for
    /// the main queue, is the main thread), waiting would never end; the work then runs at once, inline
    /// on the calling thread, ahead of anything still queued. The same holds through nested `sync`
    /// calls: work running for a `sync` inherits the queues its caller holds, so `a.sync` -> `b.sync`
    /// -> `a.sync` runs the innermost call inline instead of deadlocking.
    ///
    /// Calling `main().sync` from another thread needs the main run loop to be running; a main thread
    /// blocked on that thread deadlocks, as it would on any platform.
    void sync(const std::function<void()>& work) const;

    /// Queues `work` once `seconds` of media time have passed (at once for `seconds` <= 0).
    void asyncAfter(double seconds, std::function<void()> work) const;

    const std::string& label() const;
    QualityOfService qos() const;

    bool operator==(const DispatchQueue& other) const { return impl_ == other.impl_; }

private:
    explicit DispatchQueue(std::shared_ptr<detail::QueueImpl> impl) : impl_(std::move(impl)) {}

    std::shared_ptr<detail::QueueImpl> impl_;
};

/// Calls `body(i)` for every i in [0, iterations) exactly once, spread over the calling thread and
/// up to (cores - 1) pool workers, and returns when all calls have returned. The calling thread always
/// takes part, so it completes even when no worker is free, and may be nested. `body` must not throw.
void concurrentPerform(std::size_t iterations, const std::function<void(std::size_t)>& body);

} // namespace platform
