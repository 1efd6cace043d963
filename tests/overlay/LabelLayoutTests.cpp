// The label layout engine with a stub measurer (every text box 200 x 36, name line 36): candidate
// slots, fit, smoothing, hysteresis and forgetting, on a 1920 x 1080 canvas without insets.

#include "overlay/LabelLayoutEngine.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace overlay {
namespace {

using platform::Point;
using platform::Rect;
using platform::Size;
using Input = LabelLayoutEngine::Input;

class LabelLayout : public ::testing::Test {
protected:
    void SetUp() override {
        LabelLayoutEngine::setSize({1920, 1080});
        LabelLayoutEngine::setInsets(platform::EdgeInsets::zero());
    }

    static Input label(std::string id, Point point, double windowFade = 1, double priority = 0) {
        Input in;
        in.id = id;
        in.name = id;
        in.point = point;
        in.distance = 1000;
        in.windowFade = windowFade;
        in.priority = priority;
        return in;
    }

    /// Frames every 1/16 s (exact in binary, so that the thresholds are met where the test says) from
    /// `from` up to `to` (inclusive); returns the last frame's states.
    std::vector<LabelState> run(const std::vector<Input>& inputs, const std::vector<Rect>& obstacles, double from,
                                double to) {
        std::vector<LabelState> out;
        for (double t = from; t <= to; t += 0.0625) out = engine.layout(inputs, obstacles, t);
        return out;
    }

    int measured = 0;
    LabelLayoutEngine engine{[this](const std::string&, const std::optional<std::string>&) {
        ++measured;
        return LabelLayoutEngine::Measured{{200, 36}, 36};
    }};
    static constexpr Point centre{960, 540};
    // Covers the right-hand near slot of a label at the centre, and nothing of the left one.
    static constexpr Rect rightSlotBlock{1000, 530, 10, 10};
};

TEST_F(LabelLayout, SlotsSafeAreaAndCardWidthFromTheCanvas) {
    const auto s = LabelLayoutEngine::slots({200, 80}, 36);
    const Point expected[16] = {{34, -18},     {-234, -18},    {8, -114},       {8, 34},
                                {-208, -114},  {-208, 34},     {-100, -114},    {-100, 34},
                                {130, -18},    {-330, -18},    {65.6, -190.8},  {-265.6, -190.8},
                                {65.6, 110.8}, {-265.6, 110.8}, {-100, -210},   {-100, 130}};
    for (int k = 0; k < 16; ++k) {
        EXPECT_NEAR(s[k].x, expected[k].x, 1e-9) << k;
        EXPECT_NEAR(s[k].y, expected[k].y, 1e-9) << k;
    }

    struct Case {
        Size size;
        platform::EdgeInsets insets;
        Rect safe;
        double cardWidth;
    };
    const Case cases[] = {
        {{1920, 1080}, {}, {80, 60, 1760, 960}, 900},
        {{1920, 1080}, {100, 100, 100, 100}, {116, 116, 1688, 848}, 900},
        {{1000, 800}, {}, {80, 60, 840, 680}, 772},
        {{1000, 800}, {0, 0, 0, 70}, {80, 60, 834, 680}, 768},
    };
    for (const Case& c : cases) {
        LabelLayoutEngine::setSize(c.size);
        LabelLayoutEngine::setInsets(c.insets);
        EXPECT_EQ(LabelLayoutEngine::safe(), c.safe) << c.size.width;
        EXPECT_EQ(LabelLayoutEngine::cardWidth(), c.cardWidth) << c.size.width;
    }
}

TEST_F(LabelLayout, TheTimeStepStartsAtZeroAndIsClamped) {
    // The first frame places a new label but leaves its text clear; later steps fade it in at
    // 0.1 s, with a pause counted as 0.1 s and a step back in time as none.
    struct Case {
        const char* what;
        double second;
        double alpha;
    };
    const Case cases[] = {{"0.05 s later", 10.05, 0.5}, {"a 5 s pause", 15, 1}, {"back in time", 9, 0}};
    for (const Case& c : cases) {
        LabelLayoutEngine e([](const std::string&, const std::optional<std::string>&) {
            return LabelLayoutEngine::Measured{{200, 36}, 36};
        });
        const auto first = e.layout({label("a", centre)}, {}, 10);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].anchorOpacity, 1) << "unoccluded from the start";
        EXPECT_EQ(first[0].textOpacity, 0);
        EXPECT_EQ(first[0].textOrigin, (Point{34, -18})) << "placed in the first slot at once";
        const auto second = e.layout({label("a", centre)}, {}, c.second);
        EXPECT_NEAR(second[0].textOpacity, c.alpha, 1e-12) << c.what;
        EXPECT_NEAR(second[0].dotScale, 0.6 + 0.4 * c.alpha, 1e-12) << c.what;
    }
}

