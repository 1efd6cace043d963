/*
 * Checks that a semaphore counts its signals, keeps timeouts on real time under a virtual clock,
 * and loses no signal when two threads alternate.
 */
#include "support/VirtualTime.hpp"

#include "platform/dispatch/DispatchSemaphore.hpp"

#include <gtest/gtest.h>

#include <thread>

using platform::DispatchSemaphore;

TEST(DispatchSemaphore, CountsSignalsAndTimesOut) {
    DispatchSemaphore two(2);
    EXPECT_TRUE(two.wait(0));
    EXPECT_TRUE(two.wait(0));
    EXPECT_FALSE(two.wait(0));
    two.signal();
    EXPECT_TRUE(two.wait(0.5)); // available: no waiting

    testing_support::VirtualTime clock; // timeouts stay on the real clock
    DispatchSemaphore none;
    testing_support::Stopwatch watch;
    EXPECT_FALSE(none.wait(0.02));
    EXPECT_GE(watch.seconds(), 0.019);
    EXPECT_LT(watch.seconds(), 2.0);
}

TEST(DispatchSemaphore, HandsTurnsBetweenThreadsWithoutLosingSignals) {
    DispatchSemaphore ping, pong;
    constexpr int rounds = 2000;
    int shared = 0;
    std::thread other([&] {
        for (int i = 0; i < rounds; ++i) {
            ping.wait();
            // A plain int is enough: ping and pong let one thread at a time touch it. A lost
            // signal shows up as the 5 second wait failing.
            ++shared;
            pong.signal();
        }
    });
    for (int i = 0; i < rounds; ++i) {
        ping.signal();
        ASSERT_TRUE(pong.wait(5));
        ASSERT_EQ(shared, i + 1);
    }
    other.join();
}
