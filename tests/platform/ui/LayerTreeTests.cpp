// The overlay's layer tree drawn into bitmaps: geometry, opacity, gravity, shadows, animations on the
// media clock, transactions and the pixel scale of a view.

#include "platform/draw/DrawContext.hpp"
#include "platform/draw/Image.hpp"
#include "platform/draw/ImageRenderer.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/LayerRenderer.hpp"
#include "platform/ui/LayerView.hpp"
#include "platform/ui/ShapeLayer.hpp"
#include "platform/ui/TextLayer.hpp"
#include "platform/ui/Transaction.hpp"

#include <gtest/gtest.h>

namespace platform::ui {
namespace {

std::shared_ptr<Layer> box(Rect frame, Color color) {
    auto layer = Layer::make();
    layer->setFrame(frame);
    layer->setBackgroundColor(color);
    return layer;
}

TEST(LayerTree, SublayersSitInTheirSuperlayersPointsWithTheirOpacity) {
    auto root = Layer::make();
    root->setFrame({0, 0, 100, 50});
    auto parent = box({10, 10, 60, 30}, Color{0, 0, 1, 1});
    auto child = box({20, 5, 10, 10}, Color{1, 0, 0, 1});
    parent->addSublayer(child);
    root->addSublayer(parent);
    // This layer covers the whole root, so if hiding failed the sample outside the parent would
    // read 255 instead of 0.
    auto hidden = box({0, 0, 100, 50}, Color::white());
    hidden->setHidden(true);
    root->addSublayer(hidden);

    // The size is in points and the scale is 2, so the bitmap is 200 pixels wide and the samples
    // below multiply their points by 2.
    auto image = renderLayerTree(*root, {100, 50}, 2, 0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 200u);
    EXPECT_EQ(image->alphaAt(2 * 5, 2 * 5), 0) << "outside the parent";
    EXPECT_EQ(image->alphaAt(2 * 12, 2 * 12), 255) << "the parent";
    EXPECT_EQ(image->alphaAt(2 * 35, 2 * 20), 255) << "the child at (30, 15) + (5, 5)";

    parent->setOpacity(0.5);
    image = renderLayerTree(*root, {100, 50}, 1, 0);
    // Half of 255 is 127.5, hence the tolerance of 1. If parent and child were faded separately,
    // the alpha where they overlap would be 1 - 0.5 * 0.5 = 0.75, about 191.
    EXPECT_NEAR(image->alphaAt(35, 20), 128, 1) << "the group fades as one: the child covers the parent";

    // Removal has to undo both directions of the link. The test's own reference keeps the child
    // alive, so its superlayer can still be read.
    child->removeFromSuperlayer();
    EXPECT_TRUE(parent->sublayers().empty());
    EXPECT_EQ(child->superlayer(), nullptr);
}

TEST(LayerTree, ImagesFollowTheirGravityAndCastABlurredShadow) {
    const auto dot = ImageRenderer({10, 10}, {1, false}).image([](DrawContext& c) {
        c.fillRect({0, 0, 10, 10}, Color::white());
    });
    ASSERT_TRUE(dot);
    auto layer = Layer::make();
    layer->setFrame({0, 0, 40, 40});
    layer->setContents(dot);
    // Centred, the 10 by 10 image keeps its size and covers 15 to 25 in both directions, so (2, 2)
    // stays empty until the gravity is changed to resize, which stretches it over the bounds.
    layer->setContentsGravity(ContentsGravity::center);
    auto image = renderLayerTree(*layer, {40, 40}, 1, 0);
    EXPECT_EQ(image->alphaAt(2, 2), 0);
    EXPECT_EQ(image->alphaAt(20, 20), 255);

    layer->setContentsGravity(ContentsGravity::resize);
    image = renderLayerTree(*layer, {40, 40}, 1, 0);
    EXPECT_EQ(image->alphaAt(2, 2), 255);

    layer->setContentsGravity(ContentsGravity::center);
    // The image ends at row 25 and its shadow, moved down by 2, at row 27 before blurring. Row 31
    // is 4 beyond that edge and still tinted; row 39 is 12 beyond it and must be clear.
    layer->setShadow({Color::black(), 1, 4, {0, 2}});
    image = renderLayerTree(*layer, {40, 40}, 1, 0);
    EXPECT_GT(image->alphaAt(20, 31), 0) << "below the image, within the blur";
    EXPECT_EQ(image->alphaAt(20, 39), 0) << "beyond the blur";
    EXPECT_EQ(image->alphaAt(20, 20), 255);
}

TEST(LayerTree, ShapeAndTextLayersDrawInTheirBounds) {
    auto root = Layer::make();
    root->setFrame({0, 0, 200, 60});
    auto line = ShapeLayer::make();
    line->setFrame({0, 0, 200, 60});
    line->setPath({{10, 50}, {190, 50}});
    // A width of 3 around y = 50 covers 48.5 to 51.5, so row 50 is fully inked and row 55 is not
    // touched.
    line->setStroke(Color::white(), 3, LineCap::round);
    root->addSublayer(line);
    auto text = TextLayer::make();
    text->setFrame({0, 0, 200, 40});
    TextStyle style;
    style.font = Font::system(30);
    style.color = Color::white();
    text->setString({"Ilium", style, {}});
    root->addSublayer(text);
    const auto image = renderLayerTree(*root, {200, 60}, 1, 0);
    EXPECT_EQ(image->alphaAt(100, 50), 255);
    EXPECT_EQ(image->alphaAt(100, 55), 0);
    // The count stops at row 40, above the stroke, so just the text can add to it. A lower bound
    // is used because the exact number of inked pixels depends on the font.
    int inked = 0;
    for (uint32_t x = 0; x < 100; ++x)
        for (uint32_t y = 0; y < 40; ++y) inked += image->alphaAt(x, y) > 0;
    EXPECT_GT(inked, 50) << "the text";
}

TEST(LayerTree, OpacityAnimationsPresentOnTheMediaClock) {
    auto layer = Layer::make();
    layer->setOpacity(1);
    // The animation goes from 0 to 1 over 2 seconds. Its begin time of 0 is replaced by the time
    // of adding, so it runs from 10 to 12.
    layer->addAnimation({0, 1, 2, 0, false, TimingFunction::linear}, "fade", 10);
    EXPECT_EQ(layer->animation("fade")->beginTime, 10) << "begins when added";
    struct Case {
        double at;
        double presented;
    };
    // At 9 it has not begun and the layer's own opacity of 1 shows. At 10 it starts from 0, at 11
    // it is halfway, and at 12 it is over and the layer's own value is back.
    for (const Case c : {Case{9, 1}, Case{10, 0}, Case{11, 0.5}, Case{12, 1}})
        EXPECT_DOUBLE_EQ(layer->presentationOpacity(c.at), c.presented) << c.at;
    EXPECT_TRUE(layer->isAnimating(11.9));
    // The end is exclusive. The opacity alone could not tell, since the animation's last value and
    // the layer's own are both 1.
    EXPECT_FALSE(layer->isAnimating(12));

    layer->setOpacity(0);
    // This one has its own begin time, 20, which adding it at 15 does not replace. The layer's own
    // opacity is now 0, so a 1 before the start can come from the backwards fill alone.
    layer->addAnimation({1, 0, 1, 20, true, TimingFunction::easeIn}, "fade", 15);
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(19), 1) << "filled backwards before its start";
    // Half the duration has passed, and the ease-in curve gives 0.5 cubed, 0.125, of the way from
    // 1 to 0.
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(20.5), 1 - 0.125);
    layer->removeAnimation("fade");
    EXPECT_DOUBLE_EQ(layer->presentationOpacity(20.5), 0);
}

