#pragma once

#include <cassert>

namespace platform {

/// True on the process's initial thread, the one that entered `main()`. It is recognised by the
/// kernel's thread id being equal to the process id, which holds for the initial thread only; no
/// registration is needed, so the answer is right however early or late it is first asked.
bool isMainThread() noexcept;

} // namespace platform

/// Guards "main thread only" operations. Active wherever asserts are (the project's debug and
/// RelWithDebInfo builds).
#define NIMBREL_ASSERT_MAIN_THREAD() assert(::platform::isMainThread() && "main thread only")
