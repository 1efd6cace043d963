#pragma once

/// Which sanitizer the build runs under, for the few places whose behaviour must differ there.
/// GCC names the thread sanitizer by a macro, clang by a feature.
#if defined(__SANITIZE_THREAD__)
#define NIMBREL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NIMBREL_THREAD_SANITIZER 1
#endif
#endif
