/*
 * Runs a handler on a queue at media-clock deadlines. `arm` hands the next deadline to the timer
 * service, whose callback enters `fired`; that works out the following deadline, queues `deliver`
 * on the timer's queue and arms again. A generation number tells a current service entry from one
 * voided by a later change. Calls into the timer service and the handler are made without holding
 * the state's lock.
 */
#include "platform/dispatch/DispatchTimer.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/TimerService.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

// Shared with queued deliveries, which keep it alive, and referenced weakly by service entries,
// which do not.
struct DispatchTimer::State : std::enable_shared_from_this<State> {
    explicit State(DispatchQueue q) : queue(std::move(q)) {}

    const DispatchQueue queue;

    std::mutex lock; // guards the fields below
    std::shared_ptr<const std::function<void()>> handler;
    double next = std::numeric_limits<double>::infinity(); // the next deadline
    double interval = 0;
    bool resumed = false;
    bool cancelled = false;
    bool inFlight = false;  // a delivery is queued or running
    bool firedAgain = false; // a fire came while in flight
    std::thread::id runningOn; // the thread running the handler, if any (one at a time)
    std::condition_variable handlerReturned;
    std::uint64_t generation = 0; // bumped by every change that voids the scheduled entry
    std::uint64_t entry = 0;      // the timer service entry for `next`

    // Takes the scheduled entry away (under `lock`); the caller cancels it after unlocking.
    std::uint64_t disarm() {
        // Even if the old entry fires before the caller cancels it, `fired` sees a different
        // generation and ignores it.
        ++generation;
        return std::exchange(entry, 0);
    }

    // Schedules the next deadline with the timer service, when the timer is running.
    void arm() {
        double deadline;
        std::uint64_t armedGeneration;
        {
            std::lock_guard guard(lock);
            if (!resumed || cancelled || !std::isfinite(next)) return;
            armedGeneration = ++generation;
            deadline = next;
        }
        auto& service = detail::TimerService::shared();
        // The lock is free here, so the callback can enter `fired` even before `id` has been
        // stored.
        const std::uint64_t id =
            service.schedule(deadline, [weak = weak_from_this(), armedGeneration](double scheduled) {
                if (auto self = weak.lock()) self->fired(armedGeneration, scheduled);
            });
        bool stale = false;
        {
            std::lock_guard guard(lock);
            // The timer may have changed while unlocked: armed as generation 4, then suspended
            // (5), the entry belongs to nobody and is cancelled below.
            if (generation == armedGeneration) {
                entry = id;
            } else {
                stale = true;
            }
        }
        if (stale) service.cancel(id);
    }

    void fired(std::uint64_t firedGeneration, double scheduled) {
        bool deliver = false;
        {
            std::lock_guard guard(lock);
            if (firedGeneration != generation || !resumed || cancelled) return;
            entry = 0;
            if (interval > 0) {
                const double now = mediaTime();
                next = scheduled + interval;
                // Skips missed fires but stays on the grid: scheduled 10, interval 2, now 15.5
                // gives 12, then ceil(1.75) = 2 steps more, so 16.
                if (next <= now) next += std::ceil((now - next) / interval) * interval;
                // At now = 16 the line above lands on 16 itself, so one more step gives 18; the
                // next deadline must lie in the future.
                if (next <= now) next += interval;
            } else {
                next = std::numeric_limits<double>::infinity();
            }
            if (inFlight) {
                // A flag, not a count: three fires during one run lead to a single extra run.
                firedAgain = true;
            } else {
                inFlight = true;
                deliver = true;
            }
        }
        if (deliver) enqueueDelivery();
        arm();
    }

    void enqueueDelivery() {
        queue.async([self = shared_from_this()] { self->deliver(); });
    }

    void deliver() {
        std::shared_ptr<const std::function<void()>> run;
        {
            std::lock_guard guard(lock);
            if (cancelled || !resumed) {
                // Suspended after this fire was queued: keep it due, so that `resume` delivers it.
                if (!cancelled) next = std::min(next, mediaTime());
                inFlight = false;
                firedAgain = false;
                return;
            }
            // Sharing the handler keeps it alive for this run even if `setEventHandler` or
            // `cancel` replaces or drops it meanwhile.
            run = handler;
            runningOn = std::this_thread::get_id();
        }
        if (run && *run) (*run)();
        bool again = false;
        {
            std::lock_guard guard(lock);
            runningOn = std::thread::id();
            again = firedAgain && !cancelled && resumed;
            firedAgain = false;
            // Stays true when another run follows, so a fire arriving before that run is queued
            // folds into it rather than queuing a second one.
            inFlight = again;
        }
        handlerReturned.notify_all();
        if (again) enqueueDelivery();
    }
};

DispatchTimer::DispatchTimer(DispatchQueue queue) : state_(std::make_shared<State>(std::move(queue))) {}

// A moved-from timer has no state and so nothing to cancel.
DispatchTimer::~DispatchTimer() {
    if (state_) cancel();
}

DispatchTimer::DispatchTimer(DispatchTimer&&) noexcept = default;

DispatchTimer& DispatchTimer::operator=(DispatchTimer&& other) noexcept {
    if (this != &other) {
        // The old timer is cancelled first, which may block until its handler has returned.
        if (state_) cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

void DispatchTimer::setEventHandler(std::function<void()> handler) {
    auto shared = std::make_shared<const std::function<void()>>(std::move(handler));
    std::lock_guard guard(state_->lock);
    if (!state_->cancelled) state_->handler = std::move(shared);
}

// A negative delay counts as 0. On a suspended timer this only stores the deadline, since `arm`
// returns early until `resume`.
void DispatchTimer::schedule(double delaySeconds, double intervalSeconds, double /*leewaySeconds*/) {
    std::uint64_t old;
    {
        std::lock_guard guard(state_->lock);
        if (state_->cancelled) return;
        state_->next = mediaTime() + std::max(delaySeconds, 0.0);
        state_->interval = intervalSeconds > 0 ? intervalSeconds : 0;
        old = state_->disarm();
    }
    detail::TimerService::shared().cancel(old);
    state_->arm();
}

// A deadline that passed during suspension is still in `next`, so arming makes it due at once.
// Resuming twice has no effect.
void DispatchTimer::resume() {
    {
        std::lock_guard guard(state_->lock);
        if (state_->cancelled || state_->resumed) return;
        state_->resumed = true;
    }
    state_->arm();
}

// Does not wait for a running handler. A delivery already queued finds `resumed` false and turns
// itself back into a due deadline.
void DispatchTimer::suspend() {
    std::uint64_t old;
    {
        std::lock_guard guard(state_->lock);
        if (!state_->resumed) return;
        state_->resumed = false;
        old = state_->disarm();
    }
    detail::TimerService::shared().cancel(old);
}

void DispatchTimer::cancel() {
    std::uint64_t old;
    std::shared_ptr<const std::function<void()>> handler; // released outside the lock
    {
        std::unique_lock guard(state_->lock);
        if (!state_->cancelled) {
            state_->cancelled = true;
            handler = std::move(state_->handler);
            old = state_->disarm();
        } else {
            old = 0;
        }
        const auto self = std::this_thread::get_id();
        // A repeated cancel waits here too. The handler's own thread is let through, as it would
        // otherwise wait for itself forever.
        state_->handlerReturned.wait(guard, [&] {
            return state_->runningOn == std::thread::id() || state_->runningOn == self;
        });
    }
    detail::TimerService::shared().cancel(old);
}

bool DispatchTimer::isCancelled() const {
    std::lock_guard guard(state_->lock);
    return state_->cancelled;
}

} // namespace platform
