// How often the tick refreshes the overlay: every second tick, or twice a second in the low-end class
// at either frame rate.

#include "tour/OverlayCadence.hpp"

#include <gtest/gtest.h>

namespace {

TEST(OverlayCadence, TheOverlayIsRefreshedEverySecondTickOrTwiceASecondOnLowEnd) {
    struct Case {
        const char* name;
        bool lowEnd;
        int refreshesPerFrame;
        int ticksPerSecond;
        int refreshesPerSecond;
    };
    const Case cases[] = {
        {"60 fps", false, 1, 60, 30},
        {"30 fps", false, 2, 30, 15},
        {"low end at 60 fps", true, 1, 60, 2},
        {"low end at 30 fps", true, 2, 30, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tour::OverlayCadence cadence;
        int refreshes = 0;
        for (int i = 0; i < c.ticksPerSecond; ++i) {
            if (cadence.tick(c.lowEnd, c.refreshesPerFrame)) {
                ++refreshes;
                cadence.noteUpdate();
            }
        }
        EXPECT_EQ(refreshes, c.refreshesPerSecond);
        EXPECT_EQ(cadence.updates(), c.refreshesPerSecond);
    }
}

} // namespace
