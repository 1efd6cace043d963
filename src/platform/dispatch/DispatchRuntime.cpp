#include "platform/dispatch/DispatchRuntime.hpp"

#include "platform/dispatch/RunLoop.hpp"
#include "platform/dispatch/TimerService.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace platform::detail {
namespace {

thread_local std::vector<const QueueImpl*> held;
thread_local bool poolThread = false;

} // namespace

bool holds(const QueueImpl* queue) {
    if (queue->kind == QueueImpl::Kind::main && isMainThread()) return true;
    return std::find(held.begin(), held.end(), queue) != held.end();
}

HoldScope::HoldScope(const QueueImpl* queue) : count_(1) { held.push_back(queue); }

HoldScope::HoldScope(const std::vector<const QueueImpl*>& queues) : count_(queues.size()) {
    held.insert(held.end(), queues.begin(), queues.end());
}

HoldScope::~HoldScope() { held.resize(held.size() - count_); }

std::vector<const QueueImpl*> heldQueues() { return held; }

int Runtime::concurrency() {
    static const int cores = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    return cores;
}

Runtime& Runtime::shared() {
    // Never destroyed: worker threads that outlive the exit handler (stuck in work that never ends)
    // must still find their pool.
    static Runtime* const runtime = [] {
        auto* created = new Runtime();
        std::atexit(&Runtime::shutdownAtExit);
        return created;
    }();
    return *runtime;
}

Runtime::Runtime()
    : main_(std::make_shared<QueueImpl>("main", QueueImpl::Kind::main, QualityOfService::userInteractive, 1)),
      helpers_(std::make_shared<QueueImpl>("concurrentPerform", QueueImpl::Kind::concurrent,
                                           QualityOfService::userInitiated, concurrency())) {
    static const char* const labels[] = {"global.userInteractive", "global.userInitiated", "global.utility",
                                         "global.background"};
    for (std::size_t i = 0; i < globals_.size(); ++i) {
        globals_[i] = std::make_shared<QueueImpl>(labels[i], QueueImpl::Kind::concurrent,
                                                  static_cast<QualityOfService>(i), concurrency());
    }
}

const std::shared_ptr<QueueImpl>& Runtime::global(QualityOfService qos) const {
    return globals_.at(static_cast<std::size_t>(qos));
}

bool Runtime::submit(const std::shared_ptr<QueueImpl>& queue, Task task) {
    if (stopping_.load()) return false; // the process is exiting: the work is dropped
    bool wakeMain = false;
    bool needWorker = false;
    {
        std::lock_guard guard(queue->lock);
        queue->tasks.push_back(std::move(task));
        if (queue->kind == QueueImpl::Kind::main) {
            // The run loop checks for work before it waits, so only the first item needs to wake it.
            wakeMain = queue->tasks.size() == 1;
        } else if (queue->drainers < queue->width) {
            ++queue->drainers;
            needWorker = true;
        }
    }
    if (wakeMain) RunLoop::main().wakeUp();
    if (needWorker) schedule(queue);
    return true;
}

void Runtime::schedule(std::shared_ptr<QueueImpl> queue) {
    std::lock_guard guard(lock_);
    if (stopping_.load()) return;
    runnable_.push_back(std::move(queue));
    if (runnable_.size() > idle_) {
        // Every worker is busy (perhaps blocked): grow the pool rather than let this queue starve.
        Worker& worker = workers_.emplace_back();
        ++running_;
        worker.thread = std::thread([this, &worker] { work(worker); });
    } else {
        workReady_.notify_one();
    }
}

void Runtime::work(Worker& self) {
    poolThread = true;
    std::unique_lock lock(lock_);
    for (;;) {
        if (runnable_.empty() && !stopping_.load()) {
            ++idle_;
            workReady_.wait(lock, [this] { return stopping_.load() || !runnable_.empty(); });
            --idle_;
        }
        if (stopping_.load()) break;
        std::shared_ptr<QueueImpl> queue = std::move(runnable_.front());
        runnable_.pop_front();
        lock.unlock();
        drain(queue);
        queue.reset();
        lock.lock();
    }
    self.exited = true;
    --running_;
    workerExited_.notify_all();
}

void Runtime::drain(const std::shared_ptr<QueueImpl>& queue) {
    HoldScope hold(queue.get());
    for (;;) {
        Task task;
        {
            std::lock_guard guard(queue->lock);
            if (queue->tasks.empty() || stopping_.load()) {
                --queue->drainers;
                return;
            }
            task = std::move(queue->tasks.front());
            queue->tasks.pop_front();
        }
        task();
    }
}

bool Runtime::mainHasWork() {
    std::lock_guard guard(main_->lock);
    return !main_->tasks.empty();
}

void Runtime::drainMain() {
    NIMBREL_ASSERT_MAIN_THREAD();
    // Only the items queued so far: work that queues more main work must not keep the loop from its
    // timers and sources.
    std::size_t count;
    {
        std::lock_guard guard(main_->lock);
        count = main_->tasks.size();
    }
    for (std::size_t i = 0; i < count; ++i) {
        Task task;
        {
            std::lock_guard guard(main_->lock);
            if (main_->tasks.empty() || stopping_.load()) return;
            task = std::move(main_->tasks.front());
            main_->tasks.pop_front();
        }
        task();
    }
}

void Runtime::shutdownAtExit() { shared().shutdown(); }

void Runtime::shutdown() {
    TimerService::stopIfStarted();
    std::unique_lock lock(lock_);
    // The handler may be registered more than once (see `stopThreadsBeforeExitHandlersSoFar`).
    if (stopping_.exchange(true)) return;
    workReady_.notify_all();
    // Idle workers leave at once; a worker in the middle of an item gets a moment to finish it. Queued
    // items are left as they are: running or destroying them now could touch objects that static
    // destruction has already taken down.
    const std::size_t self = poolThread ? 1 : 0;
    workerExited_.wait_for(lock, std::chrono::seconds(1), [&] { return running_ <= self; });
    for (Worker& worker : workers_) {
        if (worker.exited) {
            worker.thread.join();
        } else {
            worker.thread.detach();
        }
    }
}

} // namespace platform::detail
