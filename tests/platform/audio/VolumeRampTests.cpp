/*
 * Checks the fade of a volume as a function of time alone: each call passes in its own time, so no
 * clock or waiting is involved.
 */
#include "platform/audio/VolumeRamp.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using platform::VolumeRamp;

TEST(VolumeRamp, FadesLinearlyAndHoldsItsEnds) {
    const VolumeRamp ramp = VolumeRamp::toward(VolumeRamp::constant(0), 0.6, 10, 4);
    const struct {
        double now;
        double volume;
    } cases[] = {{9, 0}, {10, 0}, {11, 0.15}, {12, 0.3}, {14, 0.6}, {100, 0.6}};
    // At 11, one of the four seconds has passed: 0.6 * 1 / 4 = 0.15.
    for (const auto& c : cases) EXPECT_NEAR(ramp.value(c.now), c.volume, 1e-12) << "at " << c.now;
    EXPECT_FALSE(ramp.finished(13.9));
    EXPECT_TRUE(ramp.finished(14));
}

TEST(VolumeRamp, ANewTargetStartsFromWhereTheFadeStands) {
    // Half way down a 1.5 s fade-out, a 4 s fade back up starts from 0.3, not from either end.
    const VolumeRamp down = VolumeRamp::toward(VolumeRamp::constant(0.6), 0, 0, 1.5);
    const VolumeRamp up = VolumeRamp::toward(down, 0.6, 0.75, 4);
    EXPECT_NEAR(up.value(0.75), 0.3, 1e-12);
    // Two of four seconds cover half of the way from 0.3 to 0.6.
    EXPECT_NEAR(up.value(2.75), 0.45, 1e-12);
    EXPECT_NEAR(up.value(4.75), 0.6, 1e-12);
}

TEST(VolumeRamp, NoDurationIsAStep) {
    // NaN fails every ordered comparison, so a check such as seconds <= 0 alone would let it
    // through.
    for (const double seconds : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        const VolumeRamp ramp = VolumeRamp::toward(VolumeRamp::constant(0.2), 0.9, 5, seconds);
        EXPECT_EQ(ramp.value(5), 0.9);
        EXPECT_TRUE(ramp.finished(5));
    }
}

} // namespace
