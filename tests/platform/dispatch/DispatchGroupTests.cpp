/*
 * Checks that a group counts outstanding work: async with a group or enter adds to it, finished
 * work or leave takes from it, and waiters and notifications go ahead at zero. The tests hold work
 * back with a semaphore or an open enter, so a group is known to be busy when it is polled.
 */
#include "support/VirtualTime.hpp"

#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchSemaphore.hpp"
#include "platform/dispatch/RunLoop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using platform::DispatchGroup;
using platform::DispatchQueue;
using platform::DispatchSemaphore;
using platform::QualityOfService;

TEST(DispatchGroup, WaitReturnsOnceEveryPieceOfWorkHasLeft) {
    DispatchGroup group;
    std::atomic<int> done{0};
    DispatchSemaphore gate;
    for (int i = 0; i < 20; ++i) {
        DispatchQueue::global(QualityOfService::utility).async(group, [&, i] {
            if (i == 0) gate.wait(5); // one straggler
            ++done;
        });
    }
    // The straggler is held at the gate, so the group cannot be complete yet, however fast the
    // others run.
    EXPECT_FALSE(group.wait(0));
    gate.signal();
    // Has to finish before the test returns, since the work refers to gate and done on this stack.
    group.wait();
    EXPECT_EQ(done.load(), 20);
    EXPECT_TRUE(group.wait(0));
}

TEST(DispatchGroup, PollAndTimeoutsUseRealTimeAlsoUnderAVirtualClock) {
    testing_support::VirtualTime clock; // nobody moves it: a timeout on it would never end
    DispatchGroup group;
    EXPECT_TRUE(group.wait(0)); // empty group
    group.enter();
    group.enter();
    EXPECT_FALSE(group.wait(0));
    testing_support::Stopwatch watch;
    EXPECT_FALSE(group.wait(0.02));
    EXPECT_GE(watch.seconds(), 0.019);
    EXPECT_LT(watch.seconds(), 2.0);
    group.leave();
    EXPECT_FALSE(group.wait(0));
    group.leave();
    EXPECT_TRUE(group.wait(0));
    EXPECT_TRUE(group.wait(1e300)); // an endless timeout on a completed group returns at once
}

TEST(DispatchGroup, NotifyRunsOnTheGivenQueueAfterTheLastLeave) {
    auto& loop = platform::RunLoop::main();
    DispatchGroup group;
    std::vector<std::string> log;
    group.enter();
    group.enter();
    group.notify(DispatchQueue::main(), [&] { log.push_back(platform::isMainThread() ? "first on main" : "first"); });
    group.notify(DispatchQueue::main(), [&] { log.push_back("second"); });
    group.leave();
    // One of two enters is still open, so neither notification may run in these 0.02 s.
    EXPECT_FALSE(loop.runUntil([&] { return !log.empty(); }, 0.02));
    // Captures a copy of the group; copies share one count, or this leave would not release the
    // notifications.
    DispatchQueue::global(QualityOfService::utility).async([group] { group.leave(); });
    ASSERT_TRUE(loop.runUntil([&] { return log.size() == 2; }, 5));
    EXPECT_EQ(log, (std::vector<std::string>{"first on main", "second"}));

    // A notification for a group with nothing outstanding is queued at once; the group can be reused.
    group.notify(DispatchQueue::main(), [&] { log.push_back("empty"); });
    ASSERT_TRUE(loop.runUntil([&] { return log.size() == 3; }, 5));
    group.enter();
    EXPECT_FALSE(group.wait(0));
    group.leave();
    EXPECT_TRUE(group.wait(0));
}
