// The overlay's style settings, image keys, baked cache, leader lines, design canvas and label step.

#include "overlay/DesignCanvas.hpp"
#include "overlay/LabelFrameDriver.hpp"
#include "overlay/LabelLayoutEngine.hpp"
#include "overlay/OverlayDrawings.hpp"
#include "overlay/OverlayStyle.hpp"
#include "platform/draw/DrawContext.hpp"
#include "platform/draw/Image.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace overlay;
using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

const std::string SEP(1, '\x01');

/// Restores the layout engine's canvas after a test that changes it.
struct CanvasGuard {
    // Read when the guard is created, so it has to be declared before the test's first setSize or
    // setInsets.
    Size size = LabelLayoutEngine::size();
    platform::EdgeInsets insets = LabelLayoutEngine::insets();
    ~CanvasGuard() {
        LabelLayoutEngine::setSize(size);
        LabelLayoutEngine::setInsets(insets);
    }
};

} // namespace

TEST(OverlaySettings, StyleAndSwitchesFollowTheSettingsAndTheDeviceClass) {
    struct Case {
        std::optional<std::string> style;
        std::optional<bool> layers;
        std::int64_t lowEndOverlay;
        bool lowEnd;
        OverlayStyle expected;
        bool labelLayers;
        bool bitmapOverlay;
    };
    // An unset style or layer switch follows the device class: baked with layers on a low-end
    // device, full without them elsewhere. A valid value wins, as flat does in the fourth row and
    // the layers turned off in the sixth. The bitmap overlay comes out on only in the two rows
    // that have a low-end device, layers and a lowEndOverlay of 1.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 1, false, OverlayStyle::full, false, false},
        {std::nullopt, std::nullopt, 1, true, OverlayStyle::baked, true, true},
        {"Flat", std::nullopt, 1, false, OverlayStyle::full, false, false}, // case matters
        {"flat", std::nullopt, 1, true, OverlayStyle::flat, true, true},
        {"baked", std::nullopt, 1, false, OverlayStyle::baked, false, false},
        {std::nullopt, false, 1, true, OverlayStyle::baked, false, false}, // no layers: no bitmap overlay
        {std::nullopt, true, 0, false, OverlayStyle::full, true, false},
    };
    for (const Case& c : cases) {
        const auto s = OverlaySettings::resolve(c.style, c.layers, c.lowEndOverlay, c.lowEnd);
        EXPECT_EQ(s.style, c.expected) << c.style.value_or("-") << " lowEnd " << c.lowEnd;
        EXPECT_EQ(s.labelLayers, c.labelLayers) << c.style.value_or("-");
        EXPECT_EQ(s.lowEndOverlay, c.bitmapOverlay) << c.style.value_or("-");
    }
}

TEST(OverlayKeys, NumbersAndKeysAreWrittenAsTheirShortestDecimalText) {
    EXPECT_EQ(decimalText(312), "312.0");
    EXPECT_EQ(decimalText(37.5), "37.5");
    EXPECT_EQ(decimalText(0.6), "0.6");
    EXPECT_EQ((DropShadow{8, 2, 0.6}.keySuffix()), SEP + "8.0,2.0,0.6");

    LabelState label;
    label.name = "Peak";
    // The fields are name, blurb, trailing alignment, size and part. A missing blurb still leaves
    // its empty field, seen as two separators in a row, so the later fields keep their places.
    EXPECT_EQ(OverlayDrawings::labelTextKey(label, {200, 36}, OverlayDrawings::LabelPart::all),
              "label" + SEP + "Peak" + SEP + SEP + "false" + SEP + "200.0x36.0" + SEP + "all");
    label.alignTrailing = true;
    label.blurb = "A summit";
    EXPECT_EQ(OverlayDrawings::labelTextKey(label, {126, 37.5}, OverlayDrawings::LabelPart::blurb),
              "label" + SEP + "Peak" + SEP + "A summit" + SEP + "true" + SEP + "126.0x37.5" + SEP + "blurb");
    EXPECT_EQ(keyLabel("cglabel" + SEP + "Peak" + SEP + "A very long blurb indeed"), "cglabel|Peak|A very long");
}

