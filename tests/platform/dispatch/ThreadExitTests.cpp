/*
 * Ends a child process with std::exit and checks both sides of joinAtExit: a thread handed over
 * gets time to finish its work, and one that never ends cannot hold the exit for long.
 */
#include "platform/dispatch/ThreadExit.hpp"

#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;

// Both cases end a forked child process and look at what its thread managed to do before the exit.
TEST(ThreadExitTest, AHandedOverThreadEndsBeforeTheProcessDoes) {
    testing_support::TempFolder folder;
    const auto mark = folder.path() / "ended";
    EXPECT_EXIT(
        {
            std::thread worker([mark] {
                // Long enough for the child's main thread to reach std::exit first, so the file is
                // there only if the exit waited.
                std::this_thread::sleep_for(200ms);
                std::ofstream(mark) << "ended";
            });
            platform::joinAtExit(std::move(worker));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(std::filesystem::exists(mark));
}

TEST(ThreadExitTest, AThreadThatNeverEndsHoldsTheExitOnlyBriefly) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            std::thread stuck([] {
                for (;;) std::this_thread::sleep_for(1h);
            });
            platform::joinAtExit(std::move(stuck));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // A loose bound, yet far below the thread's sleeps of an hour.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

} // namespace
