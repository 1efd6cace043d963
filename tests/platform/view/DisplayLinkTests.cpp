/*
 * Runs display links on the main run loop under a virtual clock and checks when they tick. Each
 * test sets the clock to its own start time, makes a link, adds it to the loop and runs the loop
 * up to a chosen moment. Most of them use a recorder that notes the media time and the link's own
 * times on every tick, and the checks read that list afterwards. A link has to be added before it
 * ticks, and pausing, invalidating or releasing it ends the ticks.
 */
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/view/DisplayLink.hpp"
#include "support/VirtualTime.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using platform::DisplayLink;
using platform::FrameRateRange;
using platform::RunLoop;
using testing_support::VirtualTime;

// The times of one tick in seconds: the media time when the callback ran, then what the link
// itself reported.
struct Tick {
    double now, timestamp, target, duration;
};

/// A link on `refreshPeriod` that records its ticks.
struct Recorder {
    // The tick captures this recorder's address, so a recorder must not be copied or moved while
    // its link can still tick.
    explicit Recorder(double refreshPeriod = 1.0 / 60.0)
        : link(DisplayLink::make(
              [this](DisplayLink& l) {
                  ticks.push_back({platform::mediaTime(), l.timestamp(), l.targetTimestamp(), l.duration()});
                  // The tick is recorded first, so one that invalidates the link is still counted.
                  if (onTick) onTick(l);
              },
              refreshPeriod)) {}
    std::vector<Tick> ticks;
    std::function<void(DisplayLink&)> onTick;
    // Declared last, the link is made after the list and the callback its tick uses, and released
    // before them.
    std::shared_ptr<DisplayLink> link;
};

constexpr double eps = 1e-9;

