#include "platform/dispatch/Termination.hpp"

#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform::Termination {
namespace {

// What the signal handler touches: lock-free state only.
std::atomic<int> arrivedSignal{0};
// The status of `requestPromptEnd`, for the watchdog; -1 before it.
std::atomic<int> promptStatus{-1};
int signalPipe[2] = {-1, -1};
static_assert(std::atomic<int>::is_always_lock_free);

// Main thread only.
std::optional<int> endStatus;

void wakeWatchdog() {
    const char byte = 1;
    // The pipe stays readable from the first write on; a full pipe (EAGAIN) is as good as a write.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

void onSignal(int signal) {
    const int saved = errno;
    arrivedSignal.store(signal);
    wakeWatchdog();
    errno = saved;
}

void waitForSignal() {
    pollfd fd{signalPipe[0], POLLIN, 0};
    while (::poll(&fd, 1, -1) <= 0) {
    }
}

// The longest grace: a longer one would not fit the sleep's count of nanoseconds, and no teardown
// needs more.
constexpr double kLongestGraceSeconds = 3600;

void watchdog(double graceSeconds) {
    waitForSignal();
    // The teardown's last step writes the settings: their waits for another program's lock end while a
    // quarter of the grace is left, so that the writes and the end itself still come within it.
    Defaults::endLockWaitsBy(std::chrono::steady_clock::now() +
                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(graceSeconds * 0.75)));
    std::this_thread::sleep_for(std::chrono::duration<double>(graceSeconds));
    const int signal = arrivedSignal.load();
    if (signal == 0) {
        Log::system(stringf("the main thread did not end the program within %g s of the end it asked for: ending it now",
                            graceSeconds));
        std::fflush(nullptr);
        ::_exit(promptStatus.load());
    }
    Log::system(stringf("the main thread did not end the program within %g s of %s: ending it now", graceSeconds,
                        signal == SIGINT ? "SIGINT" : "SIGTERM"));
    std::fflush(nullptr);
    std::signal(signal, SIG_DFL);
    ::kill(::getpid(), signal);
    ::_exit(128 + signal);
}

} // namespace

void install(double graceSeconds) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Log::system("cannot create the termination pipe");
        std::abort();
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    if (!(graceSeconds >= 0)) graceSeconds = 0; // also one that is not a number
    std::thread(watchdog, std::min(graceSeconds, kLongestGraceSeconds)).detach();
    // Level-triggered and never drained: every pass of the loop, nested or not and also one that
    // starts after the signal, sees it and stops.
    RunLoop::main().addFileDescriptor(signalPipe[0], [] { RunLoop::main().stop(); });
}

void requestEnd(int status) {
    NIMBREL_ASSERT_MAIN_THREAD();
    endStatus = status;
    // Asked before the main run loop runs (a host script that quits among its first steps), a stop
    // would find no run to end: the loop's first pass then stops it.
    if (!RunLoop::main().running()) {
        DispatchQueue::main().async([] { RunLoop::main().stop(); });
        return;
    }
    RunLoop::main().stop();
}

void requestPromptEnd(int status) {
    NIMBREL_ASSERT_MAIN_THREAD();
    promptStatus.store(status);
    // Also stops every later pass of the main run loop, as a signal does.
    wakeWatchdog();
    requestEnd(status);
}

std::optional<int> requestedEnd() { return endStatus; }

bool endPending() { return arrivedSignal.load() != 0 || promptStatus.load() >= 0; }

bool waitUnlessEnding(const DispatchGroup& group) {
    // The group tells only its own end: the end of the program is polled in between.
    constexpr double pollSeconds = 0.02;
    for (;;) {
        const bool ending = endPending();
        if (group.wait(ending ? 0 : pollSeconds)) return true;
        if (ending) return false;
    }
}

void endProcess(int status) {
    Defaults::synchronizeShared();
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace platform::Termination
