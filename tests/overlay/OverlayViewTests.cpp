// The overlay view's panels on the design canvas, the label layer view and bad texts.

#include "OverlayScene.hpp"

#include "overlay/LabelLayerView.hpp"
#include "overlay/LowEndOverlayView.hpp"
#include "platform/draw/Image.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/ShapeLayer.hpp"
#include "support/VirtualTime.hpp"

#include <gtest/gtest.h>

using namespace overlay;
using overlay_tests::CanvasTest;
using platform::Point;
using platform::Rect;

namespace {

/// The top-left of the text inside a title layer (its bitmap has a 22-point margin).
Point titleText(const platform::ui::Layer& title) {
    return {title.frame().x + OverlayDrawings::titleMargin, title.frame().y + OverlayDrawings::titleMargin};
}

LabelState label(const std::string& id, LabelState::AnchorStyle style = LabelState::AnchorStyle::dot) {
    LabelState l;
    l.id = id;
    l.name = "Name " + id;
    l.anchor = {400, 300};
    l.textOrigin = {18, -12};
    l.textSize = {150, 36};
    l.textOpacity = 1;
    l.anchorOpacity = 1;
    l.anchorStyle = style;
    return l;
}

/// The Sun caption's text box (its bitmap has a 16-point margin for the shadow).
Rect sunText(const OverlayView& view) {
    const Rect f = view.sunCaption()->frame();
    return {f.x + 16, f.y + 16, f.width - 32, f.height - 32};
}

OverlayModel withSun(OverlayModel m) {
    m.sunChannel = "Iron, 17.1 nm";
    m.sunDetail = "Imager, May 10, 2024, 17:42 UT";
    return m;
}

} // namespace

using OverlayViewTest = CanvasTest;

TEST_F(OverlayViewTest, TheSunCaptionStandsBesideTheCardOrAboveItWhenBothDoNotFit) {
    // Set up before the view is made, so its moves and fades follow a clock that stands still
    // until the test advances it.
    const testing_support::VirtualTime time;
    OverlayView view({0, 0, 1920, 1080}, full);
    view.update(withSun(siteModel()), {});
    ASSERT_TRUE(OverlayView::sunCaptionBesideCard());
    EXPECT_DOUBLE_EQ(sunText(view).maxX(), 1920 - 90);
    EXPECT_DOUBLE_EQ(sunText(view).maxY(), 1080 - 70);
    EXPECT_GT(sunText(view).height, 50) << "two lines";

    // Canvas and view are resized together. That keeps one canvas point equal to one view point,
    // so frames can be compared with canvas margins directly.
    LabelLayoutEngine::setSize({1280, 720});
    view.setFrame({0, 0, 1280, 720});
    OverlayModel m = withSun(siteModel());
    m.cardLift = 30;
    view.update(m, {});
    ASSERT_FALSE(OverlayView::sunCaptionBesideCard());
    EXPECT_DOUBLE_EQ(sunText(view).maxX(), 1280 - 90);
    EXPECT_DOUBLE_EQ(sunText(view).maxY(), 720 - 70) << "it rises from where it stood";
    // The rise lasts 0.25 s, so this step reaches its middle and the next one its end, 20 points
    // above the card.
    platform::VirtualClock::advance(0.125);
    view.update(m, {});
    const double above = view.cardLayer()->frame().y - 20;
    EXPECT_NEAR(sunText(view).maxY(), (above + 720 - 70) / 2, 0.01) << "halfway after half the time";
    platform::VirtualClock::advance(0.125);
    view.update(m, {});
    EXPECT_DOUBLE_EQ(sunText(view).maxY(), above);

    m.description.clear();
    // Starts the move down; the 0.3 s that follow outlast it, and the second update puts the
    // caption at 720 - 70 - 30 = 620.
    view.update(m, {});
    platform::VirtualClock::advance(0.3);
    view.update(m, {});
    EXPECT_DOUBLE_EQ(sunText(view).maxY(), 720 - 70 - 30) << "no card: only the lift";
}

