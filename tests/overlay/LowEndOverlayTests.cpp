// The low-end bitmaps on their queue and the low-end overlay view that shows them.

#include "OverlayScene.hpp"

#include "overlay/LowEndBitmaps.hpp"
#include "overlay/LowEndOverlayView.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/draw/Image.hpp"
#include "platform/draw/ImageRenderer.hpp"
#include "platform/ui/Layer.hpp"
#include "support/VirtualTime.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace overlay;
using overlay_tests::CanvasTest;

namespace {

// Drives the cache that renders overlay bitmaps on a queue, then the view that puts them on its
// layers. A test requests images or shows texts, lets settleBitmaps finish the pending work, and
// only then compares layers with the cache. The cache is static, so tests that count renders or
// entries empty it first. The fade test needs no bitmaps and moves virtual time instead. The blank
// 2 x 2 image here stands for any bitmap where only identity and count matter.
LowEndBitmaps::ImagePtr tiny() {
    return platform::ImageRenderer({2, 2}).image([](platform::DrawContext&) {});
}

} // namespace

using LowEndBitmapsTest = CanvasTest;

TEST_F(LowEndBitmapsTest, RequestsForOneKeyRenderOnceAndEveryCompletionGetsTheImage) {
    LowEndBitmaps::clear();
    // Atomic because rendering happens on the bitmaps' queue. The lambda holds the counter by
    // reference, so each batch of requests must settle before the test returns.
    std::atomic<int> renders{0};
    const auto render = [&] {
        ++renders;
        return tiny();
    };
    LowEndBitmaps::request("k", render);
    LowEndBitmaps::request("k", render);
    LowEndBitmaps::ImagePtr got;
    // Joins the two requests already pending for this key; it adds a completion, not a render.
    LowEndBitmaps::request("k", render, [&](LowEndBitmaps::ImagePtr image) { got = image; });
    EXPECT_FALSE(got) << "never inside the call";
    settleBitmaps();
    EXPECT_EQ(renders.load(), 1);
    ASSERT_TRUE(got);
    EXPECT_EQ(got, LowEndBitmaps::cached("k"));

    LowEndBitmaps::ImagePtr again;
    LowEndBitmaps::request("k", render, [&](LowEndBitmaps::ImagePtr image) { again = image; });
    settleBitmaps();
    EXPECT_EQ(again, got);
    EXPECT_EQ(renders.load(), 1) << "a cached key renders nothing";

    // Adds k1 to k159 to the existing "k", which makes 160 entries and just fits. One more key
    // drops all of them rather than the oldest.
    for (int i = 1; i < 160; ++i) LowEndBitmaps::request("k" + std::to_string(i), render);
    settleBitmaps();
    EXPECT_EQ(LowEndBitmaps::count(), 160u);
    LowEndBitmaps::request("one more", render);
    settleBitmaps();
    EXPECT_EQ(LowEndBitmaps::count(), 1u) << "the 161st empties the cache first";
}

TEST_F(LowEndBitmapsTest, BitmapsLeaveRoomForTheirShadowsAndTheCardSpansItsWidth) {
    const TitleTexts texts{"", "Mars", "Olympus Mons", ""};
    const auto title = LowEndBitmaps::title(texts);
    // The huge width keeps the measured block from being limited by the screen. The bitmap adds 44
    // each way, 22 per side for the shadow.
    const platform::Size block = OverlayDrawings::titleSize(texts, 1e6);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->size(), (platform::Size{block.width + 44, block.height + 44}));
    const auto card = LowEndBitmaps::description("Word");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->size().width, LabelLayoutEngine::cardWidth() + 48);
    EXPECT_EQ(LowEndBitmaps::dot()->size(), (platform::Size{48, 48}));
    // Fields are joined by byte 1, and a missing second text leaves its field empty, hence two
    // separators in a row. The separators stay apart as char literals because a hex escape takes
    // in all hex digits after it: in "\x01false" it would swallow "fa".
    EXPECT_EQ(LowEndBitmaps::labelKey("Peak", std::nullopt, false, {126, 37.5}),
              std::string("cglabel") + '\x01' + "Peak" + '\x01' + '\x01' + "false" + '\x01' + "126.0x37.5");
    EXPECT_EQ(LowEndBitmaps::cardKey(""), "") << "no card for no description";

    // With a system line the subtitle's clocks sit one line lower.
    const auto without = OverlayDrawings::subtitleClockRects("", "Now {clock}");
    const auto with = OverlayDrawings::subtitleClockRects("Solar System", "Now {clock}");
    ASSERT_EQ(without.size(), 1u);
    ASSERT_EQ(with.size(), 1u);
    EXPECT_GT(with[0].first.y, without[0].first.y);
}

