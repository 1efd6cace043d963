/*
 * Recognises the initial thread by comparing kernel thread and process ids, and aborts on reported
 * violations.
 */
#include "platform/dispatch/MainThread.hpp"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace platform {

bool isMainThread() noexcept {
    // Evaluated once per thread; later calls read the stored answer.
    thread_local const bool initialThread = ::gettid() == ::getpid();
    return initialThread;
}

void mainThreadViolation(const char* file, int line, const char* function) noexcept {
    std::fprintf(stderr, "%s:%d: %s: main thread only\n", file, line, function);
    std::fflush(stderr);
    std::abort();
}

} // namespace platform
