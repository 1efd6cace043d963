/*
 * Runs the main thread's timers, main queue and file descriptors in repeated passes until a stop,
 * a predicate or a deadline ends the loop. Each pass does the ready work first, then tests the end
 * conditions, and sleeps in `wait` only when nothing is due. Other threads interrupt the sleep by
 * writing to an eventfd that is polled with the sources. Under a virtual clock, `wait` moves the
 * clock to the next deadline instead of sleeping. Handlers may change the lists, so passes work on
 * copies and skip entries marked as removed.
 */
#include "platform/dispatch/RunLoop.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchRuntime.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/TimerService.hpp"
#include "platform/foundation/Log.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr double forever = std::numeric_limits<double>::infinity();
constexpr double predicatePoll = 0.01; // seconds

double realNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sets `removed` before erasing, because a pass further up the stack may hold a copy of the list
// and must skip the entry. An unknown id does nothing.
template <class List>
void eraseId(List& list, RunLoop::Id id) {
    auto found = std::find_if(list.begin(), list.end(), [id](const auto& item) { return item->id == id; });
    if (found == list.end()) return;
    (*found)->removed = true;
    list.erase(found);
}

} // namespace

struct RunLoop::Timer {
    Id id;
    double next;
    double interval;
    std::function<void(double)> handler;
    bool removed = false;
};

struct RunLoop::Source {
    Id id;
    int fd;
    std::function<void()> handler;
    bool removed = false;
};

struct RunLoop::Observer {
    Id id;
    unsigned activities;
    std::function<void(Activity)> handler;
    bool removed = false;
};

// End conditions for one `loop` call; the defaults mean that only `stop` ends it.
struct RunLoop::Until {
    double deadline = forever;                   // media time
    const std::function<bool()>* done = nullptr; // checked after every pass
    double realDeadline = forever;               // steady-clock seconds
};

RunLoop& RunLoop::main() {
    // Never destroyed: queues on other threads may still wake it while the process exits.
    static RunLoop* const loop = new RunLoop();
    return *loop;
}

RunLoop::RunLoop() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wakeFd_ < 0) {
        Log::system("cannot create the main run loop's wake-up descriptor");
        std::abort();
    }
}

void RunLoop::wakeUp() {
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) is as good as a write: the loop is woken either way.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void RunLoop::stop() {
    // With no loop running, a stored request would end the next run at once.
    if (depth_.load() == 0) return;
    // The flag is set before the wake-up, so the woken loop finds it.
    stopRequested_.store(true);
    wakeUp();
}

void RunLoop::run() { loop(Until{}); }

// A deadline already past still gets one pass, as `loop` tests it after the work.
void RunLoop::runUntil(double deadline) { loop(Until{deadline}); }

void RunLoop::runFor(double seconds) { runUntil(mediaTime() + seconds); }

// The timeout counts real seconds, so moving a virtual clock does not use it up. The final call to
// `done` gives the current answer even when a stop or the timeout ended the loop.
bool RunLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (done()) return true;
    loop(Until{forever, &done, realNow() + timeoutSeconds});
    return done();
}

