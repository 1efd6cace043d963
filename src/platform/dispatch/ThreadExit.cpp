/*
 * Keeps threads that nobody has joined and joins them in an exit handler, which the first
 * joinAtExit call registers. The list and the exiting flag share one lock, so a thread either is
 * in the handler's copy or arrives too late for it.
 */
#include "platform/dispatch/ThreadExit.hpp"

#include "platform/dispatch/DispatchRuntime.hpp"

#include <pthread.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

namespace platform {
namespace {

struct Pending {
    std::mutex lock;
    // Never destroyed nor emptied: a thread joined by pthread_timedjoin_np
    // must not meet std::thread's destructor, which would find it still joinable.
    std::vector<std::thread*> threads;
    bool exiting = false;
};

Pending& pending() {
    static Pending* const shared = [] {
        auto* created = new Pending();
        std::atexit([] {
            std::vector<std::thread*> threads;
            {
                std::lock_guard guard(pending().lock);
                pending().exiting = true;
                threads = pending().threads;
            }
            timespec deadline{};
            clock_gettime(CLOCK_REALTIME, &deadline);
            // One absolute deadline serves the whole loop: three stuck threads cost about one
            // second together, not three.
            deadline.tv_sec += 1;
            for (std::thread* thread : threads) {
                if (thread->get_id() == std::this_thread::get_id()) continue; // exit called on it
                pthread_timedjoin_np(thread->native_handle(), nullptr, &deadline);
            }
        });
        return created;
    }();
    return *shared;
}

} // namespace

void joinAtExit(std::thread thread) {
    if (!thread.joinable()) return;
    Pending& state = pending();
    std::lock_guard guard(state.lock);
    // The handler has taken its copy by now, so nothing would join this thread. Destroying it
    // while joinable would terminate the process, hence the detach.
    if (state.exiting) {
        thread.detach();
        return;
    }
    state.threads.push_back(new std::thread(std::move(thread)));
}

// Later calls do nothing, so only handlers registered before the first call are held back.
void stopThreadsBeforeExitHandlersSoFar() {
    static std::once_flag once;
    std::call_once(once, [] {
        (void)detail::Runtime::shared();
        std::atexit(&detail::Runtime::shutdownAtExit);
    });
}

} // namespace platform
