#include "platform/dispatch/Termination.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Sanitizers.hpp"

#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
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

TEST(TerminationDeathTest, AnEndAskedBeforeTheMainRunLoopRunsStopsItAfterItsFirstPass) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A headless host's script runs its first steps before the loop runs: a start, whose work waits on
    // the main queue, then a quit.
    EXPECT_EXIT(
        {
            install(30);
            bool started = false;
            platform::DispatchQueue::main().async([&] { started = true; });
            platform::Termination::requestEnd(3);
            // Only a bound on a hang, well under the test's own limit so that a lost end says so.
            platform::RunLoop::main().addTimer(platform::mediaTime() + 60, 0, [](double) {
                std::fprintf(stderr, "the end asked for did not stop the loop within 60 s\n");
                std::fflush(nullptr);
                ::_exit(9);
            });
            platform::RunLoop::main().run();
            std::fprintf(stderr, "started %d\n", started);
            std::fflush(nullptr);
            ::_exit(platform::Termination::requestedEnd().value_or(8));
        },
        ::testing::ExitedWithCode(3), "started 1");
}

TEST(TerminationDeathTest, AGraceTooLongToSleepLeavesTheTeardownItsTime) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const double grace : {1e308, 1e20, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(grace);
        // The main thread ends a moment after the signal, well within any grace.
        EXPECT_EXIT(
            {
                install(grace);
                ::kill(::getpid(), SIGTERM);
                std::this_thread::sleep_for(300ms);
                std::fflush(nullptr);
                ::_exit(7);
            },
            ::testing::ExitedWithCode(7), "");
    }
}

TEST(TerminationDeathTest, AWaitForBackgroundWorkGivesUpOnceTheProgramIsEnding) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            install(30);
            const bool pendingBefore = platform::Termination::endPending();
            const platform::DispatchGroup done;
            const platform::DispatchGroup stuck;
            stuck.enter();
            // The signal comes while the main thread waits for work that never ends.
            std::thread([] {
                std::this_thread::sleep_for(50ms);
                ::kill(::getpid(), SIGTERM);
            }).detach();
            const bool stuckDone = platform::Termination::waitUnlessEnding(stuck);
            // Work already done still counts as done once the program is ending.
            const bool doneDone = platform::Termination::waitUnlessEnding(done);
            std::fprintf(stderr, "before %d, stuck %d, done %d, pending %d\n", pendingBefore, stuckDone, doneDone,
                         platform::Termination::endPending());
            std::fflush(nullptr);
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "before 0, stuck 0, done 1, pending 1");
}

TEST(TerminationDeathTest, TheSettingsWrittenAtTheEndWaitForALockNoLongerThanTheGraceAllows) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Another program holds a lock on a settings file of two names that the end writes, and each wait
    // for it would outlast the grace: the watchdog's deadline ends the waits, those under way too, and
    // the program ends through its own end, not the watchdog's.
    EXPECT_EXIT(
        {
            const testing_support::TempFolder folder;
            ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
            const auto settings = folder.write("nimbrel/settings.json", "{\"old\": 1}\n");
            std::filesystem::create_hard_link(settings, folder.path() / "settings.json");
            platform::Defaults& standard = platform::Defaults::standard();
            const int held = ::open(settings.c_str(), O_RDONLY | O_CLOEXEC);
            ::flock(held, LOCK_EX);
            const platform::testing::ScopedLockWait longWaits(std::chrono::hours(1));
            install(8);
            standard.set("a", 1);
            ::kill(::getpid(), SIGTERM);
            platform::Termination::endProcess(3);
        },
        ::testing::ExitedWithCode(3), "could not save settings to .*settings.json: another program holds it locked");
}

// The kernel releases an ending process's memory and files in its last thread to end, at that thread's
// priority: a helper that shares both releases them after the process has ended. This process takes in
// the helper when the process it belonged to has ended, and sees it end by itself.
TEST(TerminationDeathTest, AnEndedProcessLeavesTheReleaseOfItsMemoryAndFilesToAHelperThatEndsAfterIt) {
#if defined(NIMBREL_THREAD_SANITIZER)
    GTEST_SKIP() << "under the thread sanitizer the process releases them itself";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L), 0);
    EXPECT_EXIT(
        {
            install(30);
            platform::Termination::endProcess(3);
        },
        ::testing::ExitedWithCode(3), "");
    std::vector<int> helpers;
    const auto reaped = testing_support::eventually(
        [&] {
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid > 0) helpers.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            return pid < 0 && errno == ECHILD;
        },
        120); // only a bound on a hang
    ::prctl(PR_SET_CHILD_SUBREAPER, 0L, 0L, 0L, 0L);
    EXPECT_TRUE(reaped);
    EXPECT_EQ(helpers, std::vector<int>{0});
}

} // namespace