TEST_F(OverlayViewTest, TheSunCaptionShowsOnlyWithItsChannelAndTheLabels) {
    const testing_support::VirtualTime time;
    OverlayView view({0, 0, 1920, 1080}, full);
    const auto& sun = *view.sunCaption();
    OverlayModel m = withSun(siteModel());
    view.update(m, {});
    EXPECT_EQ(sun.opacity(), 1);
    EXPECT_EQ(sun.animation("option"), nullptr) << "nothing fades in on the first showing";

    // The steps build on each other. The first leaves the opacity at 0, so the second has nothing
    // to change and starts no fade; the third brings the caption back for the fourth to clear.
    // Turning the labels off fades for 0.4 s, a caption coming or going for 0.6 s.
    const struct {
        const char* what;
        bool labels;
        const char* channel;
        const char* detail;
        double opacity;
        double fade; ///< seconds, 0: no new fade
    } steps[] = {
        {"labels turned off hide it", false, "Iron, 17.1 nm", "d", 0, 0.4},
        {"a detail without its channel shows nothing", true, "", "d", 0, 0},
        {"a channel appearing fades in", true, "Helium", "", 1, 0.6},
        {"a cleared caption fades out", true, "", "", 0, 0.6},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Clears the fade of the step before, so one found afterwards was started by this step.
        view.sunCaption()->removeAllAnimations();
        m.labelsEnabled = step.labels;
        m.sunChannel = step.channel;
        m.sunDetail = step.detail;
        view.update(m, {});
        EXPECT_EQ(sun.opacity(), step.opacity);
        const auto* fade = sun.animation("option");
        ASSERT_EQ(fade != nullptr, step.fade > 0);
        if (fade) {
            EXPECT_EQ(fade->duration, step.fade);
        }
    }
    EXPECT_TRUE(sun.contents()) << "the last caption stays drawn while it fades out";
    // The layer's own opacity is already 0. The clock has not moved since the fade began, so what
    // is shown is still near 1.
    EXPECT_GT(sun.presentationOpacity(platform::mediaTime()), 0.9);
    view.update(m, {});
    EXPECT_NE(sun.animation("option"), nullptr) << "a fade under way is not restarted";
}

TEST_F(OverlayViewTest, PanelsKeepTheirMarginsOnTheCanvas) {
    OverlayView view({0, 0, 1920, 1080}, full);
    OverlayModel m = siteModel();
    m.isPaused = true;
    view.update(m, {});
    EXPECT_EQ(titleText(*view.titleLayer()), (Point{90, 70}));
    EXPECT_DOUBLE_EQ(view.pauseLayer()->frame().maxX(), 1830);
    EXPECT_DOUBLE_EQ(view.pauseLayer()->frame().y, 70);
    EXPECT_FALSE(view.pauseLayer()->isHidden());
    EXPECT_DOUBLE_EQ(view.cardLayer()->frame().x, 90);
    EXPECT_DOUBLE_EQ(view.cardLayer()->frame().maxY(), 1080 - 70);
    EXPECT_LE(view.cardLayer()->frame().width, 900 + 48);

    m.statusText = "Failed to load venus: no file";
    m.hidePauseIcon = true;
    m.transitionOpacity = 0.998;
    view.update(m, {});
    EXPECT_DOUBLE_EQ(view.cardLayer()->frame().maxY(), 1080 - 110) << "the status line sits below the card";
    EXPECT_DOUBLE_EQ(view.statusPlate()->frame().maxY(), 1080 - 40);
    EXPECT_TRUE(view.pauseLayer()->isHidden());
    EXPECT_DOUBLE_EQ(view.blackLayer()->opacity(), 0.998);

    // An inset of 100 gives a margin of 100 + 24 = 124; it replaces the margins of 90 and 70 and
    // is not added to them. The status line reaches 30 points further out than the margin, 70 - 30
    // = 40 before and 124 - 30 = 94 now.
    LabelLayoutEngine::setInsets({100, 100, 100, 100});
    view.setNeedsLayout();
    view.layoutIfNeeded();
    EXPECT_EQ(titleText(*view.titleLayer()), (Point{124, 124}));
    EXPECT_DOUBLE_EQ(view.statusPlate()->frame().maxY(), 1080 - 94);
    EXPECT_DOUBLE_EQ(view.pauseLayer()->frame().maxX(), 1920 - 124);
}