void RunLoop::loop(const Until& until) {
    NIMBREL_ASSERT_MAIN_THREAD();
    // Counts nested loops, which arise when a handler runs the loop again; the destructor restores
    // the count on every way out.
    struct Depth {
        std::atomic<int>& depth;
        explicit Depth(std::atomic<int>& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } depth(depth_);
    auto& runtime = detail::Runtime::shared();
    for (;;) {
        fireDueTimers();
        runtime.drainMain();
        pollSources(0, true);
        // Tested after `pollSources` has emptied the wake-up counter, so a stop whose wake-up was
        // just consumed is still noticed. Taking the flag back to false ends only the innermost
        // loop.
        if (stopRequested_.exchange(false)) return;
        if (until.done && (*until.done)()) return;
        if (mediaTime() >= until.deadline || realNow() >= until.realDeadline) return;
        // Work added by this pass's handlers is run without sleeping, but only after the end
        // conditions were tested, so a steady stream of work cannot keep the loop from ending.
        if (runtime.mainHasWork() || nextTimer() <= mediaTime()) continue;
        wait(until);
    }
}

void RunLoop::wait(const Until& until) {
    double target = std::min(nextTimer(), until.deadline);
    double realLeft = until.realDeadline - realNow();
    // A predicate may turn true on another thread without waking the loop: look again now and then.
    if (until.done) realLeft = std::min(realLeft, predicatePoll);
    notify(beforeWaiting);
    if (VirtualClock::isInstalled()) {
        // Includes the queue timers, so the clock does not jump past one: with a loop timer at 8
        // and a queue timer at 5, it moves to 5.
        target = std::min(target, detail::TimerService::shared().nextDeadline());
        if (std::isfinite(target)) {
            VirtualClock::set(target); // also hands due queue timers to their queues
        } else {
            // No deadline is left to jump to, so only a descriptor, a wake-up or the real time
            // limit can end this wait.
            pollSources(realLeft, false);
        }
    } else {
        // Only sleeps: ready descriptors stay readable, and the next pass calls their handlers.
        pollSources(std::min(target - mediaTime(), realLeft), false);
    }
    notify(afterWaiting);
}

// Polls the wake-up descriptor and the sources. With `dispatch` false it merely waits and empties
// the wake-up counter.
void RunLoop::pollSources(double timeoutSeconds, bool dispatch) {
    std::vector<pollfd> fds;
    fds.reserve(sources_.size() + 1);
    fds.push_back({wakeFd_, POLLIN, 0});
    // The copy keeps indexes in step with `fds` (source i is at i + 1) and keeps a source alive
    // while its handler removes it.
    const std::vector<std::shared_ptr<Source>> watched = sources_;
    for (const auto& source : watched) fds.push_back({source->fd, POLLIN, 0});

    timespec timeout{};
    timespec* timeoutPointer = nullptr;
    // An infinite timeout leaves the pointer null, which lets ppoll block without limit. Otherwise
    // 2.5 s becomes 2 s and 500000000 ns, and negative values become 0.
    if (!(timeoutSeconds >= forever)) {
        const auto wait = detail::waitDuration(timeoutSeconds);
        timeout.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
        timeout.tv_nsec = static_cast<long>(wait.count() % 1000000000);
        timeoutPointer = &timeout;
    }
    if (::ppoll(fds.data(), fds.size(), timeoutPointer, nullptr) <= 0) return; // timeout or signal
    if (fds[0].revents != 0) {
        std::uint64_t count;
        // One read resets the counter to zero, so several wake-ups merge into one.
        [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &count, sizeof count);
    }
    if (!dispatch) return;
    for (std::size_t i = 0; i < watched.size(); ++i) {
        const short events = fds[i + 1].revents;
        // Error and hang-up conditions also count as events and reach the handler, although only
        // POLLIN was asked for.
        if (events == 0 || watched[i]->removed) continue;
        if (events & POLLNVAL) {
            // Closed without being removed: it can never be waited on again.
            Log::system(stringf("run loop: descriptor %d is not open; it is no longer watched", watched[i]->fd));
            eraseId(sources_, watched[i]->id);
            continue;
        }
        watched[i]->handler();
    }
}

double RunLoop::nextTimer() const {
    double next = forever;
    for (const auto& timer : timers_) next = std::min(next, timer->next);
    return next;
}

void RunLoop::fireDueTimers() {
    const double now = mediaTime();
    // Collected before any handler runs, so a timer added by a handler waits for a later pass.
    std::vector<std::shared_ptr<Timer>> due;
    for (const auto& timer : timers_) {
        if (timer->next <= now) due.push_back(timer);
    }
    // Earliest deadline first; equal deadlines go by id, so the timer added first fires first.
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
        return a->next != b->next ? a->next < b->next : a->id < b->id;
    });
    for (const auto& timer : due) {
        if (timer->removed) continue; // removed by an earlier handler of this pass
        const double scheduled = timer->next;
        if (timer->interval > 0) {
            const double current = mediaTime();
            double next = scheduled + timer->interval;
            // Skips missed fires while keeping the grid: scheduled 1.0, interval 0.5, current 2.2
            // gives 1.5, then ceil(1.4) = 2 steps more, so 2.5.
            if (next <= current) next += std::ceil((current - next) / timer->interval) * timer->interval;
            // At current = 2.0 the step above lands exactly on 2.0, so one more interval gives
            // 2.5.
            if (next <= current) next += timer->interval;
            timer->next = next;
        } else {
            // Erased before its handler runs, so a loop nested in the handler does not fire it
            // again; `due` keeps it alive.
            eraseId(timers_, timer->id);
        }
        timer->handler(scheduled);
    }
}

void RunLoop::notify(Activity activity) {
    const std::vector<std::shared_ptr<Observer>> observers = observers_;
    for (const auto& observer : observers) {
        // `activities` is a bit mask, so one observer can follow several activities.
        if (!observer->removed && (observer->activities & activity)) observer->handler(activity);
    }
}

// `firstFire` is an absolute media time, not a delay. An interval of 0 or less makes the timer
// fire once.
RunLoop::Id RunLoop::addTimer(double firstFire, double interval, std::function<void(double)> handler) {
    NIMBREL_ASSERT_MAIN_THREAD();
    const Id id = nextId_++;
    timers_.push_back(std::make_shared<Timer>(Timer{id, firstFire, interval > 0 ? interval : 0, std::move(handler)}));
    return id;
}

void RunLoop::removeTimer(Id timer) {
    NIMBREL_ASSERT_MAIN_THREAD();
    eraseId(timers_, timer);
}

RunLoop::Id RunLoop::addFileDescriptor(int fd, std::function<void()> onReadable) {
    NIMBREL_ASSERT_MAIN_THREAD();
    // Timers, descriptors and observers draw ids from the same counter.
    const Id id = nextId_++;
    sources_.push_back(std::make_shared<Source>(Source{id, fd, std::move(onReadable)}));
    return id;
}

// Does not close the descriptor, which stays with the caller.
void RunLoop::removeFileDescriptor(Id source) {
    NIMBREL_ASSERT_MAIN_THREAD();
    eraseId(sources_, source);
}

RunLoop::Id RunLoop::addObserver(unsigned activities, std::function<void(Activity)> observer) {
    NIMBREL_ASSERT_MAIN_THREAD();
    const Id id = nextId_++;
    observers_.push_back(std::make_shared<Observer>(Observer{id, activities, std::move(observer)}));
    return id;
}

void RunLoop::removeObserver(Id observer) {
    NIMBREL_ASSERT_MAIN_THREAD();
    eraseId(observers_, observer);
}

} // namespace platform
