#include "platform/dispatch/Termination.hpp"

#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Sanitizers.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/syscall.h>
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

// The kernel releases an ending process's memory and files in whichever of its threads ends last, and
// that is mostly one of the lowest-priority threads the GL driver runs (its shader cache's writers, at
// nice 19), which a busy machine lets run last and least: a root-window run ended 0.2 to 6 s after its
// teardown, its last thread unmapping the memory and then waiting for the file watch's release. A
// helper process that shares the memory and the files outlives every thread of this one: the process
// ends as soon as its threads have stopped, and the helper, at the priority of the thread that ends the
// program, releases both afterwards. Without a helper the end is as before: so it is under the thread
// sanitizer, whose runtime takes a process that shares its memory for a fork and would reset its own
// state under the ending threads.
#if defined(NIMBREL_THREAD_SANITIZER)
void leaveTheReleaseToAHelper() {}
#else
// The helper: it waits until the process (every thread of it) has ended, then closes the files and
// ends, which releases the memory. Only system calls, made directly, and nothing a sanitizer adds: it
// shares the memory of a process that is going away, and nothing of the C library's or a sanitizer's
// per-thread state is its own.
__attribute__((no_sanitize("address", "undefined"))) int releaseAfterTheEnd(void* processFd) {
    static pollfd ended;
    ended.fd = int(reinterpret_cast<std::intptr_t>(processFd));
    ended.events = POLLIN;
    // Every signal is blocked: the wait ends with the process's end, or with an error.
    ::syscall(SYS_poll, &ended, 1L, -1L);
    ::syscall(SYS_close_range, 0L, long(~0U), 0L);
    return 0;
}

void leaveTheReleaseToAHelper() {
    // The watchdog and the main thread may both be ending the process: one helper, on the one stack.
    static std::atomic<bool> made{false};
    if (made.exchange(true)) return;
    const long self = ::syscall(SYS_pidfd_open, long(::getpid()), 0L);
    if (self < 0) return;
    // No handler of this process runs in the helper: it takes no signal but those nothing can block.
    sigset_t all, saved;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    alignas(64) static char stack[64 * 1024];
    if (::clone(releaseAfterTheEnd, stack + sizeof stack, CLONE_VM | CLONE_FILES,
                reinterpret_cast<void*>(std::intptr_t(self))) < 0)
        ::close(int(self));
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}
#endif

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
        leaveTheReleaseToAHelper();
        ::_exit(promptStatus.load());
    }
    Log::system(stringf("the main thread did not end the program within %g s of %s: ending it now", graceSeconds,
                        signal == SIGINT ? "SIGINT" : "SIGTERM"));
    std::fflush(nullptr);
    leaveTheReleaseToAHelper();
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
    leaveTheReleaseToAHelper();
    ::_exit(status);
}

} // namespace platform::Termination
