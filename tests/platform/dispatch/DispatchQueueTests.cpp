/*
 * Pins down how dispatch queues order, overlap and hand over work: serial, global and main queues,
 * delayed items, weakly bound callbacks and process exit. Tests on a serial queue mostly queue
 * closures that capture locals by reference, then drain the queue with an empty sync before
 * reading those locals, so the sync is both a barrier and what keeps the captures valid.
 * Semaphores act as gates that hold a queue in a known state while more work is added, and their
 * waits carry timeouts, so a stuck queue fails a test instead of hanging it.
 */
#include "support/VirtualTime.hpp"

#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchSemaphore.hpp"
#include "platform/dispatch/DispatchTimer.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/dispatch/Weakly.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using platform::DispatchGroup;
using platform::DispatchQueue;
using platform::DispatchSemaphore;
using platform::QualityOfService;

TEST(DispatchQueue, SerialQueueRunsItemsOneAtATimeInQueueOrder) {
    DispatchQueue queue("test.serial", QualityOfService::utility);
    EXPECT_EQ(queue.label(), "test.serial");
    EXPECT_EQ(queue.qos(), QualityOfService::utility);

    constexpr int count = 2000;
    std::vector<int> order;
    std::atomic<int> inFlight{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> onCaller{0};
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < count; ++i) {
        // The index is copied because the loop variable changes before the item runs; the rest is
        // captured by reference and outlives the items thanks to the sync below.
        queue.async([&, i] {
            // fetch_add returns the earlier value, so anything but zero means another item is
            // between its add and its subtract.
            if (inFlight.fetch_add(1) != 0) ++overlaps;
            if (std::this_thread::get_id() == caller) ++onCaller;
            order.push_back(i); // unsynchronised on purpose: a second runner would show up under TSan/ASan
            inFlight.fetch_sub(1);
        });
    }
    // Returns only after the 2000 items queued before it, so order can be read from here on
    // without a lock.
    queue.sync([] {});
    ASSERT_EQ(order.size(), static_cast<size_t>(count));
    // Sortedness alone would also pass with items missing; the size check above closes that gap.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(onCaller.load(), 0);
}

TEST(DispatchQueue, SyncRunsAfterEarlierWorkOnTheQueueAndPassesExceptionsOn) {
    DispatchQueue queue("test.sync", QualityOfService::userInitiated);
    DispatchSemaphore gate;
    std::vector<std::string> log;
    queue.async([&] {
        gate.wait(5);
        log.push_back("first");
    });
    gate.signal();
    std::thread::id ranOn;
    queue.sync([&] {
        log.push_back("sync");
        ranOn = std::this_thread::get_id();
    });
    EXPECT_EQ(log, (std::vector<std::string>{"first", "sync"}));
    // The item runs on a thread of the queue while the caller blocks, so thread-local state of the
    // caller is not what the item sees.
    EXPECT_NE(ranOn, std::this_thread::get_id());

    // The exception crosses from the queue's thread to the blocked caller and keeps its type.
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    bool after = false;
    queue.sync([&] { after = true; }); // the queue goes on after a throwing item
    EXPECT_TRUE(after);
}

TEST(DispatchQueue, SyncOnAQueueTheThreadAlreadyHoldsRunsInlineInsteadOfDeadlocking) {
    DispatchQueue a("test.a", QualityOfService::utility);
    DispatchQueue b("test.b", QualityOfService::utility);
    DispatchSemaphore done;
    std::vector<std::string> log;
    a.async([&] {
        // The enclosing item already occupies a, so an item queued behind it could not start until
        // this call returned.
        a.sync([&] { log.push_back("a in a"); });
        b.sync([&] {
            log.push_back("b");
            a.sync([&] { log.push_back("a in b in a"); }); // a is held by the thread waiting on b
        });
        done.signal();
    });
    ASSERT_TRUE(done.wait(5)) << "nested sync deadlocked";
    EXPECT_EQ(log, (std::vector<std::string>{"a in a", "b", "a in b in a"}));

    // On the main thread, main().sync runs at once.
    bool ran = false;
    // Nothing runs the main run loop here, so an item that was merely queued would leave this call
    // blocked.
    DispatchQueue::main().sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(DispatchQueue, MainQueueSyncFromAWorkerRunsOnTheMainThread) {
    EXPECT_TRUE(platform::isMainThread());
    std::atomic<bool> finished{false};
    bool onMain = false;
    bool workerIsMain = true;
    DispatchQueue::global(QualityOfService::userInitiated).async([&] {
        workerIsMain = platform::isMainThread();
        DispatchQueue::main().sync([&] { onMain = platform::isMainThread(); });
        finished = true;
    });
    // The worker blocks in its sync until this loop runs the main-queue item; joining or waiting
    // on a semaphore here instead would deadlock. The plain bools are written before finished is
    // set, which makes them readable once the loop returns.
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return finished.load(); }, 5));
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(workerIsMain);

    bool onThread = true;
    std::thread([&] { onThread = platform::isMainThread(); }).join();
    EXPECT_FALSE(onThread);
}

