// A test binary on the GPU ends as the program does: through _exit once its tests have run, not
// through static destruction. The GL driver's threads, background pipeline builds and completion
// handlers may still run at that moment; tearing the driver and the process's statics down under
// them made test processes crash after every test had passed. Under LeakSanitizer the leak check,
// which would have run at the exit, runs first.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NIMBREL_LEAK_CHECK_AT_END 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define NIMBREL_LEAK_CHECK_AT_END 1
#endif

#ifdef NIMBREL_LEAK_CHECK_AT_END
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::fflush(nullptr);
#ifdef NIMBREL_LEAK_CHECK_AT_END
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}
