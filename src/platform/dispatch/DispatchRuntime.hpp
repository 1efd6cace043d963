#pragma once

// Internals shared by the dispatch types: queue state, the worker pool and the main queue.

#include "platform/dispatch/DispatchQueue.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::detail {

using Task = std::function<void()>;

/// A wait of `seconds` for the standard waits, clamped so that very long or infinite timeouts do not
/// overflow the clock's representation (a year is as good as forever here).
inline std::chrono::nanoseconds waitDuration(double seconds) {
    const double clamped = seconds < 0 ? 0 : (seconds < 3.0e7 ? seconds : 3.0e7);
    return std::chrono::nanoseconds(static_cast<long long>(clamped * 1e9));
}

struct QueueImpl {
    enum class Kind { main, serial, concurrent };

    QueueImpl(std::string label_, Kind kind_, QualityOfService qos_, int width_)
        : label(std::move(label_)), kind(kind_), qos(qos_), width(width_) {}

    const std::string label;
    const Kind kind;
    const QualityOfService qos;
    const int width; // how many items may run at once (1 for serial queues)

    std::mutex lock;       // guards the two fields below
    std::deque<Task> tasks;
    int drainers = 0;      // pool slots taken by this queue (scheduled or running), at most `width`
};

/// The queues the calling thread is running work for (innermost last); used by `sync` to recognise
/// re-entry. The main thread holds the main queue implicitly.
bool holds(const QueueImpl* queue);

/// Marks the calling thread as running work of `queues` for the scope's lifetime.
class HoldScope {
public:
    explicit HoldScope(const QueueImpl* queue);
    explicit HoldScope(const std::vector<const QueueImpl*>& queues);
    ~HoldScope();
    HoldScope(const HoldScope&) = delete;
    HoldScope& operator=(const HoldScope&) = delete;

private:
    std::size_t count_;
};
std::vector<const QueueImpl*> heldQueues();

/// The process-wide pool of worker threads, the main queue and the global queues. Created on first use
/// and never destroyed; an exit handler stops it (see `DispatchQueue`).
class Runtime {
public:
    static Runtime& shared();

    const std::shared_ptr<QueueImpl>& mainQueue() const { return main_; }
    const std::shared_ptr<QueueImpl>& global(QualityOfService qos) const;
    /// A concurrent queue without work of its own, used for `concurrentPerform`'s helpers.
    const std::shared_ptr<QueueImpl>& helpers() const { return helpers_; }

    /// Queues `task`; false when the process is exiting and the task was dropped.
    bool submit(const std::shared_ptr<QueueImpl>& queue, Task task);

    /// Main run loop: whether the main queue holds work, and running the items queued so far.
    bool mainHasWork();
    void drainMain();

    /// Width of the global queues: the number of cores, at least 2.
    static int concurrency();

    /// The exit handler: stops the pool (once; later calls do nothing).
    static void shutdownAtExit();

private:
    Runtime();
    struct Worker {
        std::thread thread;
        bool exited = false;
    };

    void schedule(std::shared_ptr<QueueImpl> queue);
    void work(Worker& self);
    void drain(const std::shared_ptr<QueueImpl>& queue);
    void shutdown();

    std::shared_ptr<QueueImpl> main_;
    std::array<std::shared_ptr<QueueImpl>, 4> globals_;
    std::shared_ptr<QueueImpl> helpers_;

    std::mutex lock_;                     // guards the fields below
    std::condition_variable workReady_;   // runnable_ gained an entry, or stopping
    std::condition_variable workerExited_;
    std::deque<std::shared_ptr<QueueImpl>> runnable_; // queues waiting for a worker
    std::list<Worker> workers_;
    std::size_t idle_ = 0;
    std::size_t running_ = 0; // workers that have not exited
    std::atomic<bool> stopping_{false}; // set once, under lock_
};

} // namespace platform::detail
