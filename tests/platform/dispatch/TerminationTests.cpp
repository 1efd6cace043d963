#include "platform/dispatch/Termination.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using platform::Termination::install;

// Each case runs in a child process whose main thread gets stuck after the end was asked for, as a
// teardown waiting on a driver would.
TEST(TerminationDeathTest, AnEndThatNobodyElseEnforcesIsHeldToTheWatchdogsGrace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            install(0.3);
            platform::Termination::requestPromptEnd(3);
            for (;;) ::pause();
        },
        ::testing::ExitedWithCode(3), "did not end the program within 0.3 s of the end it asked for: ending it now");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(TerminationDeathTest, AnOrdinaryEndRequestLeavesTheTeardownItsTime) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A snapshot run or a scripted quit may take longer to tear down than the grace.
    EXPECT_EXIT(
        {
            install(0.3);
            platform::Termination::requestEnd(3);
            std::this_thread::sleep_for(1s);
            std::fflush(nullptr);
            ::_exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}

} // namespace
