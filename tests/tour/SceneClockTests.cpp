// The scene's own time as the tour's ticks keep it: the diagram's fade with the labels and the date
// that scene clocks in tour texts show.

#include "tour/SceneClock.hpp"

#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/MoonOrbits.hpp"
#include "overlay/LiveClock.hpp"
#include "platform/foundation/Json.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

namespace tour {
namespace {

class SceneClockTest : public ::testing::Test {
protected:
    // The scene date is static state of LiveClock and outlives a test. Without this reset, the
    // date that one test's ticks leave behind would still be there when the next test begins.
    void TearDown() override { overlay::LiveClock::setSceneDate(std::nullopt); }

    /// A space scene without bodies whose clock starts at 2024-05-10T17:42:00Z and runs an hour per
    /// site second.
    data::SpaceScene scene() {
        // 1715299200 is 2024-05-10T00:00:00Z, 17 h 42 min before the epoch. The dates the tests
        // expect count from the epoch, so two site seconds at 3600 give 17:42 plus two hours,
        // 19:42.
        return {"site",
                platform::json::decode<data::SpaceSite>(
                    R"({"epoch": "2024-05-10T17:42:00Z", "timeRate": 3600, "camera": []})"),
                platform::json::decode<data::SpaceManifest>(R"({"bodies": []})"),
                {},
                1715299200.0,
                ephemeris};
    }

    testing_support::TempFolder folder;
    data::MoonOrbits noMoons;
    // Built from the folder and the moons declared above it: members are initialised in the order
    // of their declaration, so this one has to stay below both.
    data::Ephemeris ephemeris{folder.path() / "ephem", noMoons};
    const data::Tour::Site plain{};
};

TEST_F(SceneClockTest, ClocksInTextsShowTheSpaceScenesTimeAndTheEruptionsDate) {
    const data::SpaceScene space = scene();
    SceneClock clock;
    clock.tick(&space, plain, 2, 1.0 / 60, true);
    EXPECT_EQ(overlay::LiveClock::expand("{sceneClock}", 0), "May 10, 2024, 7:42:00 PM UTC");

    data::Tour::Site eruption;
    eruption.cme = data::CMESite{};
    eruption.cme->startUTC = "2024-05-10T00:00:00Z";
    eruption.cme->rate = 60;
    // 30 site seconds at a rate of 60 are 1800 s, half an hour after the start at midnight.
    clock.tick(nullptr, eruption, 30, 1.0 / 60, true);
    EXPECT_EQ(overlay::LiveClock::expand("{sceneClock}", 0), "May 10, 2024, 12:30:00 AM UTC");

    clock.tick(nullptr, plain, 30, 1.0 / 60, true);
    EXPECT_TRUE(overlay::LiveClock::sceneDate()) << "another site's ticks leave the date alone";
    SceneClock::siteStarts(true);
    EXPECT_TRUE(overlay::LiveClock::sceneDate());
    SceneClock::siteStarts(false);
    EXPECT_FALSE(overlay::LiveClock::sceneDate()) << "a site that is no space site starts without a date";
}

TEST_F(SceneClockTest, PinnedEruptionsShowThePinnedInstantOnEruptionSitesOnly) {
    data::Tour::Site eruption;
    eruption.cme = data::CMESite{};
    eruption.cme->startUTC = "2024-05-10T00:00:00Z";
    eruption.cme->rate = 60;
    SceneClock clock;
    clock.pinEruptions(1715385600.0); // 2024-05-11T00:00:00Z
    // Unpinned, these 30 seconds would show 12:30 AM of May 10. The pinned instant is shown as it
    // stands, with neither the start nor the rate added to it.
    clock.tick(nullptr, eruption, 30, 1.0 / 60, true);
    EXPECT_EQ(overlay::LiveClock::expand("{sceneClock}", 0), "May 11, 2024, 12:00:00 AM UTC");

    const data::SpaceScene space = scene();
    clock.tick(&space, plain, 2, 1.0 / 60, true);
    EXPECT_EQ(overlay::LiveClock::expand("{sceneClock}", 0), "May 10, 2024, 7:42:00 PM UTC")
        << "a space scene keeps its own time";

    clock.pinEruptions(std::nullopt);
    clock.tick(nullptr, eruption, 30, 1.0 / 60, true);
    EXPECT_EQ(overlay::LiveClock::expand("{sceneClock}", 0), "May 10, 2024, 12:30:00 AM UTC");
}

TEST_F(SceneClockTest, TheDiagramFadesWithTheLabelsInAboutATenthOfASecond) {
    const data::SpaceScene space = scene();
    SceneClock clock;
    EXPECT_EQ(clock.diagramAlpha(), 1);
    clock.tick(&space, plain, 0, 1.0 / 60, false);
    // A full fade takes 0.15 s at an even pace, so a tick of 1/60 s takes off 1/9 and nine of them
    // reach zero. Back up, 0.1 s gives 0.1 / 0.15 = 2/3, and the tick of 0.5 s would overshoot to
    // 4 without the limit at 1.
    EXPECT_NEAR(clock.diagramAlpha(), 1 - (1.0 / 60) / 0.15, 1e-12);
    for (int i = 0; i < 59; ++i) clock.tick(&space, plain, 0, 1.0 / 60, false);
    EXPECT_LT(clock.diagramAlpha(), 0.001) << "gone within a second";
    clock.tick(&space, plain, 0, 0.1, true);
    EXPECT_NEAR(clock.diagramAlpha(), 2.0 / 3, 1e-3);
    clock.tick(&space, plain, 0, 0.5, true);
    EXPECT_EQ(clock.diagramAlpha(), 1) << "a long tick lands on the target, never beyond it";
    clock.tick(nullptr, plain, 0, 0.5, false);
    EXPECT_EQ(clock.diagramAlpha(), 1) << "only space sites fade it";
}

} // namespace
} // namespace tour
