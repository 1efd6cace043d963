/*
 * Checks the main run loop: main-queue work, timers, observers of its waits, file descriptors,
 * stopping and waking. Callbacks run on the thread that drives the loop, so they can share plain
 * locals with the test. Under a virtual clock, running until a given time moves the clock from one
 * fire time to the next without sleeping, while running until a predicate holds keeps a real-time
 * limit. The tests share one loop, so repeating timers and observers are removed before the locals
 * they capture disappear.
 */
#include "support/VirtualTime.hpp"

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/Log.hpp"
#include "support/LogCapture.hpp"

#include <optional>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using platform::DispatchQueue;
using platform::mediaTime;
using platform::QualityOfService;
using platform::RunLoop;

TEST(RunLoop, RunsMainQueueWorkOnTheMainThreadInQueueOrder) {
    constexpr int producers = 4, perProducer = 200;
    std::vector<std::pair<int, int>> received;
    bool allOnMain = true;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                // The producers only queue closures; received is touched by the main thread alone
                // and needs no lock. p and i are copied because they are gone or changed by the
                // time the closure runs.
                DispatchQueue::main().async([&, p, i] {
                    allOnMain = allOnMain && platform::isMainThread();
                    received.emplace_back(p, i);
                });
            }
        });
    }
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return received.size() == producers * perProducer; }, 10));
    for (auto& t : threads) t.join();
    EXPECT_TRUE(allOnMain);
    std::vector<int> next(producers, 0);
    // next[p] is the index expected next from producer p. Producers may interleave, so (0,0),
    // (1,0), (0,1) passes, but (0,1) ahead of (0,0) fails.
    for (auto [p, i] : received) ASSERT_EQ(i, next[p]++) << "producer " << p;
}

TEST(RunLoop, ObserversAreToldBeforeAndAfterEachWait) {
    testing_support::VirtualTime clock(0.0);
    auto& loop = RunLoop::main();
    std::string log;
    const auto both = loop.addObserver(RunLoop::beforeWaiting | RunLoop::afterWaiting, [&](RunLoop::Activity a) {
        log += a == RunLoop::beforeWaiting ? "B" : "A";
    });
    int afterOnly = 0;
    RunLoop::Id selfRemoving = 0;
    selfRemoving = loop.addObserver(RunLoop::afterWaiting, [&](RunLoop::Activity a) {
        EXPECT_EQ(a, RunLoop::afterWaiting);
        // Removes itself during its second call; the third wake must then leave the count at 2.
        if (++afterOnly == 2) loop.removeObserver(selfRemoving);
    });
    const auto timer = loop.addTimer(0.25, 0.25, [&](double) {
        log += "T";
        // Comparing with == is sound here because 0.25 and 0.5 are exact in binary.
        if (mediaTime() == 0.5) DispatchQueue::main().async([&] { log += "w"; });
    });
    loop.runUntil(0.75);
    // Each wake runs between an after-waiting and the next before-waiting; queued work runs in the same
    // wake as the timer that queued it.
    EXPECT_EQ(log, "BATBATwBAT");
    EXPECT_EQ(afterOnly, 2);

    loop.removeObserver(both);
    loop.removeTimer(timer);
    loop.runUntil(1.5);
    EXPECT_EQ(log, "BATBATwBAT");
}

TEST(RunLoop, VirtualClockDrivesTimersWithoutRealSleeping) {
    testing_support::VirtualTime clock(50.0);
    auto& loop = RunLoop::main();
    testing_support::Stopwatch watch;
    int fires = 0;
    bool onSchedule = true;
    const double period = 1.0 / 64; // exact in binary, so the grid has no rounding
    const auto timer = loop.addTimer(50.0 + period, period, [&](double scheduled) {
        ++fires;
        // fires is raised first, so the first call expects 50 + 1/64. The scheduled time, the
        // clock and the grid must agree exactly.
        onSchedule = onSchedule && scheduled == mediaTime() && scheduled == 50.0 + fires * period;
    });
    int oneShot = 0;
    // An interval of 0 makes a one-shot timer, which needs no removal afterwards.
    loop.addTimer(55.0, 0, [&](double) { ++oneShot; });
    loop.runFor(100.0);
    loop.removeTimer(timer);
    // 100 seconds at 64 fires a second make 6400, which counts the one due exactly at the end time
    // of 150.
    EXPECT_EQ(fires, 6400);
    EXPECT_TRUE(onSchedule);
    EXPECT_EQ(oneShot, 1);
    EXPECT_EQ(mediaTime(), 150.0);
    EXPECT_LT(watch.seconds(), 5.0);
}

TEST(RunLoop, TimersMayRemoveEachOtherAndThemselves) {
    testing_support::VirtualTime clock(0.0);
    auto& loop = RunLoop::main();
    std::string log;
    RunLoop::Id b = 0, c = 0;
    const auto a = loop.addTimer(1.0, 1.0, [&](double) {
        log += "a";
        loop.removeTimer(b); // due in the same pass: must not run
    });
    b = loop.addTimer(1.0, 1.0, [&](double) { log += "b"; });
    c = loop.addTimer(1.0, 1.0, [&](double) {
        log += "c";
        loop.removeTimer(c);
    });
    loop.runUntil(3.0);
    loop.removeTimer(a);
    // At 1.0 "a" runs and removes b, then "c" runs and removes itself; at 2.0 and 3.0 only "a" is
    // left. Timers due together run in the order they were added.
    EXPECT_EQ(log, "acaa");
}

