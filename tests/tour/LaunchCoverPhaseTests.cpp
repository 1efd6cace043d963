// When the launch cover lifts and how far the site clock sweeps while it warms up (the cover's
// timings at their screen-saver defaults: 0.3 s least warm-up, 15 on-time frames, 3 s timeout and a
// 1.5 s sweep).

#include "support/LogCapture.hpp"

#include "data/LaunchClock.hpp"
#include "platform/dispatch/Clock.hpp"
#include "tour/LaunchCover.hpp"

#include <gmock/gmock.h>

#include <cstdio>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr double period = 1.0 / 60;

struct Outcome {
    double after = -1;
    std::string reason;
};

/// Warms `cover` from t=100 with a tick every `period` (every `lateEvery`th one a stall of 0.05 s)
/// until it reveals or 10 s pass.
Outcome warm(tour::LaunchCover& cover, const tour::LaunchCover::Readiness& ready, int lateEvery = 0) {
    double now = 100;
    for (int i = 0; now < 110; ++i) {
        const double gap = lateEvery > 0 && i % lateEvery == lateEvery - 1 ? 0.05 : period;
        now += gap;
        if (const auto reason = cover.warmingTick(now, gap, period, [&] { return ready; }))
            return {now - 100 - period, *reason};
    }
    return {};
}

TEST(TourLaunchCover, LiftsOnceWarmSettledSweptAndOnTimeOrElseAtTheTimeout) {
    struct Case {
        const char* name;
        tour::LaunchCover::Readiness ready;
        int lateEvery;
        double after;
        const char* reason;
    };
    const Case cases[] = {
        {"ready", {true, true, true}, 0, 0.3, "on time"},
        {"pipelines still building", {false, true, true}, 0, 3, "settled 1 warm 0"},
        {"quality still moving", {true, false, true}, 0, 3, "settled 0 warm 1"},
        {"not swept ahead", {true, true, false}, 0, 3, "settled 1 warm 1"},
        {"a stall every tenth frame", {true, true, true}, 10, 3, "settled 1 warm 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tour::LaunchCover cover;
        cover.startLoading();
        EXPECT_EQ(cover.phase(), tour::LaunchCover::Phase::loading);
        cover.startWarming(10);
        const Outcome outcome = warm(cover, c.ready, c.lateEvery);
        EXPECT_NEAR(outcome.after, c.after, 0.07);
        EXPECT_THAT(outcome.reason, HasSubstr(c.reason));
        if (c.after > 1) {
            EXPECT_THAT(outcome.reason, StartsWith("timeout: onTime "));
        }
        // The reveal is the caller's to make: the cover stays up until then.
        EXPECT_TRUE(cover.covers());
        cover.reveal(100 + outcome.after, 11);
        EXPECT_FALSE(cover.covers());
    }
}

TEST(TourLaunchCover, TheSweepRunsAheadAtFiveTimesTheClockButNotPastItsTargetOrTheSitesEnd) {
    data::Tour::Site shortSite;
    shortSite.keyframes = {data::Tour::Keyframe{}, data::Tour::Keyframe{}};
    shortSite.keyframes.back().t = 12.5;
    data::Tour::Site longSite = shortSite;
    longSite.keyframes.back().t = 60;

    tour::LaunchCover cover;
    cover.startWarming(10);
    EXPECT_EQ(cover.sweepStep(period, 10, &longSite), 0) << "nothing before the warming clock runs";
    cover.warmingTick(100, 0, period, [] { return tour::LaunchCover::Readiness{}; });
    EXPECT_DOUBLE_EQ(cover.sweepTarget(&longSite), 11.5);
    EXPECT_DOUBLE_EQ(cover.sweepTarget(nullptr), 11.5);
    EXPECT_DOUBLE_EQ(cover.sweepTarget(&shortSite), 10.5) << "2 s before the site ends";
    EXPECT_DOUBLE_EQ(cover.sweepStep(period, 10, &longSite), 5 * period);
    EXPECT_NEAR(cover.sweepStep(period, 11.45, &longSite), 0.05, 1e-9);
    EXPECT_EQ(cover.sweepStep(period, 11.5, &longSite), 0);
    shortSite.keyframes.back().t = 11;
    EXPECT_DOUBLE_EQ(cover.sweepTarget(&shortSite), 10) << "never back before where warming began";
    EXPECT_EQ(cover.sweepStep(period, 10, &shortSite), 0);

    // A quality change while warming sends the sweep back to its start; once revealed it is the
    // clock's start that the tour is shown from.
    EXPECT_EQ(cover.restartWarming(), 10);
    EXPECT_FALSE(cover.eager(100.3));
    EXPECT_TRUE(cover.eager(100.31));
    const auto shown = cover.reveal(101, 11.5);
    EXPECT_DOUBLE_EQ(shown.warmUp, 1);
    EXPECT_DOUBLE_EQ(shown.swept, 1.5);
    EXPECT_EQ(shown.siteTime, 10);
    EXPECT_EQ(cover.restartWarming(), std::nullopt) << "nothing to restart once revealed";
}

TEST(TourLaunchCover, TheRevealCountsTheRealSecondsSinceTheAttachAlsoUnderAVirtualClock) {
    // Under a virtual clock the run loop moves the time on to its next timer while it waits for a
    // background load, minutes at a time; the time from the attach to the reveal is the launch's real
    // wait, which the launch figures are read for.
    testing_support::LogCapture log;
    const double attachedAt = data::LaunchClock::secondsSinceStart();
    platform::VirtualClock::install();
    platform::VirtualClock::advance(200);
    tour::LaunchCover::logReveal("on time", tour::LaunchCover::Reveal{}, nullptr, attachedAt);
    platform::VirtualClock::uninstall();
    const auto lines = log.systemContaining("after the attach");
    ASSERT_EQ(lines.size(), 1u);
    double seconds = -1;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "Nimbrel: LAUNCH reveal %lf s after the attach", &seconds), 1) << lines[0];
    EXPECT_GE(seconds, 0);
    EXPECT_LT(seconds, 100) << "the virtual clock's 200 s are not the launch's";
}

} // namespace