TEST(LayerTree, ATransactionCommitsItsChangesOnceAndUnchangedValuesChangeNothing) {
    auto layer = Layer::make();
    // The revision is shared by all layers and not reset here, so the test compares with where it
    // started.
    const auto start = Transaction::revision();
    {
        // Both changes wait for the scope to end. Inside it the revision stands still, and its
        // closing moves it by one, not by two.
        TransactionScope scope;
        layer->setPosition({3, 4});
        layer->setOpacity(0.5);
        EXPECT_EQ(Transaction::revision(), start);
    }
    EXPECT_EQ(Transaction::revision(), start + 1);
    // Setting the position it already has commits nothing. The next call, with a new value and no
    // scope open, commits on its own.
    layer->setPosition({3, 4});
    EXPECT_EQ(Transaction::revision(), start + 1);
    layer->setPosition({5, 4});
    EXPECT_EQ(Transaction::revision(), start + 2);
}

TEST(LayerTree, PixelScaleFollowsTheWindowAndTheCanvasScale) {
    struct Case {
        std::optional<double> window, screen, content;
        double view;
        double scale;
    };
    // With neither window nor screen the scale is 2, and a window's scale goes before the
    // screen's. A 1920 canvas in a 960 view gives 2 * 1920 / 960 = 4. A 3840 view would give 1 by
    // the same sum but stays at the window's 2, and a view width of 0 leaves the window's scale as
    // it is.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, 1920, 2},
        {std::nullopt, 1, std::nullopt, 1920, 1},
        {2, 1, 1920, 960, 4},
        {2, 1, 1920, 3840, 2},
        {1, 2, 1920, 0, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(pixelScale(c.window, c.screen, c.content, c.view), c.scale) << c.view;
}

TEST(LayerView, LaysOutAfterResizingAndLetsTouchesThroughWithoutInteraction) {
    // Counts layout passes, so the test can tell a skipped pass from a repeated one.
    struct Counting : LayerView {
        using LayerView::LayerView;
        int layouts = 0;
        void layoutSubviews() override { ++layouts; }
    };
    auto root = std::make_shared<Counting>(Rect{0, 0, 200, 100});
    auto below = std::make_shared<Counting>(Rect{0, 0, 200, 100});
    auto above = std::make_shared<Counting>(Rect{50, 20, 100, 50});
    root->addSubview(below);
    root->addSubview(above);
    // Adding a subview also puts its root layer under the superview's, so the two trees keep the
    // same shape; removing the view below takes its layer out too.
    EXPECT_EQ(root->rootLayer()->sublayers().size(), 2u);
    EXPECT_EQ(above->rootLayer()->frame(), (Rect{50, 20, 100, 50}));

    root->layoutIfNeeded();
    EXPECT_EQ(above->layouts, 1);
    root->layoutIfNeeded();
    EXPECT_EQ(above->layouts, 1) << "nothing changed";
    // A new size marks the view for layout again. The pass is still started from the root, which
    // has to reach the changed view beneath it.
    above->setFrameSize({120, 50});
    root->layoutIfNeeded();
    EXPECT_EQ(above->layouts, 2);

    // The point lies inside both subviews, and the one added last is on top. Without interaction
    // it is passed over, and x = 300 is outside the 200 wide root itself.
    EXPECT_EQ(root->hitTest({60, 30}), above.get());
    above->setUserInteractionEnabled(false);
    EXPECT_EQ(root->hitTest({60, 30}), below.get()) << "through to the view below";
    EXPECT_EQ(root->hitTest({300, 30}), nullptr);

    above->setBackgroundColor(Color::black(0.5));
    EXPECT_EQ(above->rootLayer()->backgroundColor(), Color::black(0.5));
    above->removeFromSuperview();
    EXPECT_EQ(root->subviews().size(), 1u);
    EXPECT_EQ(root->rootLayer()->sublayers().size(), 1u);
}

} // namespace
} // namespace platform::ui