TEST(DispatchQueue, GlobalQueuesRunItemsSideBySide) {
    // Each item waits for the other: only a concurrent queue completes both.
    auto queue = DispatchQueue::global(QualityOfService::utility);
    EXPECT_EQ(queue, DispatchQueue::global(QualityOfService::utility));
    EXPECT_FALSE(queue == DispatchQueue::global(QualityOfService::background));
    DispatchSemaphore aReady, bReady;
    DispatchGroup group;
    std::atomic<int> met{0};
    // On a serial queue the first item would time out after 5 seconds and the second would then
    // find aReady signalled, so the group would still finish within 10 seconds but met would be 1,
    // not 2.
    queue.async(group, [&] {
        aReady.signal();
        if (bReady.wait(5)) ++met;
    });
    queue.async(group, [&] {
        bReady.signal();
        if (aReady.wait(5)) ++met;
    });
    ASSERT_TRUE(group.wait(10));
    EXPECT_EQ(met.load(), 2);
}

TEST(DispatchQueue, SerialQueuesProgressWhileEveryGlobalWorkerIsBlocked) {
    // hardware_concurrency may return 0 when the count is unknown, so the width is held to at
    // least 2.
    const int width = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    DispatchSemaphore gate;
    DispatchGroup blocked;
    for (auto qos : {QualityOfService::utility, QualityOfService::background}) {
        // The semaphore is captured by value, and the test relies on its copies sharing one count:
        // the signals below go to the outer object.
        for (int i = 0; i < width; ++i) DispatchQueue::global(qos).async(blocked, [gate] { gate.wait(10); });
    }
    DispatchSemaphore ran;
    // The queue object is a temporary that is gone at the end of this statement, yet its queued
    // item still has to run.
    DispatchQueue("test.starved", QualityOfService::utility).async([ran] { ran.signal(); });
    EXPECT_TRUE(ran.wait(5));
    // One signal per blocked item: with a width of 8, two classes make 16 waits to release.
    for (int i = 0; i < 2 * width; ++i) gate.signal();
    EXPECT_TRUE(blocked.wait(10));
}

TEST(DispatchQueue, ConcurrentPerformCallsEveryIndexExactlyOnce) {
    for (std::size_t iterations : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{5000}}) {
        // Built at its final size because atomics can be neither copied nor moved. With 0
        // iterations the vector is empty, so a single stray call would index out of bounds.
        std::vector<std::atomic<int>> calls(iterations);
        platform::concurrentPerform(iterations, [&](std::size_t i) { calls[i].fetch_add(1); });
        // Reading the counters at once relies on concurrentPerform returning only after its last
        // call has finished.
        for (std::size_t i = 0; i < iterations; ++i) ASSERT_EQ(calls[i].load(), 1) << "index " << i << " of " << iterations;
    }

    // Nested inside itself and inside global work, it still completes.
    std::atomic<long> sum{0};
    DispatchGroup group;
    for (int job = 0; job < 4; ++job) {
        DispatchQueue::global(QualityOfService::userInitiated).async(group, [&] {
            platform::concurrentPerform(8, [&](std::size_t) {
                platform::concurrentPerform(100, [&](std::size_t i) { sum += static_cast<long>(i); });
            });
        });
    }
    ASSERT_TRUE(group.wait(10));
    // The indexes 0 to 99 add up to 4950; 8 outer calls in each of 4 jobs make 158400.
    EXPECT_EQ(sum.load(), 4L * 8 * 4950);
}

