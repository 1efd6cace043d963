// The layer tree as quads for the GPU compositor: which changes make a layer's texture stale, and
// which layers are grouped, merged or left out.

#include "platform/draw/Image.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/LayerComposition.hpp"
#include "platform/ui/ShapeLayer.hpp"
#include "platform/ui/TextLayer.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace platform::ui {
namespace {

std::shared_ptr<Layer> box(Rect frame) {
    auto layer = Layer::make();
    layer->setFrame(frame);
    layer->setBackgroundColor(Color::white());
    return layer;
}

// The cases run in order on one shape, so changes pile up and the revision is read again before
// each case. What is compared is whether it differs, not by how much. An image or a path must
// therefore be a real change from what the shape already holds to count as a move.
TEST(LayerComposition, OnlyChangesOfWhatALayerDrawsMoveItsContentRevision) {
    auto shape = ShapeLayer::make();
    auto text = TextLayer::make();
    // Sixteen bytes make two rows of 8, which is two pixels of four bytes in a row.
    auto image = std::make_shared<const Image>(std::vector<std::uint8_t>(16, 255), 2, 2, 8, 1);
    const struct {
        const char* what;
        std::function<void(ShapeLayer&)> change;
        bool moves;
    } cases[] = {
        {"position", [](ShapeLayer& l) { l.setPosition({5, 5}); }, false},
        {"anchor point", [](ShapeLayer& l) { l.setAnchorPoint({0, 0}); }, false},
        {"transform", [](ShapeLayer& l) { l.setTransform(AffineTransform::scale(2, 2)); }, false},
        {"opacity", [](ShapeLayer& l) { l.setOpacity(0.3); }, false},
        {"hidden", [](ShapeLayer& l) { l.setHidden(true); }, false},
        {"a sublayer", [](ShapeLayer& l) { l.addSublayer(Layer::make()); }, false},
        {"an animation", [](ShapeLayer& l) { l.addAnimation({0, 1, 1, 0, false, TimingFunction::linear}, "f", 1); },
         false},
        {"bounds", [](ShapeLayer& l) { l.setBounds({0, 0, 30, 30}); }, true},
        {"background", [](ShapeLayer& l) { l.setBackgroundColor(Color::black()); }, true},
        {"corner radius", [](ShapeLayer& l) { l.setCornerRadius(4); }, true},
        {"image", [&](ShapeLayer& l) { l.setContents(image); }, true},
        {"shadow", [](ShapeLayer& l) { l.setShadow({Color::black(), 0.5, 3, {0, 3}}); }, true},
        {"masking", [](ShapeLayer& l) { l.setMasksToBounds(true); }, true},
        {"path", [](ShapeLayer& l) { l.setPath({{0, 0}, {9, 9}}); }, true},
        {"stroke", [](ShapeLayer& l) { l.setStroke(Color::white(), 2); }, true},
    };
    for (const auto& c : cases) {
        const auto before = shape->contentRevision();
        c.change(*shape);
        EXPECT_EQ(shape->contentRevision() != before, c.moves) << c.what;
    }
    // A text layer's string is what it draws, so replacing it has to move the revision as a new
    // path does for a shape.
    const auto before = text->contentRevision();
    text->setString({"Mars", {}, {}});
    EXPECT_NE(text->contentRevision(), before) << "a text";
}

TEST(LayerComposition, TranslucentLayersGroupOnlyWhatWouldShowThroughAndUnseenLayersAreLeftOut) {
    auto root = Layer::make();
    root->setAnchorPoint({0, 0});
    root->setFrame({0, 0, 100, 50});
    auto single = box({0, 0, 10, 10});
    auto pair = Layer::make();
    pair->setFrame({20, 0, 30, 30});
    pair->addSublayer(box({0, 0, 10, 10}));
    // The two boxes overlap from (5, 5) to (10, 10). Fading them one by one would let the first
    // show through the second there, which is why the pair needs a group of its own.
    pair->addSublayer(box({5, 5, 10, 10}));
    root->addSublayer(single);
    root->addSublayer(pair);
    // At scale 2 this box starts at pixel 400, while the target is 200 pixels wide.
    root->addSublayer(box({200, 0, 10, 10})); // beyond the target
    auto hidden = box({0, 0, 10, 10});
    hidden->setHidden(true);
    root->addSublayer(hidden);
    auto clear = box({0, 0, 10, 10});
    clear->setOpacity(0);
    root->addSublayer(clear);

    single->setOpacity(0.5);
    pair->setOpacity(0.5);
    // The target size is in pixels: 200 by 100 at scale 2 is the root's 100 by 50 points.
    const auto composition = composeLayerTree(*root, 2, {200, 100}, 0);
    ASSERT_EQ(composition.groups.size(), 2u) << "the pair, then the tree";
    // A group comes before the group that draws it, so the whole tree is the last entry.
    const auto& tree = composition.groups.back().quads;
    // One quad is the single box and the other is the pair's group. The root has no background and
    // adds none, nor do the far, hidden and fully transparent boxes.
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].layer, single.get());
    EXPECT_DOUBLE_EQ(tree[0].opacity, 0.5) << "a single layer carries its own opacity";
    // This is an index into the composition's groups, where entry 0 is the pair.
    EXPECT_EQ(tree[1].group, 0);
    EXPECT_DOUBLE_EQ(tree[1].opacity, 0.5);
    // The boxes span 20 to 35 by 0 to 15 points, which is 40 to 70 by 0 to 30 pixels. One pixel
    // more on each side gives 39 to 71 and -1 to 31, and the top is cut to 0.
    EXPECT_EQ(composition.groups[0].area, (PixelBox{39, 0, 71, 31}))
        << "the pair's two boxes in pixels, a pixel around each bitmap, cut at the target's edge";
    // The pair's 0.5 is applied once, where the group is drawn into the tree. Carried by the boxes
    // as well, it would fade them to 0.25.
    EXPECT_DOUBLE_EQ(composition.groups[0].quads[0].opacity, 1);
}

} // namespace
} // namespace platform::ui
