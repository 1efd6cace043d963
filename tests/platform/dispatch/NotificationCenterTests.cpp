/*
 * Checks how notifications reach their observers. Without a queue, a post calls the handler on the
 * posting thread before it returns; with one, it queues a delivery there, and a delivery whose
 * observer has since been removed is dropped. The token from addObserver is what removal takes,
 * and removal is a barrier: it waits for a running delivery, and no later one starts. A handler
 * that removes its own observer is the exception to the waiting.
 */
#include "support/VirtualTime.hpp"

#include "platform/dispatch/DispatchSemaphore.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/RunLoop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using platform::DispatchQueue;
using platform::DispatchSemaphore;
using platform::Notification;
using platform::NotificationCenter;
using platform::QualityOfService;
using platform::RunLoop;

namespace {
enum class Option { vertexLighting, frameRate30 };
}

TEST(NotificationCenter, DeliversSynchronouslyWithObjectAndUserInfo) {
    NotificationCenter center;
    std::vector<std::string> log;
    std::thread::id deliveredOn;
    const auto first = center.addObserver("Changed", std::nullopt, [&](const Notification& n) {
        deliveredOn = std::this_thread::get_id();
        // The pointer form of any_cast gives null for an empty object or another type instead of
        // throwing, so a mismatch is logged as "?".
        const Option* option = std::any_cast<Option>(&n.object);
        log.push_back(std::string("first ") + (option && *option == Option::frameRate30 ? "frameRate30" : "?"));
    });
    // Zero is kept free as "no token", which fits the removal of 0 being ignored below.
    EXPECT_NE(first, 0u);
    center.addObserver("Changed", std::nullopt, [&](const Notification& n) {
        // Asking for a value as the wrong kind must give nothing. std::to_string prints six
        // decimals, so 0.25 reads 0.250000 and the fallback reads -1.000000.
        log.push_back("second seconds=" + std::to_string(n.number("seconds").value_or(-1)) +
                      " label=" + n.text("label").value_or("-") + " wrongKind=" +
                      (n.text("seconds") || n.number("label") ? "yes" : "no"));
    });
    center.addObserver("Other", std::nullopt, [&](const Notification&) { log.push_back("other"); });

    center.post("Changed", Option::frameRate30, {{"seconds", 0.25}, {"label", std::string("x")}});
    EXPECT_EQ(deliveredOn, std::this_thread::get_id());
    EXPECT_EQ(log, (std::vector<std::string>{"first frameRate30", "second seconds=0.250000 label=x wrongKind=no"}));

    log.clear();
    center.post("Nobody");
    center.removeObserver(first);
    center.removeObserver(first); // twice: ignored
    center.removeObserver(0);
    center.post("Changed");
    EXPECT_EQ(log, (std::vector<std::string>{"second seconds=-1.000000 label=- wrongKind=no"}));
}

TEST(NotificationCenter, QueuedDeliveryRunsOnTheQueueAndSkipsRemovedObservers) {
    // This centre outlives the test, so the observers added here must be removed before the locals
    // they capture go out of scope.
    auto& center = NotificationCenter::defaultCenter();
    auto& loop = RunLoop::main();
    int delivered = 0;
    bool onMain = false;
    const auto token = center.addObserver("Queued", DispatchQueue::main(), [&](const Notification& n) {
        onMain = platform::isMainThread();
        delivered += static_cast<int>(n.number("n").value_or(0));
    });
    // The join returns although the main loop is idle, because the post only queues the delivery.
    std::thread([&] { center.post("Queued", {}, {{"n", 1.0}}); }).join();
    EXPECT_EQ(delivered, 0); // not before the main run loop runs
    ASSERT_TRUE(loop.runUntil([&] { return delivered == 1; }, 5));
    EXPECT_TRUE(onMain);

    // Posts already queued for an observer are dropped once it is removed.
    for (int i = 0; i < 3; ++i) center.post("Queued", {}, {{"n", 1.0}});
    // Three deliveries are waiting on the main queue at this point; had they still run, delivered
    // would end at 4 instead of 1.
    center.removeObserver(token);
    // A predicate that stays false simply runs the loop for 10 ms.
    loop.runUntil([] { return false; }, 0.01);
    EXPECT_EQ(delivered, 1);

    // The distributed centre is a separate centre.
    bool distributed = false;
    const auto other = NotificationCenter::distributedCenter().addObserver(
        "Queued", std::nullopt, [&](const Notification&) { distributed = true; });
    center.post("Queued");
    EXPECT_FALSE(distributed);
    NotificationCenter::distributedCenter().post("Queued");
    EXPECT_TRUE(distributed);
    NotificationCenter::distributedCenter().removeObserver(other);
}