TEST(DispatchQueue, AsyncAfterQueuesWorkWhenTheVirtualClockReachesItsDeadline) {
    testing_support::VirtualTime clock;
    DispatchQueue queue("test.after", QualityOfService::utility);
    std::vector<std::string> log;
    queue.asyncAfter(0.5, [&] { log.push_back("b"); });
    queue.asyncAfter(0.2, [&] { log.push_back("a"); });
    queue.asyncAfter(0, [&] { log.push_back("now"); });
    // Advancing the clock only puts due items on the queue; this waits until they have run, so the
    // log can be read.
    const auto settle = [&] { queue.sync([] {}); };
    settle();
    EXPECT_EQ(log, (std::vector<std::string>{"now"}));
    // 0.19 stops just short of the 0.2 deadline and the next 0.01 reaches it, which checks both
    // that "a" is not early and that it is due at its deadline.
    platform::VirtualClock::advance(0.19);
    settle();
    EXPECT_EQ(log.size(), 1u);
    platform::VirtualClock::advance(0.01);
    settle();
    EXPECT_EQ(log, (std::vector<std::string>{"now", "a"}));
    platform::VirtualClock::advance(10);
    settle();
    EXPECT_EQ(log, (std::vector<std::string>{"now", "a", "b"}));
}

TEST(DispatchQueue, AsyncAfterOnTheRealClockWaitsAtLeastItsDelay) {
    DispatchSemaphore ran;
    testing_support::Stopwatch watch;
    DispatchQueue("test.real-after", QualityOfService::utility).asyncAfter(0.02, [ran] { ran.signal(); });
    ASSERT_TRUE(ran.wait(5));
    // Leaves one millisecond of slack below the delay. The only upper limit is the 5 second wait,
    // so a slow machine does not fail here.
    EXPECT_GE(watch.seconds(), 0.019);
}

TEST(DispatchQueue, WorkQueuedForAReleasedOwnerDoesNotRun) {
    struct Owner {
        int calls = 0;
    };
    DispatchQueue queue("test.weak", QualityOfService::utility);
    DispatchSemaphore gate;
    queue.async([gate] { gate.wait(5); }); // holds the queue until both items are queued

    auto released = std::make_shared<Owner>();
    std::weak_ptr<Owner> watchReleased = released;
    bool releasedRan = false;
    queue.async(platform::weakly(released, [&](Owner&) { releasedRan = true; }));

    auto kept = std::make_shared<Owner>();
    // The wrapper puts the locked owner in front of the call's own arguments: withArgument(3)
    // becomes a call with the owner and n = 3.
    std::function<void(int)> withArgument = platform::weakly(std::weak_ptr<Owner>(kept), [](Owner& o, int n) { o.calls += n; });
    queue.async([withArgument] { withArgument(3); });

    // Must come before the gate opens: the owner has to be gone by the time the queue reaches its
    // item.
    released.reset();
    EXPECT_TRUE(watchReleased.expired()); // the queued work did not keep the owner alive
    gate.signal();
    queue.sync([] {});
    EXPECT_FALSE(releasedRan);
    EXPECT_EQ(kept->calls, 3);
}

TEST(DispatchQueueDeathTest, ProcessExitsCleanlyWithWorkInFlight) {
    // The threadsafe style starts the test binary afresh for the child instead of carrying on from
    // a bare fork, which would copy only the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit runs static destructors but does not unwind this block, so the timer is destroyed
    // while the queue object is not. An abort or crash during that teardown would change the exit
    // status from 0.
    EXPECT_EXIT(
        {
            DispatchQueue queue("test.exit", QualityOfService::utility);
            DispatchSemaphore started;
            queue.async([started] {
                // Signals before sleeping, so the exit starts while this item is still running.
                started.signal();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            });
            for (int i = 0; i < 100; ++i) queue.async([] {});
            queue.asyncAfter(30, [] { std::abort(); });
            static platform::DispatchTimer timer(DispatchQueue::global(QualityOfService::background));
            timer.setEventHandler([] {});
            timer.schedule(0, 0.001);
            timer.resume();
            DispatchQueue::main().async([] {});
            started.wait(5);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
