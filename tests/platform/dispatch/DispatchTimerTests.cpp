/*
 * Checks when a dispatch timer fires and when it must stay silent. A timer starts suspended and
 * delivers only after a schedule and a resume; a due fire is then queued as work on the timer's
 * queue. Tests with their own serial queue therefore advance the virtual clock first and sync the
 * queue next, so a fire has run before it is counted. The real clock is used to check that handler
 * runs do not overlap and that cancel waits for a running one.
 */
#include "support/VirtualTime.hpp"

#include "platform/dispatch/DispatchSemaphore.hpp"
#include "platform/dispatch/DispatchTimer.hpp"
#include "platform/dispatch/RunLoop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using platform::DispatchQueue;
using platform::DispatchSemaphore;
using platform::DispatchTimer;
using platform::mediaTime;
using platform::QualityOfService;
using platform::RunLoop;
using platform::VirtualClock;

TEST(DispatchTimer, FiresOnItsGridUnderTheVirtualClockWithoutSleeping) {
    testing_support::VirtualTime clock(100.0);
    testing_support::Stopwatch watch;
    std::vector<double> fires;
    DispatchTimer timer(DispatchQueue::main());
    timer.setEventHandler([&] { fires.push_back(mediaTime()); });
    timer.schedule(0.5, 0.25, 0.01);
    RunLoop::main().runUntil(101.0);
    EXPECT_TRUE(fires.empty()) << "a timer is created suspended";

    // Scheduled again because delays count from the current time: the clock now stands at 101.0,
    // so 0.5 gives a first fire at 101.5 and then steps of 0.25.
    timer.schedule(0.5, 0.25, 0.01);
    timer.resume();
    RunLoop::main().runUntil(102.0);
    EXPECT_EQ(fires, (std::vector<double>{101.5, 101.75, 102.0}));

    // Suspended across a deadline, it delivers the missed fire once on resume, then keeps the grid.
    timer.suspend();
    RunLoop::main().runUntil(103.1);
    EXPECT_EQ(fires.size(), 3u);
    // The deadlines 102.25, 102.5, 102.75 and 103.0 passed while suspended. They collapse into one
    // fire at 103.1, and the next comes at 103.25, not 103.35.
    timer.resume();
    RunLoop::main().runUntil(103.3);
    EXPECT_EQ(fires, (std::vector<double>{101.5, 101.75, 102.0, 103.1, 103.25}));
    EXPECT_LT(watch.seconds(), 2.0);
}

TEST(DispatchTimer, AFireQueuedBeforeSuspendWaitsForResume) {
    testing_support::VirtualTime clock;
    DispatchQueue queue("test.suspend", QualityOfService::utility);
    std::atomic<int> fires{0};
    DispatchTimer timer(queue);
    timer.setEventHandler([&] { ++fires; });
    // The long interval leaves just one fire due within the one second advance below.
    timer.schedule(0.5, 10);
    timer.resume();
    DispatchSemaphore gate;
    queue.async([gate] { gate.wait(5); });
    VirtualClock::advance(1); // the fire is queued behind the gate
    timer.suspend();
    gate.signal();
    queue.sync([] {});
    EXPECT_EQ(fires.load(), 0);
    // The suspended fire was held back, not dropped: resuming puts it ahead of the sync that
    // follows.
    timer.resume();
    queue.sync([] {});
    EXPECT_EQ(fires.load(), 1);
}

TEST(DispatchTimer, OneShotTimerFiresOnce) {
    testing_support::VirtualTime clock;
    DispatchQueue queue("test.oneshot", QualityOfService::utility);
    std::atomic<int> fires{0};
    DispatchTimer timer(queue);
    timer.setEventHandler([&] { ++fires; });
    timer.schedule(1.0);
    timer.resume();
    VirtualClock::advance(0.999);
    queue.sync([] {});
    EXPECT_EQ(fires.load(), 0);
    // Three more seconds pass, so a timer that wrongly repeated would push the count beyond 1.
    for (int i = 0; i < 3; ++i) {
        VirtualClock::advance(1.0);
        queue.sync([] {});
    }
    EXPECT_EQ(fires.load(), 1);
}

TEST(DispatchTimer, ACancelledTimerNeverFiresAgain) {
    testing_support::VirtualTime clock;
    DispatchQueue queue("test.cancel", QualityOfService::utility);

    // Cancelled from its own handler.
    int fires = 0;
    DispatchTimer timer(queue);
    timer.setEventHandler([&] {
        // Cancel waits for a running handler when called from outside, but here it must not, or
        // the handler would wait for itself.
        if (++fires == 3) timer.cancel();
    });
    timer.schedule(0.1, 0.1);
    timer.resume();
    for (int i = 0; i < 10; ++i) {
        VirtualClock::advance(0.1);
        queue.sync([] {});
    }
    EXPECT_EQ(fires, 3);
    EXPECT_TRUE(timer.isCancelled());
    timer.resume(); // no effect after cancel
    VirtualClock::advance(1);
    queue.sync([] {});
    EXPECT_EQ(fires, 3);

    // Cancelled while its fire is already queued behind other work.
    DispatchSemaphore gate;
    bool queuedFireRan = false;
    DispatchTimer late(queue);
    late.setEventHandler([&] { queuedFireRan = true; });
    late.schedule(0.5);
    late.resume();
    queue.async([gate] { gate.wait(5); });
    VirtualClock::advance(1); // the fire is queued behind the gate
    // Unlike suspend, cancel discards the queued fire. It must also return without waiting for the
    // queue, which stays blocked until the signal on the next line.
    late.cancel();
    gate.signal();
    queue.sync([] {});
    EXPECT_FALSE(queuedFireRan);

    // Destroying a timer cancels it.
    bool destroyedFired = false;
    {
        DispatchTimer scoped(queue);
        scoped.setEventHandler([&] { destroyedFired = true; });
        scoped.schedule(0.5);
        scoped.resume();
    }
    VirtualClock::advance(1);
    queue.sync([] {});
    EXPECT_FALSE(destroyedFired);
}

TEST(DispatchTimer, HandlerRunsOneAtATimeAndCancelWaitsForItOnTheRealClock) {
    std::atomic<int> inFlight{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> fires{0};
    DispatchSemaphore enough;
    DispatchTimer timer(DispatchQueue::global(QualityOfService::userInitiated));
    // A global queue could run several fires at once, and at 3 ms of work per 1 ms interval they
    // would overlap unless the timer itself kept them apart.
    timer.setEventHandler([&] {
        if (inFlight.fetch_add(1) != 0) ++overlaps;
        std::this_thread::sleep_for(std::chrono::milliseconds(3)); // longer than the interval
        inFlight.fetch_sub(1);
        // Equality, not at least, so the semaphore is signalled once even though the timer keeps
        // firing.
        if (++fires == 5) enough.signal();
    });
    timer.schedule(0.001, 0.001);
    timer.resume();
    EXPECT_TRUE(enough.wait(5));
    timer.cancel();
    EXPECT_EQ(inFlight.load(), 0) << "cancel returned while the handler was still running";
    EXPECT_EQ(overlaps.load(), 0);
}