TEST(DisplayLink, TicksOnTheRefreshGridAtThePreferredRate) {
    struct Case {
        const char* name;
        double refreshPeriod;
        FrameRateRange range;
        double frameInterval;
    };
    const Case cases[] = {
        {"60 of 30..60 on 60 Hz", 1.0 / 60, {30, 60, 60}, 1.0 / 60},
        {"exactly 30 on 60 Hz", 1.0 / 60, {30, 30, 30}, 1.0 / 30},
        {"display rate by default", 1.0 / 60, {}, 1.0 / 60},
        {"60 of 30..60 on 120 Hz", 1.0 / 120, {30, 60, 60}, 1.0 / 60},
        {"exactly 30 on 120 Hz", 1.0 / 120, {30, 30, 30}, 1.0 / 30},
        {"60 on a 59.94 Hz display", 1001.0 / 60000, {30, 60, 60}, 1001.0 / 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualTime clock(1000.0);
        Recorder r(c.refreshPeriod);
        r.link->setPreferredFrameRateRange(c.range);
        EXPECT_EQ(r.link->preferredFrameRateRange(), c.range);
        r.link->add(RunLoop::main());
        // The extra millisecond lets the tenth tick in without reaching the eleventh. At 30 frames
        // a second that is 0.334 s.
        RunLoop::main().runUntil(1000.0 + 10 * c.frameInterval + 0.001);
        r.link->invalidate();
        ASSERT_EQ(r.ticks.size(), 10u);
        for (size_t i = 0; i < r.ticks.size(); ++i) {
            const Tick& t = r.ticks[i];
            // On the grid of refreshes from time 0, one frame interval apart, and ticking on time.
            EXPECT_NEAR(std::remainder(t.timestamp, c.refreshPeriod), 0, eps) << i;
            // The first tick has no predecessor to measure from.
            if (i > 0) {
                EXPECT_NEAR(t.timestamp - r.ticks[i - 1].timestamp, c.frameInterval, eps) << i;
            }
            // The target is one frame interval ahead, but the duration stays one refresh. Exactly
            // 30 on 60 Hz gives 1/30 and 1/60.
            EXPECT_NEAR(t.target - t.timestamp, c.frameInterval, eps) << i;
            EXPECT_NEAR(t.duration, c.refreshPeriod, eps) << i;
            EXPECT_NEAR(t.now, t.timestamp, eps) << i;
        }
        // The start time 1000 is itself a refresh at 60 Hz, and the first tick must come strictly
        // after it.
        EXPECT_GT(r.ticks.front().timestamp, 1000.0);
        EXPECT_LE(r.ticks.front().timestamp, 1000.0 + c.frameInterval + eps);
    }
}

TEST(DisplayLink, ChangingTheRangeKeepsTheGrid) {
    VirtualTime clock(2000.0);
    Recorder r;
    r.link->setPreferredFrameRateRange({30, 60, 60});
    r.link->add(RunLoop::main());
    // Stopping halfway between refreshes gives ticks at refreshes 1, 2 and 3, with no tick on the
    // edge of the run.
    RunLoop::main().runUntil(2000.0 + 3.5 / 60);
    ASSERT_EQ(r.ticks.size(), 3u);
    r.link->setPreferredFrameRateRange({30, 30, 30});
    RunLoop::main().runUntil(2000.0 + 10.5 / 60);
    r.link->invalidate();
    ASSERT_GE(r.ticks.size(), 5u);
    // Ticks 0 to 2 came before the change. From index 4 on both ends of the gap lie after it, so
    // the gap across the change is not measured.
    for (size_t i = 4; i < r.ticks.size(); ++i)
        EXPECT_NEAR(r.ticks[i].timestamp - r.ticks[i - 1].timestamp, 1.0 / 30, eps);
    EXPECT_NEAR(r.ticks.back().target - r.ticks.back().timestamp, 1.0 / 30, eps);
}

TEST(DisplayLink, PausingAndInvalidatingStopTicks) {
    VirtualTime clock(3000.0);
    Recorder r;
    RunLoop::main().runUntil(3000.1);
    EXPECT_TRUE(r.ticks.empty()); // not added yet

    r.link->add(RunLoop::main());
    // In 55 ms there are three refreshes, at about 16.7, 33.3 and 50 ms.
    RunLoop::main().runUntil(3000.1 + 0.055);
    const size_t running = r.ticks.size();
    EXPECT_EQ(running, 3u);

    r.link->setPaused(true);
    EXPECT_TRUE(r.link->isPaused());
    RunLoop::main().runUntil(3000.5);
    EXPECT_EQ(r.ticks.size(), running);

    r.link->setPaused(false);
    RunLoop::main().runUntil(3000.5 + 0.055);
    // Three more, as in the first run: the refreshes that passed during the pause are not made up
    // for.
    EXPECT_EQ(r.ticks.size(), running + 3);
    EXPECT_GT(r.ticks[running].timestamp, 3000.5); // resumes on the grid after the pause

    // Invalidating inside a tick stops the link and then releases what the tick holds.
    r.onTick = [](DisplayLink& l) { l.invalidate(); };
    RunLoop::main().runUntil(3001.0);
    // One more than the three since resuming, since the first tick of this run ends the link.
    EXPECT_EQ(r.ticks.size(), running + 4);
    EXPECT_FALSE(r.link->isValid());
    r.onTick = nullptr;
    RunLoop::main().runUntil(3001.5);
    EXPECT_EQ(r.ticks.size(), running + 4);
    // Clearing the pause must not revive an invalidated link.
    r.link->setPaused(false);
    RunLoop::main().runUntil(3002.0);
    EXPECT_EQ(r.ticks.size(), running + 4);

    // A link that is let go stops too.
    Recorder dropped;
    dropped.link->add(RunLoop::main());
    // Nothing else keeps the link alive, the run loop included, so it is gone before its first
    // refresh.
    dropped.link.reset();
    RunLoop::main().runUntil(3002.5);
    EXPECT_TRUE(dropped.ticks.empty());
}

TEST(DisplayLink, ReleasesItsTickWhenInvalidated) {
    VirtualTime clock(3500.0);
    auto target = std::make_shared<int>(0);
    std::weak_ptr<int> watch = target;
    auto link = DisplayLink::make([target](DisplayLink&) { ++*target; });
    // From here the tick's capture alone holds the integer, so the weak pointer shows when the
    // tick is destroyed. The link itself lives to the end, so it is invalidating that releases the
    // tick, not the link's destruction.
    target.reset();
    link->add(RunLoop::main());
    RunLoop::main().runUntil(3500.05);
    EXPECT_FALSE(watch.expired());
    link->invalidate();
    EXPECT_TRUE(watch.expired());
}

TEST(DisplayLink, FollowsTheRefreshesTheDisplayReports) {
    VirtualTime clock(4000.0);
    Recorder r;
    r.link->add(RunLoop::main());
    RunLoop::main().runUntil(4000.05);
    // The reported refresh lies 3.33 periods after 4000, a third of a period off the old grid, so
    // ticks that ignored it would fail the check below.
    r.link->syncToRefresh(4000.0555);
    RunLoop::main().runUntil(4000.2);
    r.link->invalidate();
    ASSERT_GE(r.ticks.size(), 8u);
    // The first ticks belong to the old grid or to the step over to the new one and are left out.
    for (size_t i = 4; i < r.ticks.size(); ++i)
        EXPECT_NEAR(std::remainder(r.ticks[i].timestamp - 4000.0555, 1.0 / 60), 0, eps) << i;
}

} // namespace