TEST_F(OverlayViewTest, OptionsFadeTitleAndCardAndTheStatsMarkerHandsTheLineToItsView) {
    const testing_support::VirtualTime time;
    OverlayView view({0, 0, 1920, 1080}, full);
    OverlayModel m = siteModel();
    view.update(m, {});
    EXPECT_EQ(view.titleLayer()->animation("option"), nullptr) << "nothing fades in on the first showing";
    m.descriptionsEnabled = false;
    view.update(m, {});
    EXPECT_EQ(view.cardLayer()->opacity(), 0);
    ASSERT_NE(view.cardLayer()->animation("option"), nullptr);
    EXPECT_DOUBLE_EQ(view.cardLayer()->animation("option")->duration, 0.4);
    EXPECT_EQ(view.titleLayer()->opacity(), 1);
    // Zero as soon as the option is off, although the card's fade-out has only begun.
    EXPECT_EQ(view.cardHeight(), 0);
    m.labelsEnabled = false;
    view.update(m, {});
    EXPECT_EQ(view.titleLayer()->opacity(), 0) << "the title keeps its place while hidden";
    EXPECT_NE(view.titleLayer()->animation("option"), nullptr);

    // The marker in statusText is a switch and not a text to show: the plate goes away and
    // statsLine appears in its own line.
    m.statusText = statsMarker;
    m.statsLine = "gpu 4.0 ms";
    view.update(m, {});
    EXPECT_TRUE(view.statusPlate()->isHidden());
    EXPECT_EQ(view.statusLine()->text(), "gpu 4.0 ms");
}

TEST_F(OverlayViewTest, TheBakedStyleCachesTheTitleByItsTextsAndKeepsClocksLive) {
    BakedCache::clear();
    OverlayView view({0, 0, 1920, 1080}, baked);
    OverlayModel m = siteModel();
    m.title.subtitle = "Local {clock}";
    view.update(m, {});
    ASSERT_TRUE(view.titleLayer()->contents());
    // The placeholder {clock} goes into the key as it stands, so the key does not change as time
    // passes; the time itself belongs to the sublayer checked below. The leading std::string is
    // needed because a literal plus a char would be pointer arithmetic.
    const std::string key = std::string("title") + '\x01' + "Solar System" + '\x01' + "Mars" + '\x01' +
                            "Olympus Mons" + '\x01' + "Local {clock}" + '\x01' + "8.0,2.0,0.6" + '\x01' + "1.0";
    EXPECT_TRUE(BakedCache::contains(key));
    EXPECT_EQ(view.titleLayer()->sublayers().size(), 1u) << "a clock layer over the subtitle's gap";
    EXPECT_EQ(view.statusPlate()->cornerRadius(), 0) << "square plate without live shadows";
}

TEST_F(OverlayViewTest, BadTextsStayWithinTheirPanels) {
    // Empty, far too long, broken UTF-8 (a lead byte without its continuation, then two bytes that
    // occur in no UTF-8 text) and characters of four bytes each.
    const std::string bad[] = {"", std::string(100000, 'W'), "caf\xc3 \xff\xfe broken", "\xf0\x9f\x8c\x8b\xf0\x9f\x9a\x80"};
    for (const std::string& text : bad) {
        OverlayView view({0, 0, 1920, 1080}, full);
        OverlayModel m;
        m.title = {text, text, text, text};
        m.description = text;
        m.sunChannel = text;
        m.sunDetail = text;
        LabelState l = label("bad");
        l.name = text;
        l.blurb = text;
        view.update(m, {l});
        const Rect title = view.titleLayer()->frame();
        EXPECT_LE(title.maxX(), 1920 - 90 + OverlayDrawings::titleMargin) << text.size();
        const Rect card = view.cardLayer()->frame();
        // The card's bottom edge is fixed, so text that is too long would show at the top, by
        // pushing the card above the margin of 70.
        EXPECT_GE(card.y, 70) << text.size();
        EXPECT_LE(card.maxX(), 90 + 900 + 48) << text.size();
        if (!text.empty()) {
            EXPECT_TRUE(view.cardLayer()->contents()) << text.size();
            EXPECT_GE(sunText(view).x, 90) << text.size();
        }
    }
}