TEST(RunLoop, ATimerLateBySeveralPeriodsFiresOnceAndKeepsToItsGrid) {
    testing_support::VirtualTime clock(0.0);
    auto& loop = RunLoop::main();
    std::vector<double> fires;
    const auto timer = loop.addTimer(0.25, 0.25, [&](double scheduled) { fires.push_back(scheduled); });
    platform::VirtualClock::advance(1.1); // the loop was busy elsewhere for four periods
    loop.runUntil(1.5);
    loop.removeTimer(timer);
    // At 1.1 the deadlines 0.25, 0.5, 0.75 and 1.0 have passed. The single late call reports the
    // first of them, and the next fire is the grid point 1.25, not 1.35.
    EXPECT_EQ(fires, (std::vector<double>{0.25, 1.25, 1.5}));
}

TEST(RunLoop, RealClockTimerWaitsForItsFireTime) {
    auto& loop = RunLoop::main();
    testing_support::Stopwatch watch;
    bool fired = false;
    loop.addTimer(mediaTime() + 0.02, 0, [&](double) { fired = true; });
    EXPECT_TRUE(loop.runUntil([&] { return fired; }, 5));
    EXPECT_GE(watch.seconds(), 0.019);
}

TEST(RunLoop, StopEndsRunFromAnotherThreadAndIsIgnoredWhenNotRunning) {
    auto& loop = RunLoop::main();
    std::thread stopper;
    // The stopping thread is started from a timer callback, which guarantees that the run is
    // already in progress when stop is called.
    loop.addTimer(mediaTime() + 0.005, 0, [&](double) { stopper = std::thread([&] { loop.stop(); }); });
    loop.run();
    stopper.join();

    testing_support::VirtualTime clock(0.0);
    // If this stop were remembered, the run below would end early, leaving fired false and the
    // clock short of 1.0.
    loop.stop(); // no run in progress
    bool fired = false;
    loop.addTimer(0.5, 0, [&](double) { fired = true; });
    loop.runUntil(1.0);
    EXPECT_TRUE(fired);
    EXPECT_EQ(mediaTime(), 1.0);
}

TEST(RunLoop, RunUntilPredicateGivesUpAfterRealTimeAlsoUnderAVirtualClock) {
    testing_support::VirtualTime clock; // no timers: the loop blocks for real, bounded by the timeout
    testing_support::Stopwatch watch;
    EXPECT_FALSE(RunLoop::main().runUntil([] { return false; }, 0.02));
    EXPECT_GE(watch.seconds(), 0.019);
    EXPECT_LT(watch.seconds(), 2.0);

    // A predicate made true by another thread is seen without anything waking the loop.
    std::atomic<bool> flag{false};
    std::thread setter([&] { flag = true; });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return flag.load(); }, 5));
    setter.join();
}

TEST(RunLoop, WakeUpFromAnotherThreadEndsAWait) {
    auto& loop = RunLoop::main();
    std::thread waker;
    const auto before = loop.addObserver(RunLoop::beforeWaiting, [&](RunLoop::Activity) {
        // The thread starts just before the wait, so its wake-up may arrive before the loop blocks
        // and must not be lost. The joinable check starts it only once.
        if (!waker.joinable()) waker = std::thread([&] { loop.wakeUp(); });
    });
    // Stops the run at the first wake, so the elapsed time shows how soon the wait ended.
    const auto after = loop.addObserver(RunLoop::afterWaiting, [&](RunLoop::Activity) { loop.stop(); });
    testing_support::Stopwatch watch;
    loop.runUntil(mediaTime() + 30); // only the wake-up can end the wait early
    EXPECT_LT(watch.seconds(), 5.0);
    waker.join();
    loop.removeObserver(before);
    loop.removeObserver(after);
}

TEST(RunLoop, WatchesFileDescriptors) {
    auto& loop = RunLoop::main();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string received;
    const auto source = loop.addFileDescriptor(fds[0], [&] {
        char c;
        // Takes one byte per call while the writer sends two at once, so the loop has to call
        // again as long as unread data remains.
        if (read(fds[0], &c, 1) == 1) received += c;
    });
    std::thread writer([&] { EXPECT_EQ(write(fds[1], "xy", 2), 2); });
    EXPECT_TRUE(loop.runUntil([&] { return received == "xy"; }, 5));
    writer.join();

    loop.removeFileDescriptor(source);
    // This byte stays unread in the pipe; a source that was still registered would append it to
    // received.
    ASSERT_EQ(write(fds[1], "z", 1), 1);
    loop.runUntil([] { return false; }, 0.01);
    EXPECT_EQ(received, "xy");

    // A descriptor closed while watched is dropped with a log line instead of spinning the loop.
    std::optional<testing_support::LogCapture> log(std::in_place);
    int calls = 0;
    loop.addFileDescriptor(fds[0], [&] { ++calls; });
    close(fds[0]);
    close(fds[1]);
    loop.runUntil([] { return false; }, 0.01);
    const std::vector<std::string> lines = log->lines();
    log.reset();
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("not open"), std::string::npos);
}

TEST(RunLoopDeathTest, MainThreadOnlyCallsAssertElsewhere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The call is made on a second thread inside the child process, which must die with a message
    // containing this text.
    EXPECT_DEATH(std::thread([] { RunLoop::main().addTimer(0, 0, [](double) {}); }).join(), "main thread only");
}
