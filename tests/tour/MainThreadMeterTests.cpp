/*
 * Checks the line that reports how busy the main thread is, first by handing a window made-up
 * times, then with the observer installed on the main run loop under a virtual clock.
 */
#include "tour/MainThreadMeter.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "support/LogCapture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

using testing::ElementsAre;
using testing::MatchesRegex;

TEST(MainThreadMeter, PrintsTheBusyShareOfEachFiveSecondWindow) {
    tour::MainThreadMeter::Window window(100);
    EXPECT_FALSE(window.afterWaiting(101));
    EXPECT_FALSE(window.beforeWaiting(101.5));
    EXPECT_FALSE(window.afterWaiting(102));
    EXPECT_FALSE(window.beforeWaiting(102.25));
    // Busy time is 0.5 s plus 0.25 s, which is 15% of 5 s and 375 ms for each of 2 wakes. The time
    // since 102.25 was spent waiting and adds nothing.
    EXPECT_EQ(window.beforeWaiting(105), "MAIN busy=15% wakes=2 busyPerWake=375.00ms");
    // The next window starts empty; a window without wakes prints 0.00.
    EXPECT_FALSE(window.beforeWaiting(109.9));
    EXPECT_EQ(window.beforeWaiting(110), "MAIN busy=0% wakes=0 busyPerWake=0.00ms");
    // A wake still open when the window closes counts in the next one.
    EXPECT_FALSE(window.afterWaiting(114));
    EXPECT_EQ(window.afterWaiting(115), "MAIN busy=0% wakes=2 busyPerWake=0.00ms");
    // The 5 s from 115 fill the window although no wake began in it; with no wakes to divide by,
    // the last figure is 0.00.
    EXPECT_EQ(window.beforeWaiting(120), "MAIN busy=100% wakes=0 busyPerWake=0.00ms");
}

TEST(MainThreadMeter, InstallsItsObserverOnlyWhenAskedAndOnce) {
    namespace meter = tour::MainThreadMeter;
    meter::testing::reset();
    meter::startIfEnabled([](std::string_view) { return false; });
    EXPECT_FALSE(meter::testing::installed());

    platform::VirtualClock::install(0);
    testing_support::LogCapture output;
    int asked = 0;
    const auto on = [&](std::string_view key) {
        ++asked;
        return key == "mainStats";
    };
    meter::startIfEnabled(on);
    meter::startIfEnabled(on);
    EXPECT_TRUE(meter::testing::installed());
    EXPECT_EQ(asked, 1);

    auto& loop = platform::RunLoop::main();
    const auto timer = loop.addTimer(1, 1, [](double) {});
    // Past the end of the first window at 5 s but short of the second's, so exactly one line is
    // printed.
    loop.runUntil(5.5);
    loop.removeTimer(timer);
    meter::testing::reset();
    platform::VirtualClock::uninstall();
    EXPECT_THAT(output.out(), ElementsAre(MatchesRegex("MAIN busy=0% wakes=[0-9]+ busyPerWake=0\\.00ms")));
}
