// The stage's world and site steps, played on the real renderer without a tour controller: the
// owner the stage asks for the overlay, the music, the quality start and the cover is a recorder.

#include "TourFixture.hpp"
#include "render/settings/SettingsStore.hpp"
#include "tour/TourOverlay.hpp"
#include "tour/TourStage.hpp"

#include <gmock/gmock.h>

namespace tour_test {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

/// An owner that records what the stage asks of it.
class RecordingOwner final : public tour::TourStage::Owner {
public:
    const std::shared_ptr<renderer::Renderer>& renderer() const override { return drawing; }
    tour::TourOverlay& overlay() override { return shown; }
    void setMusicWorld(const std::string& id) override { musicWorlds.push_back(id); }
    void startSiteQuality(double now) override { qualityStarts.push_back(now); }
    bool covered() const override { return cover; }
    void pauseAtLaunch() override { ++launchPauses; }

    std::shared_ptr<renderer::Renderer> drawing;
    tour::TourOverlay shown;
    std::vector<std::string> musicWorlds;
    std::vector<double> qualityStarts;
    bool cover = false;
    int launchPauses = 0;
};

/// A stage on the process's data root (worlds "alpha", "beta" and "broken"), drawn by a renderer of a
/// small headless view.
class StageTest : public TourTest {
protected:
    void SetUp() override {
        TourTest::SetUp();
        view = platform::View::makeHeadless({160, 90});
        owner.drawing = renderer::Renderer::make(*view);
        ASSERT_TRUE(owner.drawing);
    }
    void TearDown() override {
        stage.preparation().drop();
        if (owner.drawing) owner.drawing->setPlanet(nullptr);
        owner.drawing.reset();
        TourTest::TearDown();
    }

    /// Moves the clock on a frame at a time, stepping the fades, until a waiting change is carried
    /// out (at most `frames` frames); whether it was.
    bool playChange(int frames = 600) {
        for (int i = 0; i < frames; ++i) {
            platform::VirtualClock::advance(1.0 / 60.0);
            const double now = platform::mediaTime();
            stage.transition().stepFades(stage.frames().framesSourced(), now, [] { return true; });
            if (stage.transition().applyPending(now)) return true;
        }
        return false;
    }

    RecordingOwner owner;
    tour::TourStage stage{owner, "both", true};
};

TEST_F(StageTest, AWorldStepInstallsTheWorldAndStartsItsFirstOrItsLastSite) {
    struct Case {
        const char* world;
        bool lastSite;
        const char* site;
        int index;
    };
    const Case cases[] = {{"alpha", false, "a1", 0}, {"alpha", true, "a2", 1}, {"beta", false, "b1", 0},
                          {"beta", true, "b1", 0}};
    int starts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.world) + (c.lastSite ? " from its end" : " from its start"));
        const auto before = owner.drawing->planet();
        ASSERT_TRUE(stage.loadPlanetBody(c.world, c.lastSite));
        EXPECT_EQ(stage.world().planetId(), c.world);
        ASSERT_NE(stage.world().currentSite(), nullptr);
        EXPECT_EQ(stage.world().currentSite()->id, c.site);
        EXPECT_EQ(stage.world().siteIndex(), c.index);
        EXPECT_EQ(stage.world().siteStarts(), ++starts);
        EXPECT_EQ(owner.musicWorlds.back(), c.world);
        EXPECT_EQ(owner.qualityStarts.size(), static_cast<std::size_t>(starts));
        EXPECT_EQ(owner.shown.texts.planetName, c.world);
        EXPECT_EQ(render::settingsStore().string("lastPlanet"), c.world);
        // Each load gives the renderer the world afresh.
        EXPECT_NE(owner.drawing->planet(), nullptr);
        EXPECT_NE(owner.drawing->planet(), before);
    }
    EXPECT_EQ(owner.launchPauses, 0);
}

TEST_F(StageTest, OnlyTheFirstWorldTakesTheLaunchTimeAndPause) {
    configure({"-startTime", "1.5", "-startPaused", "1"});
    ASSERT_TRUE(stage.loadPlanetBody("alpha", false));
    EXPECT_DOUBLE_EQ(stage.world().siteTime(), 1.5);
    EXPECT_EQ(owner.launchPauses, 1);
    ASSERT_TRUE(stage.loadPlanetBody("beta", false));
    EXPECT_DOUBLE_EQ(stage.world().siteTime(), 0);
    EXPECT_EQ(owner.launchPauses, 1);
}

