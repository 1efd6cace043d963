#include "FlowFixture.hpp"
#include "support/LogCapture.hpp"

#include "overlay/LabelLayoutEngine.hpp"
#include "platform/dispatch/Clock.hpp"

#include <gmock/gmock.h>

#include <regex>

namespace tour_test {
namespace {

::testing::Environment* const flowRoot = ::testing::AddGlobalTestEnvironment(new FlowDataRoot(true));

using ::testing::ElementsAre;
using testing_support::LogCapture;
using CoverPhase = tour::TourController::CoverPhase;

/// The cover as the host would put it over the view: it records what it is asked to do.
class RecordingCover : public tour::LaunchCoverDisplay {
public:
    void showWordmark() override { calls.push_back("wordmark"); }
    void reveal(double duration) override { calls.push_back("reveal " + std::to_string(duration)); }
    std::vector<std::string> calls;
};

class CoverTest : public FlowTest {
protected:
    void startCovered(std::vector<std::string> extra) {
        configure(fullClass(std::move(extra)));
        view = platform::View::makeHeadless({160, 90});
        controller = std::make_shared<tour::TourController>();
        controller->launchCover().setDisplay(cover);
        controller->attach(view);
        ASSERT_TRUE(controller->renderer());
        ASSERT_EQ(tour::probe(controller).coverPhase(), CoverPhase::loading);
    }

    /// Ticks until the cover starts warming; the media time of that tick.
    double untilWarming() {
        tickUntil([&] { return tour::probe(controller).coverPhase() == CoverPhase::warming; });
        return platform::mediaTime();
    }

    /// The "LAUNCH reveal at" line.
    static std::string revealLine(const LogCapture& log) {
        for (const auto& line : log.out())
            if (line.starts_with("LAUNCH reveal at ")) return line;
        return {};
    }

    std::shared_ptr<RecordingCover> cover = std::make_shared<RecordingCover>();
};

TEST_F(CoverTest, TheCoverLiftsOnceTheFirstSceneRunsOnTimeAndHasSweptAhead) {
    LogCapture log;
    startCovered({"-startPlanet", "three"});
    EXPECT_THAT(cover->calls, ElementsAre("wordmark"));
    EXPECT_FALSE(controller->overlay().switches.visible);
    const double warming = untilWarming();
    double maxSiteTime = 0;
    int warmingTicks = 0;
    tickUntil([&] { return tour::probe(controller).coverPhase() == CoverPhase::off; }, [&] {
        maxSiteTime = std::max(maxSiteTime, tour::probe(controller).siteTime());
        ++warmingTicks;
    });
    const double revealed = platform::mediaTime();
    EXPECT_THAT(cover->calls, ElementsAre("wordmark", "reveal 0.800000"));
    EXPECT_TRUE(controller->overlay().switches.visible);
    // A 6 s site sweeps 1.5 s ahead at up to five times real time, then replays from its start.
    EXPECT_NEAR(maxSiteTime, 1.5, 1e-9);
    EXPECT_LT(tour::probe(controller).siteTime(), 0.1);
    const std::string line = revealLine(log);
    ASSERT_FALSE(line.empty());
    if (line.find(": on time,") != std::string::npos) {
        // At the earliest: 0.3 s of warming, 15 ticks on time after the first, and the sweep done.
        EXPECT_GE(revealed - warming, 0.3 - 1e-9);
        EXPECT_GE(warmingTicks, 16);
        EXPECT_THAT(line, ::testing::HasSubstr("(swept 1.5 s)"));
    } else {
        EXPECT_GE(revealed - warming, 3 - 1e-9) << line;
    }
}

TEST_F(CoverTest, IrregularFramesLiftTheCoverAtTheTimeoutWithTheReason) {
    LogCapture log;
    startCovered({"-startPlanet", "three"});
    untilWarming();
    const double since = platform::mediaTime();
    tickUntil([&] { return tour::probe(controller).coverPhase() == CoverPhase::off; },
              [] { platform::VirtualClock::advance(0.02); });
    EXPECT_GE(platform::mediaTime() - since, 3.0);
    EXPECT_LT(platform::mediaTime() - since, 3.2);
    EXPECT_TRUE(std::regex_search(revealLine(log), std::regex(R"(: timeout: onTime 0 settled 1 warm [01], )")))
        << revealLine(log);
}

TEST_F(CoverTest, AShortSiteDoesNotSweepAndAChangeUnderTheCoverActsAtOnce) {
    LogCapture log;
    startCovered({"-startPlanet", "one", "-planetChoice", "one"});
    untilWarming();
    for (int i = 0; i < 10; ++i) {
        tick();
        EXPECT_EQ(tour::probe(controller).siteTime(), 0) << "a site of 2 s or less does not sweep";
    }
    ASSERT_EQ(tour::probe(controller).coverPhase(), CoverPhase::warming);
    const int starts = tour::probe(controller).siteStarts();
    controller->requestChange(tour::TourController::Steps{3});
    EXPECT_EQ(tour::probe(controller).siteStarts(), starts + 1) << "one step, at once";
    EXPECT_FALSE(tour::probe(controller).pendingChange());
    EXPECT_EQ(controller->currentSite()->id, "o2");
    EXPECT_EQ(tour::probe(controller).transitionOpacity(), 0) << "under the cover a site starts clear";
    // What the label layout learnt under the cover (a sweep ahead, then a rewind) is forgotten at the
    // reveal (kept fresh here while the cover is up, as a label in sight would be).
    const auto remember = [&] {
        if (tour::probe(controller).coverPhase() != CoverPhase::off)
            tour::probe(controller).labelEngine().memory["under the cover"].lastSeen = platform::mediaTime();
    };
    remember();
    tickUntil([&] { return tour::probe(controller).coverPhase() == CoverPhase::off; }, remember);
    EXPECT_FALSE(revealLine(log).empty());
    EXPECT_TRUE(tour::probe(controller).labelEngine().memory.empty());
}

} // namespace
} // namespace tour_test