TEST(BakedCache, KeepsSixtyFourImagesThenStartsAgainWithTheNewOne) {
    BakedCache::clear();
    const auto draw = [](platform::DrawContext& c) { c.fillRect({0, 0, 4, 4}, platform::Color::white()); };
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(BakedCache::image("k" + std::to_string(i), 1, 0, {4, 4}, {}, draw));
    EXPECT_EQ(BakedCache::count(), 64u);
    // The cache is full here, so this also shows that a key is looked up before the limit is
    // applied; the other order would empty the cache for an image it already has.
    BakedCache::image("k0", 1, 0, {4, 4}, {}, draw);
    EXPECT_EQ(BakedCache::count(), 64u) << "a cached key renders nothing";
    // The 65th key drops all 64 images and not just the oldest, then stores its own, which leaves
    // 1.
    BakedCache::image("k64", 1, 0, {4, 4}, {}, draw);
    EXPECT_EQ(BakedCache::count(), 1u);
    EXPECT_TRUE(BakedCache::contains("k64" + SEP + "1.0"));

    BakedCache::clear();
    BakedCache::image("same", 1, 0, {4, 4}, {}, draw);
    BakedCache::image("same", 2, 0, {4, 4}, {}, draw);
    EXPECT_TRUE(BakedCache::contains("same" + SEP + "1.0"));
    EXPECT_TRUE(BakedCache::contains("same" + SEP + "2.0"));
}

TEST(BakedCache, TheMarginHoldsTheShadowAroundTheContent) {
    BakedCache::clear();
    const auto image = BakedCache::image("plate", 1, 16, {300, 40}, DropShadow{6, 1, 0.8}, [](platform::DrawContext& c) {
        c.fillRect({0, 0, 300, 40}, platform::Color::white());
    });
    ASSERT_TRUE(image);
    // The margin of 16 is added on both sides: 300 + 32 = 332 and 40 + 32 = 72. Drawing still
    // starts at the content's own corner, so the fill at 0, 0 covers 16 to 316 across and 16 to 56
    // down.
    EXPECT_EQ(image->size(), (Size{332, 72}));
    EXPECT_EQ(image->alphaAt(166, 36), 255) << "content in the middle";
    EXPECT_GT(image->alphaAt(166, 16 + 40 + 4), 0) << "shadow below the content";
    EXPECT_EQ(image->alphaAt(0, 0), 0) << "corner of the margin stays clear";
}

TEST(LeaderLine, AimsAtTheTextBoxAndStopsShortOfIt) {
    struct Case {
        const char* what;
        Point from;
        Rect to;
        double gap;
        std::vector<Point> expected;
    };
    // The line starts at the gap from the anchor and ends 5 points before its target. In the first
    // row the target is the box's left edge at 100, so it runs from 13 to 95. In the second the
    // target lies 18 points below the top edge, at 118, so the end is 113, inside the box. In the
    // third the box is 20 points to the right, and 13 + 5 leave too little for a line.
    const Case cases[] = {
        {"box to the right, horizontal", {0, 0}, {100, -30, 80, 60}, 13, {{13, 0}, {95, 0}}},
        {"anchor above the box", {50, 0}, {0, 100, 120, 60}, 10, {{50, 10}, {50, 113}}},
        {"too short for its gap", {0, 0}, {20, -5, 50, 10}, 13, {}},
    };
    for (const Case& c : cases) {
        const auto path = OverlayDrawings::leaderPath(c.from, c.to, c.gap);
        ASSERT_EQ(path.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < path.size(); ++i) {
            EXPECT_NEAR(path[i].x, c.expected[i].x, 1e-9) << c.what;
            EXPECT_NEAR(path[i].y, c.expected[i].y, 1e-9) << c.what;
        }
    }
    // A box shorter than 18 points: the target is its bottom edge.
    const auto path = OverlayDrawings::leaderPath({0, 100}, {100, 0, 60, 10}, 10);
    ASSERT_EQ(path.size(), 2u);
    const double d = std::hypot(100, 90);
    // Stepping 5 points back along a line of length 134.54 moves the end by 3.72 across and 3.34
    // down, to about 96.28, 13.34.
    EXPECT_NEAR(path[1].x, 100 - 5 * 100 / d, 1e-9);
    EXPECT_NEAR(path[1].y, 10 + 5 * 90 / d, 1e-9);
}

