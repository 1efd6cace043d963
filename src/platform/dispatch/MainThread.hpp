#pragma once

namespace platform {

/// True on the process's initial thread, the one that entered `main()`. It is recognised by the
/// kernel's thread id being equal to the process id, which holds for the initial thread only; no
/// registration is needed, so the answer is right however early or late it is first asked.
bool isMainThread() noexcept;

/// Reports a "main thread only" operation called elsewhere (file, line and function) on standard
/// error and aborts.
[[noreturn]] void mainThreadViolation(const char* file, int line, const char* function) noexcept;

} // namespace platform

/// Guards "main thread only" operations in every build type, release builds included: the check is one
/// thread-local read, and a broken contract must fail loudly rather than race.
#define NIMBREL_ASSERT_MAIN_THREAD()                                                                   \
    (::platform::isMainThread() ? void(0) : ::platform::mainThreadViolation(__FILE__, __LINE__, __func__))
