/*
 * Implements the queue handle on top of the process-wide `Runtime`, which stores the work and runs
 * it on pool threads or the main run loop. The asynchronous calls submit closures directly or
 * through the timer service; `sync` submits one and blocks until it signals completion, unless it
 * can run the work inline. `concurrentPerform` shares a loop between the caller and pool helpers
 * through an atomic index.
 */
#include "platform/dispatch/DispatchQueue.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchRuntime.hpp"
#include "platform/dispatch/TimerService.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace platform {

using detail::QueueImpl;
using detail::Runtime;

DispatchQueue::DispatchQueue(std::string label, QualityOfService qos)
    : impl_(std::make_shared<QueueImpl>(std::move(label), QueueImpl::Kind::serial, qos, 1)) {}

DispatchQueue DispatchQueue::main() { return DispatchQueue(Runtime::shared().mainQueue()); }

DispatchQueue DispatchQueue::global(QualityOfService qos) { return DispatchQueue(Runtime::shared().global(qos)); }

void DispatchQueue::async(std::function<void()> work) const { Runtime::shared().submit(impl_, std::move(work)); }

void DispatchQueue::async(const DispatchGroup& group, std::function<void()> work) const {
    // Entered before queueing, so a wait that starts after this call returns already counts the
    // work. The closure's copy of the group keeps the shared count alive.
    group.enter();
    async([group, work = std::move(work)] {
        work();
        group.leave();
    });
}

namespace {

struct SyncCall {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr error;

    void finish() {
        {
            std::lock_guard guard(lock);
            finished = true;
        }
        done.notify_all();
    }
    void wait() {
        std::unique_lock guard(lock);
        done.wait(guard, [this] { return finished; });
    }
};

} // namespace

void DispatchQueue::sync(const std::function<void()>& work) const {
    if (impl_->kind == QueueImpl::Kind::concurrent) {
        work(); // a concurrent queue has room for it right here
        return;
    }
    if (detail::holds(impl_.get())) {
        work(); // re-entry: waiting for ourselves would never end
        return;
    }
    auto call = std::make_shared<SyncCall>();
    // The work can be captured by reference because the caller blocks until it has run. The held
    // queues are thread-local, so they are copied here, on the caller's thread, and installed on
    // the thread that runs the work.
    const bool queued = Runtime::shared().submit(impl_, [call, &work, inherited = detail::heldQueues()] {
        detail::HoldScope hold(inherited);
        try {
            work();
        } catch (...) {
            call->error = std::current_exception();
        }
        call->finish();
    });
    // Submitting fails once the process is exiting; nothing would ever finish the call then.
    if (!queued) return;
    call->wait();
    if (call->error) std::rethrow_exception(call->error);
}

void DispatchQueue::asyncAfter(double seconds, std::function<void()> work) const {
    // Written as a negation so that NaN also queues at once.
    if (!(seconds > 0)) {
        async(std::move(work));
        return;
    }
    // The deadline is an absolute media time. The timer only submits the work, which then waits
    // its turn in the queue; the captured `impl_` keeps the queue alive until then.
    detail::TimerService::shared().schedule(mediaTime() + seconds, [queue = impl_, work = std::move(work)](double) mutable {
        Runtime::shared().submit(queue, std::move(work));
    });
}

const std::string& DispatchQueue::label() const { return impl_->label; }

QualityOfService DispatchQueue::qos() const { return impl_->qos; }

void concurrentPerform(std::size_t iterations, const std::function<void(std::size_t)>& body) {
    if (iterations == 0) return;
    struct Shared {
        std::atomic<std::size_t> next{0};
        std::size_t count = 0;
        const std::function<void(std::size_t)>* body = nullptr;
        std::mutex lock;
        std::condition_variable idle;
        int active = 0;      // helpers inside the loop
        bool closed = false; // the caller has returned or is about to: late helpers must not start
    };
    auto shared = std::make_shared<Shared>();
    shared->count = iterations;
    shared->body = &body;
    const auto runIterations = [](Shared& s) {
        // Each index is handed out once. The counter runs past `count` as each thread takes one
        // last index and stops.
        for (std::size_t i = s.next.fetch_add(1); i < s.count; i = s.next.fetch_add(1)) (*s.body)(i);
    };

    Runtime& runtime = Runtime::shared();
    // The caller is one of the threads: 3 iterations on 8 cores need 2 helpers. The early return
    // for 0 iterations keeps the subtraction from wrapping around.
    const std::size_t helpers = std::min<std::size_t>(iterations, static_cast<std::size_t>(Runtime::concurrency())) - 1;
    for (std::size_t h = 0; h < helpers; ++h) {
        runtime.submit(runtime.helpers(), [shared, runIterations] {
            {
                std::lock_guard guard(shared->lock);
                // A helper that starts late must not touch `body`, which belongs to a caller that
                // may have returned.
                if (shared->closed) return;
                ++shared->active;
            }
            runIterations(*shared);
            {
                std::lock_guard guard(shared->lock);
                --shared->active;
            }
            shared->idle.notify_all();
        });
    }
    runIterations(*shared);
    std::unique_lock guard(shared->lock);
    // By now all indices are taken. Closing under the lock means each helper has either registered
    // as active, and is waited for, or will see `closed` and leave.
    shared->closed = true;
    shared->idle.wait(guard, [&] { return shared->active == 0; });
}

} // namespace platform