TEST(DesignCanvas, ScalesTheWindowToTheCanvas) {
    struct Case {
        Size window;
        double forced;
        double scale;
        Size canvas;
    };
    // A landscape scale is the smaller of width / 1920 and height / 1080: 1512 x 982 gives 0.7875
    // and 0.909, so 0.7875, and the canvas is 982 / 0.7875 = 1247 high. The two smallest windows
    // would give 0.25 and 0.417 and are held at 0.5. The portrait window is fitted to 1440 across,
    // 1080 / 1440 = 0.75. A forced scale is taken as it is, and a window without area gets 1.
    const Case cases[] = {
        {{1920, 1080}, 0, 1, {1920, 1080}},   {{2560, 1440}, 0, 4.0 / 3, {1920, 1080}},
        {{3840, 2160}, 0, 2, {1920, 1080}},   {{1512, 982}, 0, 0.7875, {1920, 1247}},
        {{1440, 900}, 0, 0.75, {1920, 1200}}, {{1080, 1920}, 0, 0.75, {1440, 2560}},
        {{480, 270}, 0, 0.5, {960, 540}},     {{800, 600}, 0, 0.5, {1600, 1200}},
        {{1512, 982}, 2, 2, {756, 491}},      {{0, 600}, 0, 1, {0, 600}},
    };
    for (const Case& c : cases) {
        const DesignCanvas canvas{c.window, {}};
        const double s = canvas.scaleWith(c.forced);
        EXPECT_NEAR(s, c.scale, 1e-12) << c.window.width << "x" << c.window.height;
        EXPECT_EQ((Size{std::round(c.window.width / s), std::round(c.window.height / s)}), c.canvas)
            << c.window.width << "x" << c.window.height;
    }
    const DesignCanvas notched{{2560, 1440}, {40, 0, 20, 0}};
    EXPECT_EQ(notched.insets(), (platform::EdgeInsets{30, 0, 15, 0}));
}

TEST(DesignCanvas, PublishesAndLogsOnlyARealChange) {
    const CanvasGuard guard;
    LabelLayoutEngine::setSize({1920, 1080});
    LabelLayoutEngine::setInsets({});
    testing_support::LogCapture log;
    EXPECT_FALSE((DesignCanvas{{0, 600}, {}}.apply())) << "no area, no change";
    DesignCanvas canvas{{2560, 1440}, {0, 0, 0, 0}};
    EXPECT_FALSE(canvas.apply()) << "the same canvas as the default";
    canvas.window = {1512, 982};
    EXPECT_TRUE(canvas.apply());
    EXPECT_FALSE(canvas.apply());
    canvas.safeArea.bottom = 30;
    EXPECT_TRUE(canvas.apply());
    EXPECT_EQ(LabelLayoutEngine::size(), (Size{1920, 1247}));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    // 0.7875 has no exact double and the nearest one lies just below it, so three decimals read
    // 0.787.
    EXPECT_NE(lines[0].find("UI canvas 1920x1247 (window 1512x982 pt, scale 0.787, safe area 0 0 0 0)"),
              std::string::npos)
        << lines[0];
}

namespace {

data::Tour::Site siteWithPois() {
    data::Tour::Site site;
    data::Tour::POI peak;
    peak.id = "p1";
    peak.name = "Peak";
    peak.blurb = "A summit";
    peak.showFrom = 10;
    peak.showUntil = 20;
    data::Tour::POI ridge;
    ridge.id = "p2";
    ridge.name = "Ridge";
    ridge.anchor = "none";
    data::Tour::POI twin = peak;
    twin.name = "Second";
    site.pois = {peak, ridge, twin};
    return site;
}

// The point is a fraction of the canvas: 0.5, 0.25 on 1920 x 1080 is 960, 270. An occlusion of 3
// hides the label below, while NaN stands for no result yet.
overlay::LabelProbe::Projected projected(const std::string& id, double occlusion) {
    return {id, {0.5, 0.25}, 1000, occlusion};
}

} // namespace

