// The tour's quality ladder drives a renderer only through the renderer's quality interface: a fake
// renderer that records what it is asked sees every change.

#include "tour/QualityLadder.hpp"

#include "QualityFakes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace tour {
namespace {

using tour::testing::capableDevice;
using tour::testing::FakeRenderer;

TEST(QualityLadder, HeavyFramesLowerTheQualityThroughTheInterfaceAndLightOnesNever) {
    struct Case {
        const char* frames;
        double gpuSeconds;
        double frameGap; // seconds between presented frames
        bool cheaper;
    };
    // Heavy frames come three refreshes late; light ones on every refresh.
    const Case cases[] = {{"heavy", 0.040, 3 / 60.0, true}, {"light", 0.002, 1 / 60.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        FakeRenderer renderer;
        QualityLadder ladder(capableDevice());
        ladder.setFramePeriod(1 / 60.0);
        const double startScale = ladder.autoScale();
        int scaleChanges = 0;
        QualityLadder::Hooks hooks;
        hooks.applyScale = [&] { ++scaleChanges; };
        hooks.restartWarming = [] {};
        hooks.takeLate = [] { return 0; };
        hooks.noteSiteLevel = [](int, double) {};
        QualityLadder::Moment moment;
        moment.startScale = startScale;
        moment.altitudeAt = [](double) { return 5000.0; };

        double now = 100;
        for (int decision = 0; decision < 40; ++decision) {
            for (int frame = 0; frame < 20; ++frame) {
                now += c.frameGap;
                ladder.addFrame(c.gpuSeconds, false);
                ladder.presented(now);
            }
            moment.now = now;
            ASSERT_TRUE(ladder.due(now, false));
            ladder.decide(renderer, moment, hooks);
        }

        const bool cheaperLevel = renderer.level.detailTier < 2 || renderer.level.groundLevels < 6 ||
                                  renderer.level.coarseness > 1;
        const bool smallerScale = ladder.autoScale() < startScale - 0.001;
        EXPECT_EQ(cheaperLevel || smallerScale, c.cheaper)
            << "tier " << renderer.level.detailTier << " ground " << renderer.level.groundLevels << " scale "
            << ladder.autoScale() << " from " << startScale;
        // The renderer's level changed only through the interface, and each change was applied whole.
        if (cheaperLevel) {
            ASSERT_FALSE(renderer.applied.empty());
            EXPECT_EQ(renderer.applied.back(), renderer.level);
        }
        EXPECT_EQ(scaleChanges > 0, smallerScale || ladder.autoScale() > startScale + 0.001);

    }
}

TEST(QualityLadder, OnlyTheOverloadRungsGoBelowTheScreensFloorScale) {
    struct Case {
        double autoScale;
        double option;
        double floorScale;
        double expected;
    };
    // The first scale step is 0.5; the overload rungs are 0.45, 0.4, 1/3 and 0.25.
    const Case cases[] = {
        {0.25, 0, 1, 0.25},   // an overload rung on a small screen
        {1 / 3.0, 0, 0.5, 1 / 3.0}, // and on the largest one, whose floor is 0.5
        {0.5, 0, 1, 1},       // the lowest normal step keeps the floor
        {2 / 3.0, 0, 0.75, 0.75},
        {0.25, 0.7, 1, 1},    // a fixed scale never goes below the floor
        {0.25, 0.3, 0.5, 0.5},
        {0.25, 2, 0.5, 1},
    };
    for (const Case& c : cases) {
        QualityLadder ladder(capableDevice());
        ladder.setAutoScale(c.autoScale);
        EXPECT_DOUBLE_EQ(ladder.scaleRequest(c.option).inEffect(c.floorScale), c.expected)
            << "auto " << c.autoScale << ", option " << c.option << ", floor " << c.floorScale;
    }
    render::AdaptiveQuality::Environment noOverload = capableDevice();
    noOverload.tunables.overMax = 0;
    QualityLadder ladder(noOverload);
    ladder.setAutoScale(0.25);
    EXPECT_DOUBLE_EQ(ladder.scaleRequest(0).inEffect(1), 1);
}

TEST(QualityLadder, WhereTheScreensFloorHoldsTheScaleTheLadderStepsAnotherRung) {
    // On a screen whose floor is 1 (960 x 540 pixels) every scale step renders the same frame, so a
    // step down must cost something else; with a floor of 0.75, only the steps above it make frames
    // cheaper. The renderer here sizes its frames as the real one does and reports the scale in effect.
    struct Case {
        const char* screen;
        double floor;
        double startScale;
        double scaleAfter;  // the scale in effect after the first decision
        int tierAfter;
    };
    // Heavy frames come three refreshes late: one decision steps down two rungs.
    const Case cases[] = {
        {"no floor", 0, 5 / 6.0, 2 / 3.0, 2},
        {"floor 0.75 over it", 0.75, 0.833, 0.75, 1},
        {"floor 0.75 over 2/3", 0.75, 2 / 3.0, 0.75, 0},
        {"floor 1", 1, 2 / 3.0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        FakeRenderer renderer;
        QualityLadder ladder(capableDevice());
        ladder.setFramePeriod(1 / 60.0);
        ladder.setAutoScale(c.startScale);
        const auto sizeFrames = [&] {
            renderer.level.renderScale = ladder.scaleRequest(0).inEffect(c.floor);
            renderer.level.renderScaleFloor = c.floor;
        };
        sizeFrames();
        const double scaleBefore = renderer.level.renderScale;
        int scaleChanges = 0;
        QualityLadder::Hooks hooks;
        hooks.applyScale = [&] {
            ++scaleChanges;
            sizeFrames();
        };
        hooks.restartWarming = [] {};
        hooks.takeLate = [] { return 0; };
        hooks.noteSiteLevel = [](int, double) {};
        QualityLadder::Moment moment;
        moment.startScale = c.startScale;
        moment.altitudeAt = [](double) { return 5000.0; };

        double now = 100;
        for (int frame = 0; frame < 20; ++frame) {
            now += 3 / 60.0;
            ladder.addFrame(0.040, false);
            ladder.presented(now);
        }
        moment.now = now;
        ladder.decide(renderer, moment, hooks);

        EXPECT_NEAR(renderer.level.renderScale, c.scaleAfter, 0.001);
        EXPECT_EQ(renderer.level.detailTier, c.tierAfter);
        // A change of the ladder's scale is asked of the renderer only when it changes the frames.
        EXPECT_EQ(scaleChanges > 0, std::abs(renderer.level.renderScale - scaleBefore) > 0.001);
    }
}

TEST(QualityLadder, AfterAnOverrunOnASmallScreenCalmFramesRenderAtAFinerScaleWithinSeconds) {
    // 960 x 540 pixels: the floor is 1. Frames of 100 ms (the launch's builds) push the ladder to its
    // last overload rung; then every refresh presents a frame of 12 ms.
    FakeRenderer renderer;
    QualityLadder ladder(capableDevice());
    ladder.setFramePeriod(1 / 60.0);
    const auto sizeFrames = [&] {
        renderer.level.renderScale = ladder.scaleRequest(0).inEffect(1);
        renderer.level.renderScaleFloor = 1;
    };
    sizeFrames();
    QualityLadder::Hooks hooks;
    hooks.applyScale = sizeFrames;
    hooks.restartWarming = [] {};
    hooks.takeLate = [] { return 0; };
    hooks.noteSiteLevel = [](int, double) {};
    QualityLadder::Moment moment;
    moment.altitudeAt = [](double) { return 5000.0; };

    double now = 100;
    const auto window = [&](double gpuSeconds, double gap, int frames) {
        for (int frame = 0; frame < frames; ++frame) {
            now += gap;
            ladder.addFrame(gpuSeconds, false);
            ladder.presented(now);
        }
        moment.now = now;
        ladder.decide(renderer, moment, hooks);
    };
    for (int i = 0; i < 20 && renderer.level.renderScale > 0.26; ++i) window(0.1, 0.1, 3);
    ASSERT_NEAR(renderer.level.renderScale, 0.25, 1e-9);

    const double calmFrom = now;
    while (renderer.level.renderScale < 0.26 && now - calmFrom < 10) window(0.012, 1 / 60.0, 15);
    EXPECT_GT(renderer.level.renderScale, 0.26);
    EXPECT_LT(now - calmFrom, 3);
}

TEST(QualityLadder, NoDecisionComesWhileItIsHeldOrSuspended) {
    // Heavy frames, three refreshes late, would lower the quality at the first decision; a decision is
    // asked for every half second. What is done at 100 s and at 101 s holds the decisions back until
    // `heldUntil`.
    using Act = std::function<void(QualityLadder&)>;
    struct Case {
        const char* what;
        Act at100;
        Act at101;
        double heldUntil;
    };
    const Case cases[] = {
        {"nothing", {}, {}, 100},
        {"a hold", [](QualityLadder& l) { l.hold(102); }, {}, 102},
        {"a shorter hold keeps the longer", [](QualityLadder& l) {
             l.hold(103);
             l.hold(101);
         }, {}, 103},
        {"a site start's hold replaces a longer one", [](QualityLadder& l) { l.hold(110); },
         [](QualityLadder& l) { l.startSite(102.5); }, 102.5},
        {"a suspension, and a second after its end", [](QualityLadder& l) { l.suspend(true, 100); },
         [](QualityLadder& l) { l.suspend(false, 101.5); }, 102.5},
        {"a change of the power state: a second", [](QualityLadder& l) { l.restartForPower(100); }, {}, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRenderer renderer;
        QualityLadder ladder(capableDevice());
        ladder.setFramePeriod(1 / 60.0);
        int scaleChanges = 0;
        QualityLadder::Hooks hooks;
        hooks.applyScale = [&] { ++scaleChanges; };
        hooks.restartWarming = [] {};
        hooks.takeLate = [] { return 0; };
        hooks.noteSiteLevel = [](int, double) {};
        QualityLadder::Moment moment;
        moment.startScale = ladder.autoScale();
        moment.altitudeAt = [](double) { return 5000.0; };

        double now = 100;
        ladder.startWindow(now);
        if (c.at100) c.at100(ladder);
        bool at101Done = false;
        std::optional<double> firstChange;
        while (!firstChange && now < 110) {
            for (int frame = 0; frame < 10; ++frame) {
                now += 3 / 60.0;
                ladder.addFrame(0.040, false);
                ladder.presented(now);
            }
            if (!at101Done && now >= 101 - 1e-9) {
                if (c.at101) c.at101(ladder);
                at101Done = true;
            }
            moment.now = now;
            ladder.decide(renderer, moment, hooks);
            if (scaleChanges > 0 || !renderer.applied.empty()) firstChange = now;
        }
        ASSERT_TRUE(firstChange);
        EXPECT_GE(*firstChange, c.heldUntil - 1e-9);
        EXPECT_LE(*firstChange, c.heldUntil + 1.5) << "the first decision after the hold lowers the quality";
    }
}

} // namespace
} // namespace tour
