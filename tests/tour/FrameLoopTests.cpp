// The tour's display link: frames held and let run, and the music held with them.

#include "tour/FrameLoop.hpp"

#include "platform/view/DisplayLink.hpp"

#include <gtest/gtest.h>

namespace {

std::shared_ptr<platform::DisplayLink> makeLink() {
    return platform::DisplayLink::make([](platform::DisplayLink&) {});
}

TEST(FrameLoop, HoldingReportsOnlyChangesAndTheFirstStateAfterAStart) {
    tour::FrameLoop loop;
    EXPECT_FALSE(loop.hold(true)) << "no link";

    const auto link = makeLink();
    loop.start(link);
    ASSERT_TRUE(loop.running());
    // A new link is not paused: letting it run is still reported once, so the frames' state is
    // set up on the first call.
    EXPECT_EQ(loop.hold(false), std::optional(false));
    EXPECT_FALSE(loop.hold(false));
    EXPECT_EQ(loop.hold(true), std::optional(true));
    EXPECT_TRUE(link->isPaused());
    EXPECT_FALSE(loop.hold(true));
    EXPECT_EQ(loop.hold(false), std::optional(false));
    EXPECT_FALSE(link->isPaused());
}

TEST(FrameLoop, ANewLinkEndsTheOldOneAndStoppingEndsIt) {
    tour::FrameLoop loop;
    const auto first = makeLink();
    loop.start(first);
    loop.hold(true);
    const auto second = makeLink();
    loop.start(second);
    EXPECT_FALSE(first->isValid());
    EXPECT_TRUE(second->isValid());
    EXPECT_EQ(loop.hold(false), std::optional(false)) << "the new link starts over";

    loop.stop();
    EXPECT_FALSE(second->isValid());
    EXPECT_FALSE(loop.running());
    EXPECT_FALSE(loop.hold(false));
}

TEST(FrameLoop, OnlyMusicHeldWithTheFramesIsReleased) {
    tour::FrameLoop loop;
    EXPECT_FALSE(loop.releaseMusic());
    loop.holdMusic();
    EXPECT_TRUE(loop.musicHeld());
    EXPECT_TRUE(loop.releaseMusic());
    EXPECT_FALSE(loop.musicHeld());
    EXPECT_FALSE(loop.releaseMusic());
}

} // namespace
