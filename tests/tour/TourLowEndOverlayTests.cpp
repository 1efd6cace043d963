// The tour with the low-end bitmap overlay, which is chosen once per process: its bitmaps are drawn
// ahead of use.

#include "TourFixture.hpp"

#include "overlay/LowEndBitmaps.hpp"
#include "overlay/OverlayStyle.hpp"
#include "support/Eventually.hpp"

#include <gtest/gtest.h>

namespace tour_test {
namespace {

::testing::Environment* const dataRoot = ::testing::AddGlobalTestEnvironment(new DataRootEnvironment);

// The world after the last site of alpha is prepared in the background while alpha still plays; the
// first site of that world has its title drawn by then, before any of its frames.
TEST_F(TourTest, TheBitmapsOfThePreparedWorldsSiteAreDrawnDuringItsPreparation) {
    configure({"-startPlanet", "alpha", "-planetChoice", "both", "-startSite", "a2", "-labelLayers", "1"});
    overlay::LowEndBitmaps::clear();
    start();
    ASSERT_TRUE(overlay::OverlaySettings::current().lowEndOverlay);
    ASSERT_EQ(tour::probe(controller).preparedId(), "beta");
    const std::string title = overlay::LowEndBitmaps::titleKey({"Alpha system", "beta", "Only", ""});
    // The main loop does not run meanwhile: no tick, the virtual clock stands and alpha's last site
    // plays on.
    const double now = platform::mediaTime();
    EXPECT_TRUE(testing_support::eventually([&] { return overlay::LowEndBitmaps::cached(title); }));
    EXPECT_EQ(platform::mediaTime(), now);
    EXPECT_EQ(controller->currentPlanetId(), "alpha");
    EXPECT_EQ(controller->currentSite()->id, "a2");
}

} // namespace
} // namespace tour_test
