#pragma once

// Internal: deadlines on the media clock for `asyncAfter` and `DispatchTimer`.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace platform::detail {

/// Calls each scheduled function once its deadline (media time) is reached. On the real clock a
/// service thread sleeps until the next deadline; under a virtual clock, the call that moves the clock
/// calls the functions that became due before it returns. The functions run outside the service's lock
/// and must be short: they hand work to a queue.
class TimerService {
public:
    using Fire = std::function<void(double deadline)>;

    static TimerService& shared();
    /// Stops the service thread if the service exists (process exit).
    static void stopIfStarted();

    /// Schedules `fire`. A deadline already reached fires at once: under a virtual clock on the calling
    /// thread, else on the service thread.
    std::uint64_t schedule(double deadline, Fire fire);
    /// Forgets a scheduled entry; unknown or fired ids are ignored.
    void cancel(std::uint64_t id);
    /// The earliest deadline, or +infinity.
    double nextDeadline();
    /// Fires every entry due at `now`, earliest first.
    void fireDue(double now);
    /// The clock was installed, moved or uninstalled: re-evaluate the deadlines.
    void clockChanged();

private:
    TimerService() = default;
    void run();
    void stop();

    std::mutex lock_; // guards the fields below
    std::condition_variable changed_;
    std::map<std::pair<double, std::uint64_t>, Fire> entries_;
    std::unordered_map<std::uint64_t, double> deadlines_;
    std::uint64_t nextId_ = 1;
    std::thread thread_;
    bool stopping_ = false;
};

} // namespace platform::detail