TEST_F(LabelLayout, WeightDecidesWhetherTheTextAndTheAnchorAreDrawn) {
    struct Case {
        double windowFade;
        bool hidden;
        bool emitted;
        bool textShown;
    };
    const Case cases[] = {
        {1, false, true, true}, {0.31, false, true, true}, {0.3, false, true, false},
        {0.011, false, true, false}, {0.01, false, false, false}, {1, true, false, false},
    };
    for (const Case& c : cases) {
        LabelLayoutEngine e([](const std::string&, const std::optional<std::string>&) {
            return LabelLayoutEngine::Measured{{200, 36}, 36};
        });
        auto in = label("a", centre, c.windowFade);
        in.hidden = c.hidden;
        const auto out = e.layout({in}, {}, 0);
        EXPECT_EQ(out.size(), c.emitted ? 1u : 0u) << c.windowFade << (c.hidden ? " hidden" : "");
        EXPECT_EQ(e.memory.at("a").textShown, c.textShown) << c.windowFade;
    }
    // An occluded anchor fades out over 0.18 s, and the text with it once its weight falls to 0.3.
    auto in = label("a", centre);
    engine.layout({in}, {}, 0);
    in.hidden = true;
    const auto fading = engine.layout({in}, {}, 0.09);
    ASSERT_EQ(fading.size(), 1u);
    EXPECT_NEAR(fading[0].anchorOpacity, 0.5, 1e-12);
    EXPECT_TRUE(engine.memory.at("a").textShown);
    EXPECT_TRUE(run({in}, {}, 0.125, 1).empty());
    EXPECT_FALSE(engine.memory.at("a").textShown);
}

TEST_F(LabelLayout, ALabelEnteringFaintShowsItsTextAfterFittingFor0_4Seconds) {
    run({label("a", centre, 0.2)}, {}, 0, 0.0625); // no longer fresh after its first step
    run({label("a", centre, 0.5)}, {}, 0.125, 0.5);
    EXPECT_FALSE(engine.memory.at("a").textShown) << "0.375 s of fit";
    run({label("a", centre, 0.5)}, {}, 0.5625, 0.5625);
    EXPECT_TRUE(engine.memory.at("a").textShown) << "0.4375 s of fit";
}

