/*
 * Supplies media time from the monotonic clock or, while installed, from a virtual value held in
 * two atomics. Each call that installs, removes or moves the virtual clock ends in `clockChanged`,
 * which fires due timers on the calling thread and wakes the main run loop.
 */
#include "platform/dispatch/Clock.hpp"

#include "platform/dispatch/RunLoop.hpp"
#include "platform/dispatch/TimerService.hpp"

#include <algorithm>
#include <atomic>
#include <time.h>

namespace platform {
namespace {

double readClock(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::atomic<bool> virtualInstalled{false};
std::atomic<double> virtualNow{0.0};

// Due timers fire and the main run loop re-evaluates its wait whenever the clock changes.
void clockChanged() {
    auto& timers = detail::TimerService::shared();
    timers.clockChanged();
    if (virtualInstalled.load()) timers.fireDue(virtualNow.load());
    RunLoop::main().wakeUp();
}

} // namespace

double mediaTime() {
    if (virtualInstalled.load(std::memory_order_acquire)) return virtualNow.load(std::memory_order_acquire);
    return readClock(CLOCK_MONOTONIC);
}

double wallClock() { return readClock(CLOCK_REALTIME); }

void VirtualClock::install() { install(readClock(CLOCK_MONOTONIC)); }

void VirtualClock::install(double start) {
    // The value goes in before the flag, so a reader that sees the clock installed also sees its
    // start time.
    virtualNow.store(start);
    virtualInstalled.store(true);
    clockChanged();
}

void VirtualClock::uninstall() {
    virtualInstalled.store(false);
    clockChanged();
}

bool VirtualClock::isInstalled() { return virtualInstalled.load(); }

void VirtualClock::set(double time) {
    double current = virtualNow.load();
    // A failed exchange reloads `current`; the loop gives up once another thread has moved the
    // clock to `time` or beyond.
    while (time > current && !virtualNow.compare_exchange_weak(current, time)) {
    }
    clockChanged();
}

void VirtualClock::advance(double seconds) {
    const double step = std::max(seconds, 0.0);
    double current = virtualNow.load();
    // Retrying adds the step to the latest value, so concurrent advances add up.
    while (!virtualNow.compare_exchange_weak(current, current + step)) {
    }
    clockChanged();
}

} // namespace platform