using LabelLayerTest = CanvasTest;

TEST_F(LabelLayerTest, LayersFollowLabelsByIdAndAreRemovedWithThem) {
    LabelLayerView view({0, 0, 960, 540}, full);
    view.update({label("a"), label("b", LabelState::AnchorStyle::tick)});
    ASSERT_EQ(view.items().size(), 2u);
    const auto& a = view.items().at("a");
    const auto& b = view.items().at("b");
    // The view is half as wide and high as the canvas, so the anchor at 400, 300 lands at 200,
    // 150.
    EXPECT_EQ(a.dot->position(), (Point{200, 150})) << "canvas points scaled to the view";
    EXPECT_TRUE(a.dot->contents());
    EXPECT_FALSE(a.line) << "a dot without leader draws no line";
    EXPECT_TRUE(b.dot->isHidden()) << "a tick has no mark";
    ASSERT_TRUE(b.line);
    EXPECT_FALSE(b.line->isHidden()) << "but always its line";
    const auto aText = a.text;

    // Swaps the order and turns a from a dot into none: the text layer survives both, while the
    // dot is hidden and loses its contents.
    view.update({label("b", LabelState::AnchorStyle::tick), label("a", LabelState::AnchorStyle::none)});
    EXPECT_EQ(view.items().at("a").text, aText) << "kept by id, not by position";
    EXPECT_TRUE(view.items().at("a").dot->isHidden());
    EXPECT_FALSE(view.items().at("a").dot->contents());

    const auto layersBefore = view.rootLayer()->sublayers().size();
    LabelLayerView empty({0, 0, 0, 540}, full);
    empty.update({label("x")});
    EXPECT_TRUE(empty.items().empty()) << "a view of no width ignores updates";
    // An empty list removes everything: items, drawing order and sublayers have to end empty
    // together, or a layer would stay on screen without a label.
    view.update({});
    EXPECT_TRUE(view.items().empty());
    EXPECT_TRUE(view.order().empty());
    EXPECT_LT(view.rootLayer()->sublayers().size(), layersBefore);
    EXPECT_TRUE(view.rootLayer()->sublayers().empty());
}

TEST_F(LabelLayerTest, ASplitLabelFadesItsBlurbOnItsOwnAndALowEndTextWaitsForItsBitmap) {
    LabelLayerView view({0, 0, 1920, 1080}, full);
    LabelState l = label("s");
    l.blurb = "A summit";
    // Split puts the blurb into a layer of its own at the text's position, so it can stand at 0.25
    // while the name keeps its opacity of 1.
    l.split = true;
    l.blurbOpacity = 0.25;
    view.update({l});
    const auto& item = view.items().at("s");
    EXPECT_FALSE(item.blurb->isHidden());
    EXPECT_EQ(item.blurb->position(), item.text->position());
    EXPECT_DOUBLE_EQ(item.blurb->opacity(), 0.25);

    // A bitmap of the same label left in the cache could be shown at once, and the wait would not
    // be seen.
    LowEndBitmaps::clear();
    // The this-> is needed because the new variable has the same name and hides the fixture's
    // settings within its own initializer.
    LabelLayerView lowEnd({0, 0, 1920, 1080}, this->lowEnd);
    lowEnd.update({label("q")});
    EXPECT_TRUE(lowEnd.items().at("q").textKey.empty()) << "nothing shown before the bitmap is drawn";
    settleBitmaps();
    // Updated again because the first call found no bitmap; by now the drawing is finished and its
    // completion has run.
    lowEnd.update({label("q")});
    EXPECT_FALSE(lowEnd.items().at("q").textKey.empty());
    EXPECT_TRUE(lowEnd.items().at("q").text->contents());
}