TEST_F(LabelLayout, AShownTextMovesToABetterSlotOnlyAfter1_2SecondsButLeavesABlockedOneAtOnce) {
    const std::vector<Input> in = {label("a", centre)};
    run(in, {rightSlotBlock}, 0, 1);
    EXPECT_EQ(engine.memory.at("a").slot, 1) << "left of the anchor while the right is blocked";
    run(in, {}, 1.0625, 2.25);
    EXPECT_EQ(engine.memory.at("a").slot, 1) << "the right slot has been free for 1.1875 s";
    run(in, {}, 2.3125, 2.3125);
    EXPECT_EQ(engine.memory.at("a").slot, 0) << "free for 1.25 s";
    const int changes = engine.slotChanges;
    run(in, {rightSlotBlock}, 2.375, 2.375);
    EXPECT_EQ(engine.memory.at("a").slot, 1) << "blocked: moved at once";
    EXPECT_EQ(engine.slotChanges, changes + 1);

    // Everything above and below the anchor's line, and the two near slots beside it, blocked.
    const auto far = run(in, {{0, 0, 1920, 515}, {0, 565, 1920, 515}, rightSlotBlock, {800, 530, 10, 10}}, 2.4375, 3);
    ASSERT_EQ(far.size(), 1u);
    EXPECT_EQ(engine.memory.at("a").slot, 8) << "only the far right slot is left";
    EXPECT_TRUE(far[0].leader);
    EXPECT_FALSE(far[0].alignTrailing);
}

TEST_F(LabelLayout, AHiddenTextComesBackAfter0_4SecondsOfFit) {
    const std::vector<Input> in = {label("a", centre)};
    run(in, {}, 0, 0.5);
    const int toggles = engine.textToggles;
    const auto blocked = run(in, {{0, 0, 1920, 1080}}, 0.5625, 1);
    ASSERT_EQ(blocked.size(), 1u) << "the anchor stays";
    EXPECT_EQ(blocked[0].textOpacity, 0);
    EXPECT_EQ(engine.textToggles, toggles + 1);
    run(in, {}, 1.0625, 1.4375);
    EXPECT_FALSE(engine.memory.at("a").textShown) << "fitting for 0.375 s";
    run(in, {}, 1.5, 1.5);
    EXPECT_TRUE(engine.memory.at("a").textShown);
    EXPECT_EQ(engine.textToggles, toggles + 2);
}

TEST_F(LabelLayout, PlacedTextsAndDotsKeepAMarginWhileObstaclesBlockOnlyByOverlap) {
    // The right-hand slot of a label 40 points below the centre lies 4 points below the box of a
    // label at the centre (placed first by priority) in its right-hand slot.
    const Rect upperBox{994, 522, 200, 36};
    const Input upper = label("upper", centre, 1, 1);
    const Input lower = label("lower", {960, 580});
    struct Case {
        const char* what;
        std::vector<Input> inputs;
        std::vector<Rect> obstacles;
        int lowerSlot;
    };
    Input faintDot = label("dot", {1212, 580}, 0.04);
    Input dot = label("dot", {1212, 580}, 1, -1);
    const Case cases[] = {
        {"a placed text 4 points away", {upper, lower}, {}, 1},
        {"an obstacle 4 points away", {lower}, {upperBox}, 0},
        {"another label's dot 5 points away", {lower, dot}, {}, 1},
        {"a dot of weight 0.05 or less", {lower, faintDot}, {}, 0},
    };
    for (const Case& c : cases) {
        LabelLayoutEngine e([](const std::string&, const std::optional<std::string>&) {
            return LabelLayoutEngine::Measured{{200, 36}, 36};
        });
        e.layout(c.inputs, c.obstacles, 0);
        EXPECT_EQ(e.memory.at("lower").slot, c.lowerSlot) << c.what;
        EXPECT_TRUE(e.memory.at("lower").textShown) << c.what;
    }
}

TEST_F(LabelLayout, AnObstacleHidesTheAnchorItCoversAndKeepsTheTickLineOffIt) {
    // A thin obstacle between the centre's anchor and its right-hand text box, clear of both, crosses
    // the tick line drawn from the one to the other; a label without a mark draws no line there.
    const Rect acrossTheLine{980, 535, 4, 10};
    Input unmarked = label("a", centre);
    unmarked.noDot = true;
    struct Case {
        const char* what;
        Input input;
        Rect obstacle;
        std::optional<int> slot; // none: the label is not drawn at all
    };
    const Case cases[] = {
        {"an anchor under an obstacle", label("a", centre), {900, 500, 120, 80}, std::nullopt},
        {"an obstacle whose edge reaches the anchor's mark", label("a", {1040, 540}), {900, 500, 128, 80},
         std::nullopt},
        {"an obstacle across the tick line", label("a", centre), acrossTheLine, 1},
        {"the same without a mark", unmarked, acrossTheLine, 0},
    };
    for (const Case& c : cases) {
        engine.reset();
        const auto out = run({c.input}, {c.obstacle}, 0, 1);
        if (!c.slot) {
            EXPECT_TRUE(out.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0].textOpacity, 1) << c.what;
        EXPECT_EQ(engine.memory.at("a").slot, *c.slot) << c.what;
    }
}

