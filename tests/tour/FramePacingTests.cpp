/*
 * Checks how gaps between frame times become counts. Each table case feeds a fresh pacer or
 * histogram in order and compares the result of one take; two further tests check what a take
 * clears and what it carries into the next window. The last test checks the frame rate settings,
 * which are shared by the whole process, so the order of its calls matters.
 */
#include "render/diagnostics/IntervalHistogram.hpp"
#include "render/frame/FrameRate.hpp"
#include "tour/FramePacer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

using tour::FramePacer;
using render::FrameRate;
using render::IntervalHistogram;

namespace {

struct PacerCase {
    const char* name;
    double period;
    std::vector<double> timestamps;
    FramePacer::Counts expected; // presented, missed, dropped, stallMissed
};

// A gap is rounded to whole periods and all but one of them are missed: 0.05 s at 1/60 is 3
// periods, so 2; 0.026 s is 1.56, rounded to 2, so 1. The case at exactly 1.5 uses 1/32 because
// its numbers are exact in binary. Four or more missed in one gap make a stall. A lone stall shows
// only in stallMissed; a second one brings both into missed, as in the third case: 2 + 5 + 5 = 12,
// with stallMissed 10.
const std::vector<PacerCase> pacerCases = {
    {"a gap of three periods misses two", 1.0 / 60, {1.000, 1.050}, {2, 2, 0, 0}},
    {"a single stall gap is not counted as missed", 1.0 / 60, {1.000, 1.050, 1.150}, {3, 2, 0, 5}},
    {"two stall gaps are counted as missed", 1.0 / 60, {1.000, 1.050, 1.150, 1.250}, {4, 12, 0, 10}},
    {"three missed refreshes are short, four a stall", 1.0 / 60, {1.0, 1.0 + 4.0 / 60, 1.0 + 9.0 / 60}, {3, 3, 0, 4}},
    {"a gap of exactly 1.5 periods counts nothing", 1.0 / 32, {1.0, 1.046875}, {2, 0, 0, 0}},
    {"a gap just over 1.5 periods misses one", 1.0 / 60, {1.0, 1.026}, {2, 1, 0, 0}},
    {"a gap of 0.25 s or more counts nothing", 1.0 / 60, {1.0, 1.25, 1.55}, {3, 0, 0, 0}},
    {"a timestamp of 0 or less is a dropped frame that keeps the last timestamp", 1.0 / 60,
     {1.000, 0, -1, 1.050}, {2, 2, 2, 0}},
    {"at 30 fps a gap of two refreshes is on time", 2.0 / 60, {1.0, 1.0 + 2.0 / 60}, {2, 0, 0, 0}},
    {"at 30 fps a gap of six refreshes misses two frames", 2.0 / 60, {1.0, 1.1}, {2, 2, 0, 0}},
};

struct HistogramStep {
    enum Kind { add, lag, reset } kind;
    double value = 0;
    double deadline = 0;
};

struct HistogramCase {
    const char* name;
    std::vector<HistogramStep> steps;
    std::string bins;
    // Cleared by take together with the bins, while lateControl has a take of its own, so each
    // count keeps its own window.
    int latePerf;
    int lateControl;
};

HistogramStep add(double t) { return {HistogramStep::add, t}; }
HistogramStep lag(double lag, double deadline) { return {HistogramStep::lag, lag, deadline}; }
HistogramStep reset() { return {HistogramStep::reset}; }

// Bins count refreshes of 1/60 s. Intervals go to the nearest: 0.017 s is 1.02 refreshes, bin 1.
// Lags are rounded up: 0.02 s is 1.2 refreshes but bin 2, and 0.06 s is 3.6, bin 4. A lag of one
// whole refresh must not spill into bin 2.
const std::vector<HistogramCase> histogramCases = {
    {"one refresh apart goes to bin 1", {add(1.000), add(1.017)}, "1/0/0/0/0", 0, 0},
    {"5.4 refreshes apart goes to bin 5", {add(1.000), add(1.090)}, "0/0/0/0/1", 0, 0},
    {"longer intervals are clamped into bin 5", {add(1.000), add(1.200)}, "0/0/0/0/1", 0, 0},
    {"0.25 s or more, or going backwards, bins nothing", {add(1.0), add(1.3), add(1.2), add(1.2)}, "0/0/0/0/0", 0, 0},
    {"the first add after a reset bins nothing", {add(1.000), reset(), add(1.017)}, "0/0/0/0/0", 0, 0},
    {"lags of 0 and of 0.25 s are ignored", {lag(0, 0.05), lag(0.25, 0.05)}, "0/0/0/0/0", 0, 0},
    {"a lag within its deadline is binned, not late", {lag(0.02, 0.05)}, "0/1/0/0/0", 0, 0},
    {"a lag past its deadline counts in both late counts", {lag(0.06, 0.05)}, "0/0/0/1/0", 1, 1},
    {"a lag of one refresh exactly is bin 1", {lag(1.0 / 60, 0.05)}, "1/0/0/0/0", 0, 0},
    {"reset clears the late counts", {lag(0.06, 0.05), reset()}, "0/0/0/0/0", 0, 0},
};

} // namespace