using LowEndOverlayTest = CanvasTest;

TEST_F(LowEndOverlayTest, ShowsTheLatestSiteOnlyAndPlacesItsPanels) {
    LowEndBitmaps::clear();
    const auto view = LowEndOverlayView::make({0, 0, 1920, 1080});
    view->show({"", "Mars", "First", ""}, "First card");
    // Follows at once, with the first site's bitmaps still pending. Their late arrival must not
    // reach the layers, and the empty description must also drop the first site's card.
    view->show({"", "Mars", "Second", ""}, "");
    settleBitmaps();
    EXPECT_EQ(view->titleLayer()->contents(), LowEndBitmaps::cached(view->titleKey()));
    // Needed beside the comparison above, which two null images would pass as well.
    EXPECT_TRUE(view->titleLayer()->contents());
    EXPECT_TRUE(view->cardKey().empty());
    EXPECT_EQ(view->cardLayer()->bounds(), (platform::Rect{})) << "no card";
    EXPECT_TRUE(view->cardClock().layers().empty());
    // The title block itself starts at (90, 70); its layer starts 22 further left and up to make
    // room for the shadow in the bitmap.
    EXPECT_EQ(view->titleLayer()->position(), (platform::Point{90 - 22, 70 - 22}));

    view->show({"", "Mars", "Second", ""}, "A card {clock}");
    settleBitmaps();
    const auto cardImage = view->cardLayer()->contents();
    ASSERT_TRUE(cardImage);
    EXPECT_EQ(view->cardClock().layers().size(), 1u);
    EXPECT_DOUBLE_EQ(view->cardLayer()->frame().maxY(), 1080 - 70);
    view->apply(true, true, true);
    EXPECT_DOUBLE_EQ(view->cardLayer()->frame().maxY(), 1080 - 110) << "40 higher at once with a status line";
    // No settling follows, so the card must keep its image through the call itself instead of
    // going blank until a new one arrives.
    view->show({"", "Mars", "Second", ""}, "A card {clock}");
    EXPECT_EQ(view->cardLayer()->contents(), cardImage) << "the same texts change nothing";

    LabelLayoutEngine::setInsets({0, 100, 0, 0});
    // New insets take effect through place(), without showing the texts again. Card and title
    // block then share the left edge 124, with the title's layer 22 to its left.
    view->place();
    EXPECT_DOUBLE_EQ(view->cardLayer()->frame().x, 124);
    EXPECT_DOUBLE_EQ(view->titleLayer()->position().x, 124 - 22);
}

TEST_F(LowEndOverlayTest, AFadeContinuesFromWhatTheScreenShows) {
    // Holds media time still between calls, so opacities read at different lines belong to the
    // same instant and can be compared exactly.
    const testing_support::VirtualTime time;
    const auto view = LowEndOverlayView::make({0, 0, 1920, 1080});
    view->fade(std::nullopt, 0.5, 0, false);
    EXPECT_DOUBLE_EQ(view->blackOpacity(), 0.5);
    EXPECT_EQ(view->blackLayer()->animation("fade"), nullptr) << "duration 0 sets it at once";
    // Without a start value the fade begins at the opacity now shown, 0.5, which is already the
    // target.
    view->fade(std::nullopt, 0.5, 1, true);
    EXPECT_EQ(view->blackLayer()->animation("fade"), nullptr) << "start equals target: no animation";

    view->fade(0.0, 1.0, 1, true);
    platform::VirtualClock::advance(0.5);
    // Only bounds are checked halfway through, so the test doesn't depend on the fade's curve.
    const double shown = view->blackOpacity();
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, 1);
    // Interrupts the running fade. It must start from the opacity on screen, not from the old
    // target of 1, or the screen would jump to black first.
    view->fade(std::nullopt, 0.0, 1, false);
    ASSERT_NE(view->blackLayer()->animation("fade"), nullptr);
    EXPECT_DOUBLE_EQ(view->blackLayer()->animation("fade")->from, shown);
    EXPECT_DOUBLE_EQ(view->blackOpacity(), shown);
}