TEST(NotificationCenter, NoHandlerRunsAfterRemovalWhilePostsRace) {
    // Synchronous observers on a posting thread and queued observers on a serial queue, removed from
    // the test thread while posts keep coming.
    struct Case {
        const char* name;
        std::optional<DispatchQueue> queue;
    };
    const Case cases[] = {{"sync", std::nullopt}, {"queued", DispatchQueue("test.race", QualityOfService::utility)}};
    for (const Case& c : cases) {
        NotificationCenter center;
        std::atomic<bool> removed{false};
        std::atomic<int> late{0};
        std::atomic<int> calls{0};
        DispatchSemaphore someDelivered;
        const auto token = center.addObserver("Race", c.queue, [&](const Notification&) {
            // fetch_add returns the earlier count, so the signal is given once, on the 21st call,
            // when posts are well under way.
            if (calls.fetch_add(1) == 20) someDelivered.signal();
            // Keeps the handler busy for a while, so that removal is likely to land in the middle
            // of a call.
            for (int spin = 0; spin < 200; ++spin) {
                if (removed.load()) ++late; // seen mid-call: removal did not wait for this delivery
            }
            if (removed.load()) ++late;
        });
        std::atomic<bool> stop{false};
        std::thread poster([&] {
            while (!stop.load()) center.post("Race");
        });
        ASSERT_TRUE(someDelivered.wait(5)) << c.name;
        center.removeObserver(token);
        // Set only after removal has returned, so a handler that reads true was running when none
        // should be.
        removed = true;
        const int callsAtRemoval = calls.load();
        // Posts go on for 5 ms after the removal; the call count must not move in that time.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
        poster.join();
        // Gives deliveries left on the queue their chance to run before the final counts are
        // compared.
        if (c.queue) c.queue->sync([] {});
        EXPECT_EQ(late.load(), 0) << c.name;
        EXPECT_EQ(calls.load(), callsAtRemoval) << c.name;
    }
}

TEST(NotificationCenter, RemovalWaitsForARunningDeliveryExceptItsOwn) {
    NotificationCenter center;
    DispatchSemaphore entered, release;
    std::atomic<bool> finished{false};
    // Delivered on a global queue so that post returns while the handler is still blocked on
    // release.
    const auto token = center.addObserver("Slow", DispatchQueue::global(QualityOfService::utility),
                                          [&](const Notification&) {
                                              entered.signal();
                                              release.wait(5);
                                              finished = true;
                                          });
    center.post("Slow");
    ASSERT_TRUE(entered.wait(5));
    std::atomic<bool> removerReturned{false};
    bool finishedWhenRemoved = false;
    std::thread remover([&] {
        center.removeObserver(token);
        finishedWhenRemoved = finished.load();
        removerReturned = true;
    });
    // Gives the remover time to get into removeObserver; it must still be waiting there, since the
    // handler has not been released.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(removerReturned.load());
    release.signal();
    remover.join();
    // The remover copied finished right after its removal returned, so true means the handler had
    // got past its last statement.
    EXPECT_TRUE(finishedWhenRemoved);

    // A handler removing its own observer does not wait for itself.
    int calls = 0;
    // Declared before the observer is added, because the handler needs the token that addObserver
    // returns only afterwards.
    NotificationCenter::Token self = 0;
    self = center.addObserver("Once", std::nullopt, [&](const Notification&) {
        ++calls;
        center.removeObserver(self);
    });
    center.post("Once");
    center.post("Once");
    EXPECT_EQ(calls, 1);
}