TEST_F(StageTest, AWorldThatCannotBeReadLeavesTheWorldOnScreenWhole) {
    ASSERT_TRUE(stage.loadPlanetBody("alpha", false));
    stage.startSite(1);
    const auto planet = owner.drawing->planet();
    const int starts = stage.world().siteStarts();

    EXPECT_FALSE(stage.loadPlanetBody("broken", false));
    EXPECT_THAT(owner.shown.texts.statusText, StartsWith("Failed to load broken: "));
    EXPECT_EQ(stage.world().planetId(), "alpha");
    ASSERT_NE(stage.world().currentSite(), nullptr);
    EXPECT_EQ(stage.world().currentSite()->id, "a2");
    EXPECT_EQ(stage.world().siteStarts(), starts);
    EXPECT_EQ(owner.drawing->planet(), planet);
    EXPECT_THAT(owner.musicWorlds, ElementsAre("alpha"));
    EXPECT_EQ(owner.shown.texts.planetName, "alpha");
}

TEST_F(StageTest, WithoutARendererNoWorldIsInstalled) {
    owner.drawing.reset();
    EXPECT_FALSE(stage.loadPlanetBody("alpha", false));
    EXPECT_EQ(owner.shown.texts.statusText, "No planet data");
    EXPECT_FALSE(stage.world().tour());
    EXPECT_TRUE(owner.musicWorlds.empty());
}

TEST_F(StageTest, ASiteStepWrapsItsIndexRestartsTheSiteClockAndShowsTheSiteAsTheCoverAllows) {
    struct Case {
        bool covered;
        bool fadeInPending;
        double opacity;
    };
    for (const Case c : {Case{false, true, 0.998}, Case{true, false, 0}}) {
        SCOPED_TRACE(c.covered ? "under the cover" : "uncovered");
        owner.cover = c.covered;
        ASSERT_TRUE(stage.loadPlanetBody("alpha", false));
        stage.world().advanceSiteTime(2.5);
        platform::VirtualClock::advance(3);
        const int starts = stage.world().siteStarts();

        // Alpha has two sites: index 3 is its second.
        stage.startSite(3);
        EXPECT_EQ(stage.world().siteIndex(), 1);
        EXPECT_EQ(stage.world().currentSite()->id, "a2");
        EXPECT_EQ(stage.world().siteTime(), 0);
        EXPECT_EQ(stage.world().siteStarts(), starts + 1);
        EXPECT_EQ(owner.qualityStarts.back(), platform::mediaTime());
        EXPECT_EQ(owner.shown.texts.siteName, "Second");
        // The frames follow the new site's path from its start.
        EXPECT_DOUBLE_EQ(stage.frames().pose(0).altitude, 2000);
        EXPECT_EQ(stage.transition().fadeInPending(), c.fadeInPending);
        EXPECT_NEAR(stage.transition().opacity(), c.opacity, 1e-9);
    }
}

TEST_F(StageTest, AChangeUnderTheCoverHappensAtOnceAndOtherwiseOnceTheScreenIsBlack) {
    owner.cover = true;
    ASSERT_TRUE(stage.loadPlanetBody("alpha", false));
    stage.requestChange(tour::PendingSceneChange::Steps{1});
    EXPECT_EQ(stage.world().currentSite()->id, "a2");
    EXPECT_FALSE(stage.transition().pendingChange());

    owner.cover = false;
    stage.requestChange(tour::PendingSceneChange::Planet{"beta"});
    EXPECT_EQ(stage.world().planetId(), "alpha");
    EXPECT_TRUE(stage.transition().pendingChange());
    ASSERT_TRUE(playChange());
    EXPECT_EQ(stage.world().planetId(), "beta");
    EXPECT_EQ(stage.world().currentSite()->id, "b1");
    EXPECT_EQ(owner.musicWorlds.back(), "beta");

    // A world that fails gives way to the one after it in the rotation.
    stage.requestChange(tour::PendingSceneChange::Planet{"broken"});
    ASSERT_TRUE(playChange());
    EXPECT_EQ(stage.world().planetId(), "alpha");
    EXPECT_TRUE(tour::ScenePlaylist::failedWorlds().contains("broken"));
}

} // namespace
} // namespace tour_test
