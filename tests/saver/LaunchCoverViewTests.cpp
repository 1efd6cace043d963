/*
 * Checks how the launch cover sizes and renders its wordmark and how it fades, without waiting for
 * real time. Each cover gets a clock function that returns the test's own `now`, and opacities are
 * asked for at chosen instants. Layout comes before any look at the wordmark's contents, since
 * those are produced there.
 */
#include "saver/LaunchCoverView.hpp"

#include "platform/draw/Image.hpp"
#include "platform/ui/Layer.hpp"

#include <gtest/gtest.h>

namespace {

using saver::LaunchCoverView;

TEST(LaunchCoverView, WordmarkSizeFollowsTheViewWithAFloor) {
    const struct {
        // The expected sizes fit 64 points at a height of 1080: 1620 gives 1.5 × 64 = 96, while
        // 540 would give 32 and is held at 35.2, which is 0.55 × 64. Doubling the width alone
        // changes nothing, and an empty size gives 64, not the floor.
        platform::Size size;
        double fontSize;
    } cases[] = {{{1920, 1080}, 64}, {{2880, 1620}, 96}, {{960, 540}, 35.2}, {{0, 0}, 64}, {{3840, 1080}, 64}};
    for (const auto& c : cases) {
        const auto m = LaunchCoverView::wordmarkMetrics(c.size);
        EXPECT_NEAR(m.fontSize, c.fontSize, 1e-9) << c.size.width;
        EXPECT_NEAR(m.kern, 0.32 * c.fontSize, 1e-9) << c.size.width;
    }
}

TEST(LaunchCoverView, TheWordmarkIsRenderedAgainOnlyForANewSizeOrPixelScale) {
    double now = 10;
    LaunchCoverView cover({0, 0, 1920, 1080}, false, [&] { return now; });
    cover.layoutIfNeeded();
    const auto first = cover.wordmark()->contents();
    ASSERT_TRUE(first);
    // Centred, 4 % of the height above the middle, shifted by half the letter spacing.
    EXPECT_NEAR(cover.wordmark()->position().x, 960 + 0.5 * 20.48, 1e-9);
    // The y axis points down, so "above" is a subtraction: 540 - 43.2 = 496.8.
    EXPECT_NEAR(cover.wordmark()->position().y, 540 - 0.04 * 1080, 1e-9);
    // A layout pass with nothing changed must keep the same contents rather than render an equal
    // picture again.
    cover.setNeedsLayout();
    cover.layoutIfNeeded();
    EXPECT_EQ(cover.wordmark()->contents(), first);
    cover.setPixelScale(2);
    cover.layoutIfNeeded();
    const auto second = cover.wordmark()->contents();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->pixelWidth(), 2 * first->pixelWidth());
    cover.setFrameSize({2880, 1620});
    cover.layoutIfNeeded();
    EXPECT_NE(cover.wordmark()->contents(), second);
}

TEST(LaunchCoverView, APlainCoverIsBlackAndOnlyFades) {
    double now = 10;
    LaunchCoverView cover({0, 0, 1920, 1080}, true, [&] { return now; });
    cover.layoutIfNeeded();
    EXPECT_FALSE(cover.wordmark()->contents());
    EXPECT_FALSE(cover.image()->contents());
    cover.showWordmark();
    // Asking for the wordmark has no effect on a plain cover, even two seconds later.
    EXPECT_EQ(cover.wordmark()->presentationOpacity(now + 2), 0);
    cover.reveal(0.8);
    EXPECT_DOUBLE_EQ(cover.rootLayer()->presentationOpacity(now), 1);
    EXPECT_NEAR(cover.rootLayer()->presentationOpacity(now + 0.4), 0.5, 1e-9);
    EXPECT_EQ(cover.rootLayer()->presentationOpacity(now + 0.8), 0);
}

TEST(LaunchCoverView, RevealFadesFromTheShownOpacityAndNeverJumpsBack) {
    double now = 10;
    LaunchCoverView cover({0, 0, 1920, 1080}, false, [&] { return now; });
    cover.layoutIfNeeded();
    cover.showWordmark();
    EXPECT_EQ(cover.wordmark()->presentationOpacity(now + 0.04), 0) << "the start value holds during the delay";
    // The cover reads this variable through its clock, so adding to it is what makes time pass.
    now += 0.5;
    const double wordmarkMidway = cover.wordmark()->presentationOpacity(now);
    EXPECT_GT(wordmarkMidway, 0);
    EXPECT_LT(wordmarkMidway, 1);
    cover.reveal(1.0);
    now += 0.5;
    const double half = cover.rootLayer()->presentationOpacity(now);
    EXPECT_NEAR(half, 0.5, 1e-9);
    // A second reveal starts where the first one is.
    cover.reveal(0.5);
    // A restart from full opacity would read 1 here. The new duration counts from the second call,
    // so the cover is gone 0.5 s later.
    EXPECT_NEAR(cover.rootLayer()->presentationOpacity(now), half, 1e-9);
    EXPECT_EQ(cover.rootLayer()->presentationOpacity(now + 0.5), 0);
    EXPECT_FALSE(cover.isUserInteractionEnabled());
}

} // namespace
