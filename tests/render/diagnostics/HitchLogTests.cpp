/*
 * Drives the hitch log through its static functions and compares the events it holds and the lines
 * it prints with exact expectations. The log's state is shared by the whole process, so a test
 * first calls reset, with true to record or false to stay off. Time moves only where a test
 * advances the virtual clock, which makes durations and ages exact numbers.
 */
#include "render/RenderTestSupport.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "render/diagnostics/HitchLog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace render {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

/// A hitch log in a known state on a virtual clock that starts at 100 s (where 8 ms steps stay
/// at or below 8 ms in double arithmetic).
class HitchLogTest : public ::testing::Test {
protected:
    void SetUp() override { platform::VirtualClock::install(100.0); }
    // The log is switched off again, so that a later test in the same process does not inherit a
    // recording one.
    void TearDown() override {
        HitchLog::testing::reset(false);
        platform::VirtualClock::uninstall();
    }
    render_test::LogCapture log;
};

TEST_F(HitchLogTest, OffStoresAndPrintsNothing) {
    HitchLog::testing::reset(false);
    HitchLog::start();
    EXPECT_FALSE(HitchLog::testing::observerInstalled());
    bool labelBuilt = false;
    // The label is passed as a callable, and the flag shows that it is not called while the log is
    // off. The body still runs and its 7 comes back.
    const int result = HitchLog::time([&] { labelBuilt = true; return std::string("x"); }, 0, [] { return 7; });
    EXPECT_EQ(result, 7);
    EXPECT_FALSE(labelBuilt);
    HitchLog::note("ignored");
    HitchLog::gpuFrame(40);
    HitchLog::sampleVM();
    HitchLog::window("site");
    HitchLog::report("site", 1, 0.1, "res=1x1");
    EXPECT_TRUE(HitchLog::testing::events().empty());
    EXPECT_TRUE(log.out().empty());
}

TEST_F(HitchLogTest, TimedStepsAreNotedFromTheirMinimum) {
    HitchLog::testing::reset(true);
    HitchLog::time([] { return std::string("texture a.nbt"); }, 0, [] {}); // no time passes: 0.0ms
    // 1.9 ms is under this step's minimum of 2 ms, so it leaves no event; the next step's 4 ms
    // passes its minimum of 3.
    HitchLog::time([] { return std::string("statusLine.show"); }, 2, [] { platform::VirtualClock::advance(0.0019); });
    HitchLog::time([] { return std::string("labelLayer.update"); }, 3, [] { platform::VirtualClock::advance(0.004); });
    // The prefix tells the threads apart: m for the test's own, b for this one. Joining at once
    // fixes the order of events.
    std::thread([] { HitchLog::note("from a worker"); }).join();
    EXPECT_THAT(HitchLog::testing::events(),
                ElementsAre("m texture a.nbt 0.0ms", "m labelLayer.update 4.0ms", "b from a worker"));
}

TEST_F(HitchLogTest, AThrowingBodyPassesItsErrorOnAndNotesNothing) {
    HitchLog::testing::reset(true);
    // With a minimum of 0 even an instant body would be noted, so the empty list is due to the
    // exception alone.
    EXPECT_THROW(HitchLog::time([] { return std::string("x"); }, 0, []() -> int { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_TRUE(HitchLog::testing::events().empty());
}

TEST_F(HitchLogTest, KeepsTheLast64Events) {
    HitchLog::testing::reset(true);
    // One more than the log holds: e0 is pushed out and e1 becomes the oldest.
    for (int i = 0; i < 65; ++i) HitchLog::note("e" + std::to_string(i));
    const auto events = HitchLog::testing::events();
    ASSERT_EQ(events.size(), 64u);
    EXPECT_EQ(events.front(), "m e1");
    EXPECT_EQ(events.back(), "m e64");
}

TEST_F(HitchLogTest, ReportShowsTheLastSecondAndAHalfThenForgets) {
    HitchLog::testing::reset(true);
    HitchLog::note("old");
    platform::VirtualClock::advance(1.0);
    HitchLog::gpuFrame(30);
    // Ten GPU times are now recorded, and the report lists the last eight, 2 to 9. The 30 ms frame
    // still shows as an event, while these short ones leave none.
    for (int i = 0; i < 9; ++i) HitchLog::gpuFrame(1 + i);
    platform::VirtualClock::advance(0.6); // "old" is now 1.6 s old, the gpu event 0.6 s
    HitchLog::note("recent");
    HitchLog::report("rim", 12.345, 0.0451, "res=640x360");
    const auto out = log.out();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_THAT(out[0], MatchesRegex("HITCH rim t=12\\.35 at=[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9][0-9][0-9] gap=45ms "
                                     "res=640x360 vm\\(.*\\) cpu\\(.*\\) therm=0 "
                                     "gpu=\\[2\\.0 3\\.0 4\\.0 5\\.0 6\\.0 7\\.0 8\\.0 9\\.0\\] "
                                     "\\[-600 m gpu frame 30\\.0ms\\] \\[\\+0 m recent\\]"));
    EXPECT_TRUE(HitchLog::testing::events().empty());
}

TEST_F(HitchLogTest, LongRunLoopWakesAreNotedWithTheirParts) {
    HitchLog::testing::reset(true);
    using platform::RunLoop;
    HitchLog::testing::observe(RunLoop::afterWaiting);
    platform::VirtualClock::advance(0.008);
    HitchLog::testing::observe(RunLoop::beforeWaiting); // exactly 8 ms: nothing
    HitchLog::testing::observe(RunLoop::afterWaiting);
    platform::VirtualClock::advance(0.012);
    // The parts are in seconds and must be set before the wake ends, when they are read: 12 - 7 -
    // 3 leaves 2.0 ms as other.
    HitchLog::wakeTick = 0.007;
    HitchLog::wakeDraw = 0.003;
    HitchLog::testing::observe(RunLoop::beforeWaiting);
    HitchLog::testing::observe(RunLoop::beforeWaiting); // no wake start: nothing
    EXPECT_THAT(HitchLog::testing::events(), ElementsAre("m runloop wake 12.0ms (tick 7.0 draw 3.0 other 2.0)"));
    HitchLog::start();
    // A second start must be harmless and leave the observer installed.
    HitchLog::start();
    EXPECT_TRUE(HitchLog::testing::observerInstalled());
}

TEST_F(HitchLogTest, TheFirstSystemWindowHasNoLoadYet) {
    HitchLog::testing::reset(true);
    HitchLog::window("rim");
    platform::VirtualClock::advance(5);
    HitchLog::window("rim");
    const auto out = log.out();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "SYSW rim cpu(-) therm=0");
    // The load depends on the machine, so only the shape is matched, and a dash is accepted too.
    EXPECT_THAT(out[1], MatchesRegex("SYSW rim cpu\\(sys -?[0-9]+% own -?[0-9]+% other [0-9]+%\\) therm=0|"
                                     "SYSW rim cpu\\(-\\) therm=0"));
}

} // namespace
} // namespace render
