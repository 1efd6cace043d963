/*
 * Feeds the stall detector GPU frame times and checks its baseline, its burst count and the lines
 * it prints. A frame well above the baseline opens or extends a burst, and the next ordinary frame
 * closes it. A burst of up to four frames is printed as a stall, while a longer one counts as load
 * and moves the baseline. The first two tests supply their own clock; the last uses the real one
 * across two threads.
 */
#include "render/diagnostics/GPUStallDetector.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Log.hpp"
#include "support/LogCapture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

using render::GPUStallDetector;
using testing::MatchesRegex;

namespace {

/// The standard-output lines written while it lives.
class OutputCapture {
public:
    std::vector<std::string> lines() const { return capture_.out(); }

private:
    testing_support::LogCapture capture_;
};

struct StallCase {
    const char* name;
    std::vector<double> frames; // GPU seconds
    // Zero when the last frame was an ordinary one.
    int run;                    // frames of the burst in progress afterwards
    double baseline;
    std::vector<std::string> lines; // regular expressions of the STALL lines
};

// Defined before the table, whose initialiser uses it. Matching covers the whole line, so each
// case appends the rest.
const std::string stallAt = "STALL at=[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} ";

// An accepted frame moves the baseline a tenth of the way towards itself: 0.02 then 0.05 gives
// 0.023. In the last case the first four slow frames leave 0.01 alone, the fifth gives 0.019, the
// sixth 0.0271 and the closing 0.02 gives 0.02639.
const std::vector<StallCase> stallCases = {
    {"the first frame only sets the baseline", {0.05}, 0, 0.05, {}},
    {"a frame over 0.04 s after a baseline of 0.01 s starts a burst", {0.01, 0.05}, 1, 0.01, {}},
    {"a baseline of 0.02 s puts the threshold at 0.06 s", {0.02, 0.05}, 0, 0.9 * 0.02 + 0.1 * 0.05, {}},
    {"over 0.06 s after a baseline of 0.02 s", {0.02, 0.061}, 1, 0.02, {}},
    {"a burst of one frame is printed at the next ordinary frame", {0.01, 0.1, 0.01}, 0, 0.01,
     {stallAt + "max=100ms frames=1 baseline=10.0ms"}},
    {"a burst of four frames prints its longest frame", {0.01, 0.05, 0.2, 0.08, 0.06, 0.01}, 0, 0.01,
     {stallAt + "max=200ms frames=4 baseline=10.0ms"}},
    {"two bursts print two lines", {0.01, 0.1, 0.01, 0.1, 0.1, 0.01}, 0, 0.01,
     {stallAt + "max=100ms frames=1 baseline=10.0ms", stallAt + "max=100ms frames=2 baseline=10.0ms"}},
    {"a fifth slow frame raises the baseline", {0.01, 0.1, 0.1, 0.1, 0.1, 0.1}, 5, 0.9 * 0.01 + 0.1 * 0.1, {}},
    {"a burst of five or more is a lasting load and prints nothing", {0.01, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.02}, 0,
     0.9 * (0.9 * (0.9 * 0.01 + 0.1 * 0.1) + 0.1 * 0.1) + 0.1 * 0.02, {}},
};

} // namespace

TEST(GPUStallDetector, RecognisesShortBursts) {
    for (const auto& c : stallCases) {
        SCOPED_TRACE(c.name);
        OutputCapture output;
        double now = 500;
        // The clock is captured by reference, so the detector sees each later change of now.
        GPUStallDetector detector([&] { return now; });
        for (double frame : c.frames) {
            now += 0.1;
            detector.frame(frame);
        }
        const auto state = detector.state();
        EXPECT_EQ(state.run, c.run);
        EXPECT_NEAR(state.baseline, c.baseline, 1e-12);
        const auto lines = output.lines();
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], MatchesRegex(c.lines[i]));
        // This holds because each case that prints ends with the very frame that closes its last
        // burst. A new case with frames after that one would need another expected time.
        EXPECT_EQ(state.lastStall, c.lines.empty() ? 0 : now);
    }
}

TEST(GPUStallDetector, TellsWhetherAStallIsOnOrJustEnded) {
    OutputCapture output;
    double now = 500;
    GPUStallDetector detector([&] { return now; });
    EXPECT_FALSE(detector.stalled(now, 0.4));
    detector.frame(0.01);
    detector.frame(0.1);
    EXPECT_TRUE(detector.stalled(now, 0.4)) << "a burst in progress";
    detector.frame(0.01);
    now += 0.4;
    EXPECT_TRUE(detector.stalled(now, 0.4)) << "ended 0.4 s ago";
    now += 0.1;
    EXPECT_FALSE(detector.stalled(now, 0.4));
    EXPECT_TRUE(detector.stalled(now, 1.0));

    // The fifth slow frame turns the burst into load. Moving on 2 s also puts the earlier stall
    // outside the 1 s window, so it cannot affect the answer.
    for (int i = 0; i < 5; ++i) detector.frame(0.2);
    now += 2;
    EXPECT_FALSE(detector.stalled(now, 1.0)) << "a lasting load is no stall";
}

TEST(GPUStallDetector, FramesFromAnotherThread) {
    OutputCapture output;
    GPUStallDetector detector(platform::mediaTime);
    std::thread completion([&] {
        for (int burst = 0; burst < 50; ++burst) {
            for (int i = 0; i < 10; ++i) detector.frame(0.01);
            detector.frame(0.1);
        }
        // The first ordinary frame of each round closes the burst before it; this one closes the
        // fiftieth.
        detector.frame(0.01);
    });
    while (detector.state().baseline == 0) std::this_thread::yield();
    // The answers depend on timing and are dropped; the calls only overlap with the other thread's
    // frames.
    for (int i = 0; i < 1000; ++i) (void)detector.stalled(platform::mediaTime(), 0.4);
    completion.join();
    EXPECT_EQ(output.lines().size(), 50u);
}