TEST(FramePacing, PacerCountsTimestampGaps) {
    for (const auto& c : pacerCases) {
        SCOPED_TRACE(c.name);
        FramePacer pacer;
        pacer.setPeriod(c.period);
        for (double t : c.timestamps) pacer.presented(t);
        EXPECT_EQ(pacer.take(), c.expected);
    }
}

TEST(FramePacing, HistogramBinsIntervalsAndLags) {
    for (const auto& c : histogramCases) {
        SCOPED_TRACE(c.name);
        IntervalHistogram histogram;
        for (const auto& step : c.steps) {
            switch (step.kind) {
            case HistogramStep::add: histogram.add(step.value); break;
            case HistogramStep::lag: histogram.addLag(step.value, step.deadline); break;
            case HistogramStep::reset: histogram.reset(); break;
            }
        }
        const auto taken = histogram.take();
        EXPECT_EQ(taken.bins, c.bins);
        EXPECT_EQ(taken.late, c.latePerf);
        EXPECT_EQ(histogram.takeLateControl(), c.lateControl);
    }
}

TEST(FramePacing, TakeStartsANewWindowButKeepsTheLastTimestamp) {
    FramePacer pacer;
    // No period is set, so the default of 1/60 s applies.
    pacer.presented(1.000);
    pacer.presented(1.050);
    EXPECT_EQ(pacer.take(), (FramePacer::Counts{2, 2, 0, 0}));
    EXPECT_EQ(pacer.take(), (FramePacer::Counts{}));
    pacer.presented(1.100); // measured from 1.050
    EXPECT_EQ(pacer.take(), (FramePacer::Counts{1, 2, 0, 0}));

    // A stall of the previous window does not pair with one of the next.
    pacer.presented(1.200);
    // Called only to close the window that holds the first stall: 0.1 s is 6 periods, 5 of them
    // missed.
    pacer.take();
    pacer.presented(1.300);
    EXPECT_EQ(pacer.take(), (FramePacer::Counts{1, 0, 0, 5}));

    // Without the reset, the 0.05 s from 1.300 to 1.350 would count 2 missed.
    pacer.reset(); // forgets the last timestamp: the next gap is not measured
    pacer.presented(1.350);
    EXPECT_EQ(pacer.take(), (FramePacer::Counts{1, 0, 0, 0}));
    EXPECT_DOUBLE_EQ(pacer.period(), 1.0 / 60);
}

TEST(FramePacing, HistogramTakeKeepsTheLastTimeAndTheControlCount) {
    IntervalHistogram histogram;
    histogram.add(1.000);
    histogram.add(1.017);
    histogram.addLag(0.06, 0.05);
    EXPECT_EQ(histogram.take().bins, "1/0/0/1/0");
    EXPECT_EQ(histogram.take().late, 0);
    histogram.add(1.050); // measured from 1.017
    histogram.addLag(0.07, 0.05);
    const auto taken = histogram.take();
    // The 0.033 s since 1.017 are 1.98 refreshes, bin 2; the lag of 0.07 s is 4.2, rounded up to
    // bin 5.
    EXPECT_EQ(taken.bins, "0/1/0/0/1");
    EXPECT_EQ(taken.late, 1);
    EXPECT_EQ(histogram.takeLateControl(), 2);
    EXPECT_EQ(histogram.takeLateControl(), 0);
}

TEST(FramePacing, FrameRateReadsItsSettingsOnce) {
    for (auto [setting, slot] : std::vector<std::pair<std::int64_t, int>>{{0, 1}, {1, 1}, {3, 3}, {4, 4}, {9, 4}, {-2, 1}})
        EXPECT_EQ(FrameRate::clampedPresentSlot(setting), slot) << setting;

    // These are the defaults, so they must be read before start, whose settings then last for the
    // process.
    EXPECT_EQ(FrameRate::refreshesPerFrame(), 1);
    EXPECT_TRUE(FrameRate::presentAtArg());
    EXPECT_EQ(FrameRate::presentSlot(), 3);

    render::MapSettings settings = {{"fr30PresentAt", 0}, {"fr30PresentSlot", 9}};
    FrameRate::start(true, true, render::ProcessReads(settings));
    EXPECT_EQ(FrameRate::refreshesPerFrame(), 2);
    EXPECT_DOUBLE_EQ(FrameRate::period(), 2.0 / 60);
    EXPECT_FALSE(FrameRate::presentAtArg());
    EXPECT_EQ(FrameRate::presentSlot(), 4);

    settings = {};
    FrameRate::start(false, false, render::ProcessReads(settings)); // once per process
    EXPECT_EQ(FrameRate::refreshesPerFrame(), 2);
    EXPECT_EQ(FrameRate::presentSlot(), 4);

    // The rate can still be changed after start; this also leaves it at its default for tests that
    // run later in the process.
    FrameRate::setRefreshesPerFrame(1);
    EXPECT_DOUBLE_EQ(FrameRate::period(), 1.0 / 60);
}
