/*
 * Compares the media clock and the calendar clock with the system's own, then replaces the media
 * clock by one the test moves by hand.
 */
#include "support/VirtualTime.hpp"

#include "platform/dispatch/Clock.hpp"

#include <gtest/gtest.h>

#include <ctime>

using platform::mediaTime;
using platform::VirtualClock;
using platform::wallClock;

TEST(Clock, MediaTimeIsTheMonotonicClockAndWallClockTheCalendar) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const double monotonic = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    const double a = mediaTime();
    const double b = mediaTime();
    EXPECT_NEAR(a, monotonic, 0.05);
    EXPECT_LE(a, b);
    // std::time has whole seconds and may be a second behind, hence the wider tolerance.
    EXPECT_NEAR(wallClock(), static_cast<double>(std::time(nullptr)), 1.5);
}

TEST(Clock, VirtualClockDrivesMediaTimeForwardOnly) {
    const double real = mediaTime();
    {
        // Lives only in this block: its end takes the virtual clock out again, which the checks
        // after it rely on.
        testing_support::VirtualTime clock(100.0);
        EXPECT_TRUE(VirtualClock::isInstalled());
        EXPECT_EQ(mediaTime(), 100.0);
        VirtualClock::advance(2.5);
        EXPECT_EQ(mediaTime(), 102.5);
        VirtualClock::set(50.0); // backwards: ignored
        EXPECT_EQ(mediaTime(), 102.5);
        VirtualClock::advance(-1.0);
        EXPECT_EQ(mediaTime(), 102.5);
        VirtualClock::set(200.0);
        EXPECT_EQ(mediaTime(), 200.0);
        EXPECT_GT(wallClock(), 1.6e9); // the calendar clock stays real
    }
    EXPECT_FALSE(VirtualClock::isInstalled());
    EXPECT_NEAR(mediaTime(), real, 1.0);

    // Installed without a start, it continues from the real media time.
    VirtualClock::install();
    EXPECT_NEAR(mediaTime(), real, 1.0);
    // No guard object does this here, and a clock left installed would stand still for later
    // tests.
    VirtualClock::uninstall();
}