TEST_F(LabelLayout, OrderFollowsTheScoreAndKeepsTheInputOrderOfEqualScores) {
    // Mirror images about the centre score alike.
    const Input left = label("left", {480, 540}), right = label("right", {1440, 540});
    const auto ids = [](const std::vector<LabelState>& states) {
        std::vector<std::string> v;
        for (const auto& s : states) v.push_back(s.id);
        return v;
    };
    EXPECT_EQ(ids(engine.layout({left, right}, {}, 0)), (std::vector<std::string>{"left", "right"}));
    engine.reset();
    EXPECT_EQ(ids(engine.layout({right, left}, {}, 0)), (std::vector<std::string>{"right", "left"}));
    engine.reset();
    Input nearer = left;
    nearer.distance = 100;
    EXPECT_EQ(ids(engine.layout({right, nearer}, {}, 0)), (std::vector<std::string>{"left", "right"}));
    engine.reset();
    EXPECT_EQ(ids(engine.layout({left, label("favoured", {100, 100}, 1, 1)}, {}, 0)),
              (std::vector<std::string>{"favoured", "left"}));
}

TEST_F(LabelLayout, LabelsAbsentFor2SecondsAreForgottenAndMeasuresAreCached) {
    engine.layout({label("a", centre)}, {}, 0);
    engine.layout({}, {}, 1.95);
    EXPECT_EQ(engine.memory.count("a"), 1u);
    EXPECT_EQ(engine.lastTime, 1.95);
    engine.layout({}, {}, 2.0);
    EXPECT_EQ(engine.memory.count("a"), 0u);

    // One measurement per text; an empty blurb is no blurb; more than 400 entries empty the cache.
    engine.sizeCache.clear();
    measured = 0;
    engine.measure("x", std::nullopt);
    engine.measure("x", std::string());
    EXPECT_EQ(measured, 1);
    for (int i = 0; i < 400; ++i) engine.measure("n" + std::to_string(i), std::nullopt);
    EXPECT_EQ(engine.sizeCache.size(), 401u);
    engine.measure("x", std::nullopt);
    EXPECT_EQ(measured, 401);
    engine.measure("another", std::nullopt);
    EXPECT_EQ(engine.sizeCache.size(), 1u);
    engine.measure("x", std::nullopt);
    EXPECT_EQ(measured, 403);
}

TEST(LabelMeasure, TheBlurbAddsItsWrappedLinesBelowTheName) {
    const auto [name, nh] = LabelLayoutEngine::measureText("Olympus Mons", std::nullopt);
    EXPECT_EQ(name.height, nh);
    EXPECT_GT(nh, 30) << "a 30-point line";
    EXPECT_EQ(LabelLayoutEngine::measureText("Olympus Mons", std::string()).first, name);
    const std::string blurb(300, 'w');
    const auto [box, nh2] = LabelLayoutEngine::measureText("Olympus Mons", "The tallest volcano " + blurb);
    EXPECT_EQ(nh2, nh);
    EXPECT_LE(box.width, 522) << "the blurb wraps at 520";
    EXPECT_GT(box.height, nh + 2 * 22);
    EXPECT_EQ(box.width, std::ceil(box.width));
}

} // namespace
} // namespace overlay