TEST(LabelFrameDriver, ShowWindowsFadeOverASecondAtEachEnd) {
    const auto site = siteWithPois();
    const std::vector projections{projected("p1", -1)};
    // The window is 10 to 20, and the fades lie outside it, from 9 to 10 and from 20 to 21. At 9
    // the label is already there with fade 0, while 8.9 gives no input at all, which nullopt
    // stands for.
    const std::pair<double, std::optional<double>> cases[] = {
        {8.9, std::nullopt}, {9, 0.0}, {9.5, 0.5}, {10, 1.0}, {20, 1.0}, {20.5, 0.5}, {21.5, std::nullopt}};
    for (const auto& [t, fade] : cases) {
        const auto in = LabelFrameDriver::inputs(projections, site, t, true, {1920, 1080});
        ASSERT_EQ(in.size(), fade ? 1u : 0u) << "t " << t;
        if (fade) {
            EXPECT_DOUBLE_EQ(in[0].windowFade, *fade) << "t " << t;
        }
    }
}

TEST(LabelFrameDriver, InputsComeFromTheFirstPointOfInterestOfAnId) {
    const auto site = siteWithPois();
    // Ridge comes first here though second in the site, so the checks on in[0] and in[1] also show
    // that the output keeps the order of the projections.
    const std::vector projections{projected("p2", std::numeric_limits<double>::quiet_NaN()), projected("p1", 3),
                                  projected("gone", -1)};
    auto in = LabelFrameDriver::inputs(projections, site, 15, true, {1920, 1080});
    ASSERT_EQ(in.size(), 2u) << "an id without a point of interest is ignored";
    EXPECT_EQ(in[0].name, "Ridge");
    EXPECT_TRUE(in[0].noDot);
    EXPECT_FALSE(in[0].hidden) << "no result yet counts as visible";
    EXPECT_EQ(in[0].windowFade, 1) << "never fades without showUntil, in from -1 without showFrom";
    EXPECT_EQ(in[1].name, "Peak");
    EXPECT_TRUE(in[1].hidden);
    EXPECT_EQ(in[1].point, (Point{960, 270}));
    EXPECT_EQ(in[1].blurb, "A summit");
    in = LabelFrameDriver::inputs(projections, site, 15, false, {1920, 1080});
    EXPECT_FALSE(in[1].blurb) << "descriptions off: no blurbs";
}

TEST(LabelFrameDriver, PanelsFollowTheOverlayAndTheLowEndCacheKnowsTheCanvas) {
    const CanvasGuard guard;
    LabelLayoutEngine::setSize({1920, 1080});
    OverlayModel model;
    model.title = {"", "Mars", "Olympus Mons", ""};
    model.description = "A shield volcano.";
    auto rects = measurePanelRects(model, {1920, 1080});
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].origin(), (Point{78, 60}));
    EXPECT_DOUBLE_EQ(rects[1].maxY(), 1080 - 70 + 8);
    model.statusText = "Failed to load x";
    model.isPaused = true;
    rects = measurePanelRects(model, {1920, 1080});
    ASSERT_EQ(rects.size(), 4u);
    EXPECT_DOUBLE_EQ(rects[1].maxY(), 1080 - 110 + 8);
    EXPECT_EQ(rects[2], (Rect{80, 990, 1760, 56}));
    EXPECT_EQ(rects[3], (Rect{1770, 60, 70, 70}));

    // One driver and an unchanged model serve both sizes, so a cache that looked at the model
    // alone would return the old rectangles.
    LabelFrameDriver driver;
    const auto before = driver.panelRects(model, true);
    LabelLayoutEngine::setSize({1600, 900});
    const auto after = driver.panelRects(model, true);
    EXPECT_EQ(after[3], (Rect{1450, 60, 70, 70})) << "a resize never leaves stale panels";
    EXPECT_NE(before[3], after[3]);
    LabelLayoutEngine::setInsets({0, 700, 0, 0});
    // The left margin is now the inset plus 24, 724 in place of 90, so the card is 802 wide.
    EXPECT_DOUBLE_EQ(driver.panelRects(model, true)[1].width, 1600 - 724 - 90 - 48 + 64)
        << "nor do new insets, which narrow the card";
}
