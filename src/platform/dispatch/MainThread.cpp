#include "platform/dispatch/MainThread.hpp"

#include <unistd.h>

namespace platform {

bool isMainThread() noexcept {
    thread_local const bool initialThread = ::gettid() == ::getpid();
    return initialThread;
}

} // namespace platform
