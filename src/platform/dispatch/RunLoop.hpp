#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

/// The main thread's event loop. Each pass runs the due timers, the work queued on
/// `DispatchQueue::main()` so far, and the handlers of readable file descriptors; when nothing is left
/// to do it waits for the next timer, for new main-queue work, for a watched descriptor or for
/// `wakeUp()`. Observers are told before and after each wait (one mode, always active).
///
/// Under a `VirtualClock` the loop never sleeps on a timer: waiting for the next timer (its own or a
/// queue's timer or `asyncAfter`) moves the virtual clock to that deadline instead. It blocks for real
/// only when no timer is pending.
///
/// Main thread only (asserted), except `wakeUp`, `stop` and `running`, which any thread may call.
/// Handlers may add and remove timers, sources and observers, including themselves, and may run the
/// loop again (nested); a removed one is never called afterwards.
class RunLoop {
public:
    using Id = std::uint64_t;

    enum Activity : unsigned {
        beforeWaiting = 1u << 0,
        afterWaiting = 1u << 1,
    };

    static RunLoop& main();

    /// Runs until `stop()`.
    void run();
    /// Runs until media time `deadline` (or `stop()`); processes pending work at least once.
    void runUntil(double deadline);
    void runFor(double seconds);
    /// Runs until `done()` is true (checked after every pass, and every 10 ms of real time while the loop
    /// waits, so that it may depend on other threads), `stop()`, or `timeoutSeconds` of real time (the
    /// real clock also under a virtual clock, so that a test never hangs); returns `done()`. For tests.
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds = 10);

    /// Ends the innermost run in progress (from any thread); without a run in progress it does nothing.
    void stop();
    /// Whether a run is in progress.
    bool running() const { return depth_.load() > 0; }
    /// Makes a waiting loop run a pass (from any thread).
    void wakeUp();

    /// A timer that fires at media time `firstFire` and then every `interval` seconds (0 or less:
    /// once; a one-shot timer is removed when it fires). The handler gets the fire time it was
    /// scheduled for. Fires missed while the loop was busy are skipped; the next one keeps to the grid.
    Id addTimer(double firstFire, double interval, std::function<void(double scheduledTime)> handler);
    void removeTimer(Id timer);

    /// Calls `onReadable` in each pass in which `fd` is readable, closed or in error (level-triggered).
    Id addFileDescriptor(int fd, std::function<void()> onReadable);
    void removeFileDescriptor(Id source);

    /// Calls `observer` at each of the given activities (a mask of `Activity`), in the order observers
    /// were added.
    Id addObserver(unsigned activities, std::function<void(Activity)> observer);
    void removeObserver(Id observer);

private:
    RunLoop();
    ~RunLoop() = delete;

    struct Timer;
    struct Source;
    struct Observer;
    struct Until;

    void loop(const Until& until);
    void fireDueTimers();
    double nextTimer() const;
    void pollSources(double timeoutSeconds, bool dispatch);
    void wait(const Until& until);
    void notify(Activity activity);

    int wakeFd_ = -1;
    std::atomic<int> depth_{0};
    std::atomic<bool> stopRequested_{false};
    Id nextId_ = 1;
    std::vector<std::shared_ptr<Timer>> timers_;
    std::vector<std::shared_ptr<Source>> sources_;
    std::vector<std::shared_ptr<Observer>> observers_;
};

} // namespace platform
