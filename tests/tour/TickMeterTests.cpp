// What the tour's ticks measure of their own pacing: missed refreshes, the gap histogram, the PERF
// line's window and the live counters.

#include "support/LogCapture.hpp"

#include "render/frame/FrameRate.hpp"
#include "tour/TickMeter.hpp"

#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

/// Ticks `meter` at each of `times` as the tour's tick does, the frame counted with `gpu` seconds.
void play(tour::TickMeter& meter, const std::vector<double>& times, double gpu = 0) {
    for (const double ts : times) {
        const double gap = meter.gapTo(ts);
        meter.countTick(ts, gap, std::min(gap, 0.1), false);
        meter.countFrame(ts, gpu);
    }
}

/// The PERF line `meter` prints at `ts`.
std::string perfLine(tour::TickMeter& meter, double ts, double siteTime = 0) {
    testing_support::LogCapture log;
    meter.printPerfLine(ts, "site", siteTime, nullptr);
    const auto out = log.out();
    return out.empty() ? std::string() : out.back();
}

// A gap counts the refreshes it missed, from the step clamped to 0.1 s, and goes into the histogram
// of 1/120 s only when it is shorter than 0.25 s.
TEST(TourTickMeter, GapsCountMissedRefreshesAndFillTheHistogram) {
    struct Case {
        int refreshesPerFrame;
        double gap;
        const char* missed;
        const char* t120;
    };
    const Case cases[] = {
        {1, 1.0 / 60, "missed=0", " t120=0/0/1/0/0/0/0/0"}, {1, 0.05, "missed=2", " t120=0/0/0/0/0/0/1/0"},
        {1, 0.2, "missed=5", " t120=0/0/0/0/0/0/0/1"},      {1, 1.0, "missed=5", " t120=0/0/0/0/0/0/0/0"},
        {2, 1.0 / 30, "missed=0", " t120=0/0/0/0/1/0/0/0"}, {2, 1.0, "missed=2", " t120=0/0/0/0/0/0/0/0"},
    };
    for (const Case& c : cases) {
        render::FrameRate::setRefreshesPerFrame(c.refreshesPerFrame);
        tour::TickMeter meter;
        play(meter, {100, 100 + c.gap});
        const std::string line = perfLine(meter, 105);
        EXPECT_THAT(line, HasSubstr(c.missed)) << c.gap << " at " << 60 / c.refreshesPerFrame << " fps";
        EXPECT_THAT(line, ::testing::EndsWith(c.t120)) << c.gap << " at " << 60 / c.refreshesPerFrame << " fps";
        // The line starts the next window.
        EXPECT_THAT(perfLine(meter, 110), AllOf(HasSubstr("missed=0"), ::testing::EndsWith(" t120=0/0/0/0/0/0/0/0")));
    }
    render::FrameRate::setRefreshesPerFrame(1);
}

// The window starts with its first frame and is full after five seconds; its line gives the site,
// the frames per second, the GPU and main-thread times per frame, and starts the next window.
TEST(TourTickMeter, ThePerfLineSumsItsWindow) {
    render::FrameRate::setRefreshesPerFrame(1);
    tour::TickMeter meter;
    play(meter, {200, 201, 202}, 0.004);
    play(meter, {203}, 0.010);
    meter.addTickTime(0.008);
    EXPECT_FALSE(meter.windowFull(204.99));
    EXPECT_TRUE(meter.windowFull(205));
    EXPECT_THAT(perfLine(meter, 205, 12.4),
                StartsWith("PERF site t=12s fps=0.8 gpu_avg=5.50ms gpu_max=10.00ms res=0x0 blocks=0 tier=2 missed=15 "
                           "ground=6 cpu=2.00ms mem="));
    play(meter, {206});
    EXPECT_TRUE(meter.windowFull(210)) << "the next window starts where the line was printed";
}

TEST(TourTickMeter, TheLiveCountersCoverTheLastSecond) {
    render::FrameRate::setRefreshesPerFrame(1);
    tour::TickMeter meter;
    double ts = 300;
    for (int i = 0; i < 90; ++i, ts += 1.0 / 60) meter.liveTick(ts, 1.0 / 60);
    EXPECT_NEAR(meter.liveFPS(), 60, 1);
    EXPECT_EQ(meter.liveMissed(), 0);
    // A second with a stall of 0.1 s: five refreshes missed.
    meter.liveTick(ts + 0.1, 0.1);
    for (int i = 0; i < 60; ++i) meter.liveTick(ts += 1.0 / 60, 1.0 / 60);
    EXPECT_EQ(meter.liveMissed(), 5);
}

} // namespace
