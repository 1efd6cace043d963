#include "atmosphere/EyeAdaptation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using atmosphere::EyeAdaptation;

// The faintest visible magnitude falls as the background brightens; the darkest background the eye
// knows is 5e-5 cd/m², and anything darker or unusable counts as that.
TEST(LimitingMagnitudeTests, FollowsTheBackgroundDownToTheDarkFloor) {
    struct Case {
        double background;
        double expected;
    };
    const std::vector<Case> cases = {
        {5e-5, 7.133262392221257},   {0, 7.133262392221257},       {-1, 7.133262392221257},
        {NAN, 7.133262392221257},    {INFINITY, 7.133262392221257}, {1e-3, 5.554697172417584},
        {1e-2, 4.174708437917597},   {1, 3.2476777863728183},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(EyeAdaptation::limitingMagnitude(c.background), c.expected, 1e-9) << c.background;
    }
    // The two branches of the threshold law meet closely at 1500 nanolamberts.
    const double edge = 1500 * 3.183e-6;
    EXPECT_NEAR(EyeAdaptation::limitingMagnitude(edge * 0.999999), EyeAdaptation::limitingMagnitude(edge), 0.1);
}
