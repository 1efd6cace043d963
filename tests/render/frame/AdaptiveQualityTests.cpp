/*
 * Tests the controller that trades render quality for frame time: fed one window of GPU time and
 * missed frames after another, it answers with a new level and a reason, or with nothing. Ladder
 * closes the loop by moving a simulated clock, calling update() and making each outcome the level
 * of the next window, so a result depends on the whole sequence fed so far. The first test runs a
 * table of scripted sequences; the later ones time the waits between steps, walk the ladder from
 * end to end, or check the scales, costs and settings behind it.
 */
#include "render/frame/AdaptiveQuality.hpp"
#include "render/settings/SettingsSource.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace render {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// the printed type; in the unnamed namespace below it would not be found and a failed comparison
// would not show the fields by name.
void PrintTo(const AdaptiveQuality::Level& l, std::ostream* os) {
    *os << "{scaleIdx " << l.scaleIdx << ", tier " << l.tier << ", ground " << l.ground << ", mesh " << l.mesh
        << ", over " << l.over << "}";
}
} // namespace render

namespace {

using render::AdaptiveQuality;
using Level = AdaptiveQuality::Level;
using Outcome = AdaptiveQuality::Outcome;
using Tunables = AdaptiveQuality::Tunables;

// Sets bits 0 to 6, one per option; other tests pass single bits such as 1u << 6 to look at one
// option alone.
constexpr std::uint32_t allOptions = 0x7F;

/// One adaptation window as the tour's quality control hands it over.
struct Window {
    // The defaults describe a quiet window: 15 frames in 0.25 s are 60 per second, none of them
    // missed. A test names just the fields it is about.
    double gpuMs = 9;
    int missed = 0;
    double dt = 0.25;
    bool revealed = true;
    bool eager = false;
    int presented = 15;
};

// Windows without misses: with room for the next step up, and with the GPU too busy for one.
const Window roomy{.gpuMs = 8};
// 14 ms lies between the triggers: too much to prove headroom for the next scale step, yet under
// the 15.8 ms that the scenarios treat as hot, so these windows cause no step down.
const Window busy{.gpuMs = 14};

Window missing(double gpuMs, int missed) { return {.gpuMs = gpuMs, .missed = missed}; }

/// A ladder driven the way the tour drives it: windows every 0.25 s on a clock of its own, each
/// outcome applied as the new current level. The site starts when the ladder is made.
class Ladder {
public:
    explicit Ladder(bool lowEnd, Level start, int refreshesPerFrame = 1, std::uint32_t optionMask = 0)
        : Ladder(Tunables::defaults(lowEnd), start, refreshesPerFrame, optionMask) {}

    // The callbacks capture `this`, so the controller reads the clock, pacing and options from
    // this very object: a copied or moved Ladder would still read the old one. `quality` is
    // declared last, which means the members the callbacks read are initialised before it.
    Ladder(Tunables tunables, Level start, int refreshesPerFrame, std::uint32_t optionMask)
        : rpf(refreshesPerFrame), mask(optionMask), level(start),
          quality({std::move(tunables), [this] { return now; }, [this] { return rpf; }, [this] { return mask; },
                   [this] { return optionsStart; }}) {
        // The tour adapts neither tier nor ground levels on a low-end device.
        quality.tierAuto = quality.groundAuto = !quality.tunables().lowEnd;
        quality.resetSite();
    }

    double now = 1000;
    int rpf;
    std::uint32_t mask;
    // Read through a callback, like the clock, so a test can set it after construction.
    std::optional<double> optionsStart;
    Level level;
    // Empty unless a test sets it; it goes along with every update() and lets the caller refuse a
    // candidate level.
    std::function<bool(const Level&)> allowed;
    AdaptiveQuality quality;

    // The clock moves first, so update() sees the time at which the window ends. An outcome
    // becomes the current level at once, and the next window is judged against it.
    std::optional<Outcome> feed(const Window& w) {
        now += w.dt;
        auto outcome = quality.update(now, level, w.gpuMs, w.missed, w.presented, w.eager, w.revealed, allowed);
        if (outcome) level = outcome->level;
        return outcome;
    }

    /// Feeds `w` until an outcome comes (returned, with its time in `at`) or `seconds` have passed.
    std::optional<Outcome> feedFor(const Window& w, double seconds, double* at = nullptr) {
        // The end is fixed before the first window, and just whole windows that fit are fed: 3.5 s
        // of 0.25 s windows are 14 calls. 0.25 is exact in binary, so the sums carry no rounding
        // error and tests can compare such times exactly.
        const double end = now + seconds;
        while (now + w.dt <= end) {
            if (auto outcome = feed(w)) {
                if (at) *at = now;
                return outcome;
            }
        }
        return std::nullopt;
    }

    /// The levels that a run of `w` passes through, until `seconds` have passed.
    std::vector<Level> walk(const Window& w, double seconds) {
        // Unlike feedFor() this goes on after an outcome, so the list also shows whether steps
        // follow the expected last one.
        std::vector<Level> levels;
        const double end = now + seconds;
        while (now + w.dt <= end)
            if (auto outcome = feed(w)) levels.push_back(outcome->level);
        return levels;
    }
};

// Non-low-end levels with the finest tier and six ground levels, by render-scale step; low-end
// levels by step.
Level at(int scaleIdx) { return {scaleIdx, 2, 6, 0, 0}; }
// Low-end levels keep tier 0 and ground 2 here, because the Ladder switches off the adaption of
// both for that class.
Level le(int scaleIdx) { return {scaleIdx, 0, 2, 0, 0}; }
const Level bottom{0, 0, 2, 0, 0};
// The rungs extend the bottom level: scale step, tier and ground stay at their lowest and just the
// last field counts up, so overload(3) is {0, 0, 2, 0, 3}.
Level overload(int rung) { return {0, 0, 2, 0, rung}; }

struct Step {
    // Fed unchanged each time; the clock moves on by its `dt` with every repetition.
    Window window;
    /// Fed this many times: nothing may come before the last, which gives `level` (or nothing).
    int times = 1;
    // Empty means that the last window must bring no outcome either, as in the rows about hitches
    // and forgiven misses.
    std::optional<Level> level;
    const char* reason = "";
};

// The steps of a scenario run on one ladder, so a later step starts from the level and the history
// that the earlier ones left behind.
struct Scenario {
    const char* name;
    bool lowEnd;
    int rpf;
    std::uint32_t mask;
    Level start;
    std::vector<Step> steps;
    // The two flags stand last with defaults, so that just the rows about a hot device or a fixed
    // render scale have to name them.
    bool thermalHot = false;
    bool scaleAuto = true;
};

// The counts and spacings in the rows sit around the limits they test. At the bottom, 8 windows
// with 2 missed frames each make the 16 that open rung 1, and they take 2 s. With windows 0.75 s
// apart at most six end within 4 s, which makes 12, so 20 of them still open nothing. On a hot
// device 4 windows, or 8 missed frames, are enough. A changed limit in the controller therefore
// usually means changed repetitions here, not just changed texts.
const std::vector<Scenario> scenarios = {
    // Stepping down.
    {"one missed frame steps down only in the second missed window in a row", false, 1, 0, at(3),
     {{missing(9, 1)}, {missing(9, 1), 1, at(2), "missed frames (1 missed, gpu 9.0 ms)"}}},
    {"a clean window in between forgets a missed one", false, 1, 0, at(3),
     {{missing(9, 1)}, {missing(9, 0)}, {missing(9, 1)}}},
    {"two missed frames step down one rung", false, 1, 0, at(3),
     {{missing(12, 2), 1, at(2), "missed frames (2 missed, gpu 12.0 ms)"}}},
    {"three missed frames step down two rungs", false, 1, 0, at(3),
     {{missing(12, 3), 1, at(1), "missed frames (3 missed, gpu 12.0 ms)"}}},
    {"four missed frames are an overrun two rungs down", false, 1, 0, at(3),
     {{missing(12, 4), 1, at(1), "overrun (4 missed, gpu 12.0 ms)"}}},
    {"a double step goes on into the tier", false, 1, 0, at(1),
     {{missing(12, 4), 1, Level{0, 1, 6, 0, 0}, "overrun (4 missed, gpu 12.0 ms)"}}},
    {"a double step stops at the bottom of the ladder", false, 1, 0, {1, 0, 2, 0, 0},
     {{missing(12, 4), 1, bottom, "overrun (4 missed, gpu 12.0 ms)"}}},
    {"one missed frame with the GPU over a refresh steps down at once", false, 1, 0, at(3),
     {{missing(20, 1), 1, at(2), "missed frames (1 missed, gpu 20.0 ms)"}}},
    {"three hot windows step down one rung, two do not", false, 1, 0, at(3),
     {{{.gpuMs = 15.8}, 2}, {roomy}, {{.gpuMs = 15.8}, 3, at(2), "gpu at max clock (0 missed, gpu 15.8 ms)"}}},
    {"a hot window with a missed frame steps down at once", false, 1, 0, at(3),
     {{missing(15.8, 1), 1, at(2), "missed frames (1 missed, gpu 15.8 ms)"}}},
    {"a hot window under a warm cover steps down at once", false, 1, 0, at(3),
     {{{.gpuMs = 15.8, .revealed = false, .eager = true}, 1, at(2), "cover: gpu at max clock (0 missed, gpu 15.8 ms)"}}},
    {"with a fixed render scale the tier goes first", false, 1, 0, at(3),
     {{missing(12, 2), 1, Level{3, 1, 6, 0, 0}, "missed frames (2 missed, gpu 12.0 ms)"},
      {missing(12, 3), 1, Level{3, 0, 5, 0, 0}, "missed frames (3 missed, gpu 12.0 ms)"}},
     false, false},

    // The low-end class.
    {"low-end: four missed frames step down one rung", true, 1, 0, le(5),
     {{missing(12, 4), 1, le(4), "overrun (4 missed, gpu 12.0 ms)"}}},
    {"low-end: missed frames with the GPU under 12 ms are hitches", true, 1, 0, le(5), {{missing(11.9, 5), 4}}},
    {"low-end: one missed frame with the GPU over a refresh needs a second window", true, 1, 0, le(5),
     {{missing(20, 1)}, {missing(20, 1), 1, le(4), "missed frames (1 missed, gpu 20.0 ms)"}}},
    {"low-end: at the site start an overrun GPU steps down two rungs", true, 1, 0, le(5),
     {{missing(20, 3), 1, le(3), "missed frames (3 missed, gpu 20.0 ms)"}}},
    {"low-end: four seconds into the site one rung", true, 1, 0, le(5),
     {{{.gpuMs = 20, .dt = 4}}, {missing(20, 3), 1, le(4), "missed frames (3 missed, gpu 20.0 ms)"}}},
    {"low-end: below the lowest scale comes the coarse mesh, then nothing", true, 1, 0, le(0),
     {{missing(12, 2), 1, Level{0, 0, 2, 1, 0}, "missed frames (2 missed, gpu 12.0 ms)"}, {missing(12, 2), 40}}},

    // 30 fps pacing.
    {"30 fps: 15.8 ms is not hot", false, 2, 0, at(3), {{{.gpuMs = 15.8}, 3}}},
    {"30 fps: three windows over 31 ms step down", false, 2, 0, at(3),
     {{{.gpuMs = 31.5}, 3, at(2), "gpu at max clock (0 missed, gpu 31.5 ms)"}}},
    {"30 fps low-end: missed frames under 24 ms are hitches", true, 2, 0, le(5), {{missing(20, 3), 4}}},
    {"30 fps low-end: missed frames at 26 ms count", true, 2, 0, le(5),
     {{missing(26, 3), 1, le(4), "missed frames (3 missed, gpu 26.0 ms)"}}},

    // The options mode of the low-end class (all options on at 60 fps).
    {"options: a miss under the cover below 14.5 ms is forgiven", true, 1, allOptions, le(5),
     {{{.gpuMs = 13, .missed = 2, .revealed = false}, 4}}},
    {"options: the same miss steps down without the options' headroom", true, 1, 0, le(5),
     {{{.gpuMs = 13, .missed = 2, .revealed = false}, 1, le(4), "missed frames (2 missed, gpu 13.0 ms)"}}},
    {"options: a miss under the cover at 15 ms is not forgiven", true, 1, allOptions, le(5),
     {{{.gpuMs = 15, .missed = 2, .revealed = false}, 1, le(4), "missed frames (2 missed, gpu 15.0 ms)"}}},
    {"options: an isolated small miss is forgiven, another within 30 s is not", true, 1, allOptions, le(5),
     {{missing(13, 2)}, {{.gpuMs = 13, .missed = 2, .dt = 10}, 1, le(4), "missed frames (2 missed, gpu 13.0 ms)"}}},
    {"options: small misses 40 s apart are both forgiven", true, 1, allOptions, le(5),
     {{missing(13, 2)}, {{.gpuMs = 13, .missed = 2, .dt = 40}}}},
    {"options: three missed frames are never forgiven", true, 1, allOptions, le(5),
     {{missing(13, 3), 1, le(4), "missed frames (3 missed, gpu 13.0 ms)"}}},
    {"options: 30 fps pacing has no options mode", true, 2, allOptions, le(5),
     {{missing(26, 2), 1, le(4), "missed frames (2 missed, gpu 26.0 ms)"}}},

    // The overload rungs below the normal ladder.
    {"at the bottom, 16 missed frames within 4 s open overload rung 1", false, 1, 0, bottom,
     {{missing(9, 2), 8, overload(1), "missed frames (2 missed, gpu 9.0 ms)"}}},
    {"at the bottom, 8 are enough when the device is hot", false, 1, 0, bottom,
     {{missing(9, 2), 4, overload(1), "missed frames (2 missed, gpu 9.0 ms)"}},
     true},
    {"at the bottom, misses spread over more than 4 s never add up", false, 1, 0, bottom,
     {{{.gpuMs = 9, .missed = 2, .dt = 0.75}, 20}}},
    {"at the bottom, misses under the cover are not counted", false, 1, 0, bottom,
     {{{.gpuMs = 9, .missed = 2, .revealed = false}, 12}}},
    {"further overload rungs need no gate, the last one is the end", false, 1, 0, overload(3),
     {{missing(9, 2), 1, overload(4), "missed frames (2 missed, gpu 9.0 ms)"}, {missing(9, 2), 40}}},
    {"no overload rungs with a fixed render scale", false, 1, 0, {3, 0, 2, 0, 0},
     {{missing(9, 2), 40}}, false, false},
};

} // namespace

// Each scenario gets a fresh ladder, so no probe, wait or miss count leaks into the next. A failed
// ASSERT leaves the whole test body, so the scenarios after it do not run; a failed EXPECT lets
// them go on.
TEST(AdaptiveQuality, DecidesEachWindow) {
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        Ladder ladder(s.lowEnd, s.start, s.rpf, s.mask);
        // Both flags are set before the first window, since they steer how that window is judged.
        ladder.quality.thermalHot = s.thermalHot;
        ladder.quality.scaleAuto = s.scaleAuto;
        for (std::size_t i = 0; i < s.steps.size(); ++i) {
            const Step& step = s.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            // An early outcome would change the level under the remaining repetitions, so it ends
            // the test instead of being compared.
            for (int n = 1; n < step.times; ++n) ASSERT_FALSE(ladder.feed(step.window)) << "window " << n;
            const auto outcome = ladder.feed(step.window);
            // Has to be fatal: the lines below dereference both optionals, which is valid just
            // when both hold a value.
            ASSERT_EQ(outcome.has_value(), step.level.has_value());
            if (!outcome) continue;
            EXPECT_EQ(outcome->level, *step.level);
            EXPECT_EQ(outcome->reason, step.reason);
        }
    }
}

// An overload rung replaces the scale of its step: the bottom step renders at 0.5, and the four
// rungs go on down from there to 0.25. The low-end list has two more steps below 0.5, so its index
// 2 gives what index 0 gives otherwise.
TEST(AdaptiveQuality, OverloadRungsSetTheRenderScale) {
    Ladder ladder(false, bottom);
    EXPECT_DOUBLE_EQ(ladder.quality.renderScale(bottom), 0.5);
    EXPECT_DOUBLE_EQ(ladder.quality.renderScale(at(6)), 1.0);
    const double expected[] = {0.45, 0.4, 1.0 / 3.0, 0.25};
    for (int rung = 1; rung <= 4; ++rung) EXPECT_DOUBLE_EQ(ladder.quality.renderScale(overload(rung)), expected[rung - 1]);
    Ladder lowEnd(true, le(0));
    EXPECT_DOUBLE_EQ(lowEnd.quality.renderScale(le(0)), 0.4);
    EXPECT_DOUBLE_EQ(lowEnd.quality.renderScale(le(2)), 0.5);
}

// 30 s are 120 windows for 16 expected steps, so the exact match also proves that nothing follows
// the last overload rung. Tier and ground give way when the scale has reached step 0, and the
// rungs open when all three are at their lowest.
TEST(AdaptiveQuality, StepsDownScaleFirstThenTierGroundAndOverload) {
    Ladder ladder(false, {6, 2, 6, 0, 0});
    const std::vector<Level> expected = {
        {5, 2, 6, 0, 0}, {4, 2, 6, 0, 0}, {3, 2, 6, 0, 0}, {2, 2, 6, 0, 0}, {1, 2, 6, 0, 0}, {0, 2, 6, 0, 0},
        {0, 1, 6, 0, 0}, {0, 0, 6, 0, 0}, {0, 0, 5, 0, 0}, {0, 0, 4, 0, 0}, {0, 0, 3, 0, 0}, {0, 0, 2, 0, 0},
        overload(1),     overload(2),     overload(3),     overload(4),
    };
    EXPECT_EQ(ladder.walk(missing(9, 2), 30), expected);
}

TEST(AdaptiveQuality, LowEndStepsDownToTheCoarseMesh) {
    // Tier 1 and ground 4 are not the lowest values, which shows that this class leaves them
    // alone: the scale runs from step 8 to 0 and then the mesh turns coarse. The windows use 12 ms
    // because misses below that count as hitches for this class and would move nothing.
    Ladder ladder(true, {8, 1, 4, 0, 0});
    std::vector<Level> expected;
    for (int s = 7; s >= 0; --s) expected.push_back({s, 1, 4, 0, 0});
    expected.push_back({0, 1, 4, 1, 0});
    EXPECT_EQ(ladder.walk(missing(12, 2), 30), expected);
}

// The way up is the way down reversed: overload, ground, tier, scale. groundCap ends the ground
// levels at 4, so the tier follows there although the non-low-end levels go up to 6. At 5 ms there
// is headroom for each step, and 200 s leave time to show that the walk stops at the top.
TEST(AdaptiveQuality, StepsUpOverloadGroundTierThenScale) {
    Ladder ladder(false, overload(2));
    ladder.quality.groundCap = 4;
    const std::vector<Level> expected = {
        overload(1),     bottom,          {0, 0, 3, 0, 0}, {0, 0, 4, 0, 0}, {0, 1, 4, 0, 0}, {0, 2, 4, 0, 0},
        {1, 2, 4, 0, 0}, {2, 2, 4, 0, 0}, {3, 2, 4, 0, 0}, {4, 2, 4, 0, 0}, {5, 2, 4, 0, 0}, {6, 2, 4, 0, 0},
    };
    EXPECT_EQ(ladder.walk({.gpuMs = 5}, 200), expected);

    // The low-end ladder takes back the coarse mesh before it raises the scale.
    Ladder lowEnd(true, {0, 0, 2, 1, 0});
    std::vector<Level> lowEndExpected = {{0, 0, 2, 0, 0}};
    for (int s = 1; s <= 8; ++s) lowEndExpected.push_back({s, 0, 2, 0, 0});
    EXPECT_EQ(lowEnd.walk({.gpuMs = 5}, 200), lowEndExpected);
}

TEST(AdaptiveQuality, ProbesAfterFiveRoomySecondsAndTenSecondsAfterAMiss) {
    Ladder ladder(false, at(3));
    const double start = ladder.now;
    double t = 0;
    auto outcome = ladder.feedFor(roomy, 10, &t);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->level, at(4));
    EXPECT_EQ(outcome->reason, "probe after headroom (gpu 8.0 ms)");
    EXPECT_DOUBLE_EQ(t - start, 5.25); // the first window starts the roomy stretch
    EXPECT_TRUE(ladder.quality.probing());

    // The probe holds after 3 s; the next one comes 5 roomy seconds after the previous one started.
    const double probeStart = t;
    // The result covers two rules: the running probe is accepted without an outcome of its own,
    // and the next probe counts its 5 s from the start of the previous one, not from its
    // acceptance.
    outcome = ladder.feedFor(roomy, 10, &t);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->level, at(5));
    EXPECT_DOUBLE_EQ(t - probeStart, 5);

    // A busy window restarts the roomy stretch; a missed frame holds every probe back for 10 s.
    Ladder held(false, at(3));
    // 4 s are too short for a probe, so the busy window falls into a stretch that would have been
    // complete at 5.25 s.
    held.feedFor(roomy, 4);
    held.feed(busy);
    const double lastBusy = held.now;
    ASSERT_TRUE(held.feedFor(roomy, 10, &t));
    // Here the stretch counts from the end of the busy window, which gives 5 s and not the 5.25 s
    // of a fresh site, where the first window just opens the count.
    EXPECT_DOUBLE_EQ(t - lastBusy, 5);
    Ladder missedOne(false, at(3));
    missedOne.feed(missing(9, 1));
    const double miss = missedOne.now;
    ASSERT_TRUE(missedOne.feedFor(roomy, 20, &t));
    // The 10 s after a miss outlast the 5 roomy seconds that pass within them, so they decide the
    // time.
    EXPECT_DOUBLE_EQ(t - miss, 10);
}

// A probe is a step up on trial. While it runs, stricter rules than the ordinary ones apply, and a
// failure returns to the level from before it. The cases feed windows right after the start, so
// the sum of their `dt` is the age of the probe: two windows of 0.25 s reach 0.5 s and are still
// tolerated, one of 0.6 s is past it.
TEST(AdaptiveQuality, JudgesARunningProbe) {
    struct Case {
        const char* name;
        std::vector<Window> after; // windows after the probe started
        const char* failure;       // the reason, or null when the probe goes on
    };
    const std::vector<Case> cases = {
        {"one missed frame in the first half second is tolerated", {missing(8, 1), missing(8, 1)}, nullptr},
        {"one missed frame after half a second fails", {{.gpuMs = 8, .missed = 1, .dt = 0.6}}, "probe failed (1 missed, gpu 8.0 ms)"},
        {"two missed frames fail at once", {missing(8, 2)}, "probe failed (2 missed, gpu 8.0 ms)"},
        {"two hot windows fail", {{.gpuMs = 15.8}, {.gpuMs = 15.8}}, "probe failed (0 missed, gpu 15.8 ms)"},
        {"a busy window is no failure", {busy, busy, busy}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ladder ladder(false, at(3));
        // Leaves the ladder on at(4) with a probe that has just started, the common starting point
        // of the cases.
        ASSERT_TRUE(ladder.feedFor(roomy, 10));
        std::optional<Outcome> outcome;
        for (const auto& w : c.after) {
            // Looks at the outcome of the previous window, so a failure that comes too early is
            // caught before the next window overwrites it.
            ASSERT_FALSE(outcome) << "an outcome before the last window";
            outcome = ladder.feed(w);
        }
        if (!c.failure) {
            EXPECT_FALSE(outcome);
            EXPECT_TRUE(ladder.quality.probing());
            continue;
        }
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->level, at(3));
        EXPECT_EQ(outcome->reason, c.failure);
        EXPECT_FALSE(ladder.quality.probing());
    }

    Ladder ladder(false, at(3));
    ladder.feedFor(roomy, 10);
    // Feeds exactly 3 s. Acceptance brings no outcome, so it shows just in probing() turning false
    // while the level stays.
    ladder.feedFor(roomy, 3);
    EXPECT_FALSE(ladder.quality.probing()) << "three quiet seconds accept the probe";
    EXPECT_EQ(ladder.level, at(4));

    // A probe the caller cancels is not judged: a bad window is an ordinary step down.
    Ladder cancelled(false, at(3));
    ASSERT_TRUE(cancelled.feedFor(roomy, 10));
    cancelled.level = {4, 1, 6, 0, 0}; // the caller lowered the tier itself
    cancelled.quality.cancelProbe();
    EXPECT_FALSE(cancelled.quality.probing());
    const auto outcome = cancelled.feed(missing(8, 2));
    ASSERT_TRUE(outcome);
    // The step goes one scale step down from the level the caller set and keeps its tier 1. Going
    // back to the level before the probe would have given tier 2.
    EXPECT_EQ(outcome->level, (Level{3, 1, 6, 0, 0}));
    EXPECT_EQ(outcome->reason, "missed frames (2 missed, gpu 8.0 ms)");
}

TEST(AdaptiveQuality, AFailedProbeWaitsLongerAndTheThirdFailureBansIt) {
    Ladder ladder(false, at(3));
    // The 0.6 s put the end of this window past the first half second of a probe, so its single
    // missed frame is a failure.
    const Window fail{.gpuMs = 8, .missed = 1, .dt = 0.6};
    double probe = 0, next = 0;
    ASSERT_TRUE(ladder.feedFor(roomy, 10, &probe));
    // The roomy stretch that counts began when the failed probe started.
    for (double wait : {30.0, 120.0}) {
        ASSERT_EQ(ladder.feed(fail)->level, at(3));
        const auto outcome = ladder.feedFor(roomy, 300, &next);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->level, at(4));
        EXPECT_GE(next - probe, wait);
        EXPECT_LT(next - probe, wait + 0.25);
        // The probe that just started is the one the next round fails, so the next wait counts
        // from here.
        probe = next;
    }
    ASSERT_EQ(ladder.feed(fail)->level, at(3));
    EXPECT_FALSE(ladder.feedFor(roomy, 600)) << "banned for the site";

    // A new site lifts the ban and the waits: the same level is probed again after the 5.25 s of a
    // fresh start.
    ladder.quality.resetSite();
    const double siteStart = ladder.now;
    ASSERT_TRUE(ladder.feedFor(roomy, 10, &next));
    EXPECT_DOUBLE_EQ(next - siteStart, 5.25);
}

TEST(AdaptiveQuality, LowEndWaitsSixtySecondsAfterAFailedProbeThenBansIt) {
    Ladder ladder(true, le(5));
    // 13 ms is above the 12 ms under which this class takes misses for hitches, and two missed
    // frames fail a probe at once.
    const Window fail = missing(13, 2);
    double probe = 0, next = 0;
    ASSERT_TRUE(ladder.feedFor(roomy, 10, &probe));
    ASSERT_EQ(ladder.feed(fail)->level, le(5));
    ASSERT_TRUE(ladder.feedFor(roomy, 100, &next));
    EXPECT_GE(next - probe, 60);
    EXPECT_LT(next - probe, 60.25);
    ASSERT_EQ(ladder.feed(fail)->level, le(5));
    EXPECT_FALSE(ladder.feedFor(roomy, 600));
}

// A blind probe tries the next level without proof that the GPU has room for it, just because
// nothing went wrong for long enough. Its failures are counted apart: the second one ends the
// blind probes of that level, while proven headroom can still lead to it.
TEST(AdaptiveQuality, BlindProbesNeedACalmMinuteThenFourThenNever) {
    // Calm windows whose GPU time never proves headroom for the next step.
    Ladder ladder(false, at(3));
    const double start = ladder.now;
    double t = 0;
    auto outcome = ladder.feedFor(busy, 100, &t);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->level, at(4));
    EXPECT_EQ(outcome->reason, "probe after 60+ s calm, blind (gpu 14.0 ms)");
    // 60 s of calm plus the first window, which opens the count.
    EXPECT_DOUBLE_EQ(t - start, 60.25);

    ASSERT_EQ(ladder.feed(missing(14, 2))->reason, "probe failed (2 missed, gpu 14.0 ms)");
    const double failed = ladder.now;
    outcome = ladder.feedFor(busy, 400, &t);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->reason, "probe after 60+ s calm, blind (gpu 14.0 ms)");
    // The longer wait counts from the failed window. The reason still says 60+ s, as that text
    // does not follow the wait.
    EXPECT_DOUBLE_EQ(t - failed, 240);

    ladder.feed(missing(14, 2));
    EXPECT_FALSE(ladder.feedFor(busy, 1000)) << "no blind probe of that level again";
    outcome = ladder.feedFor(roomy, 200);
    ASSERT_TRUE(outcome) << "proven headroom still probes it";
    EXPECT_EQ(outcome->reason, "probe after headroom (gpu 8.0 ms)");

    // Frames must be presented for the calm to last; and the low-end class never probes blind.
    Ladder idle(false, at(3));
    // 200 s are far more than the calm minute, so it is the missing frames that hold the probe
    // back.
    EXPECT_FALSE(idle.feedFor({.gpuMs = 14, .presented = 0}, 200));
    Ladder lowEnd(true, le(5));
    EXPECT_FALSE(lowEnd.feedFor(busy, 600));
}

TEST(AdaptiveQuality, CalmFramesLeaveTheOverloadRungsWithinSecondsOfAnOverrun) {
    // A 960 x 540 screen: its floor is 1, so every scale step renders the same frame and the first
    // cheaper frame is an overload rung. A few frames that take hundreds of milliseconds (the launch's
    // pipeline builds) send the ladder to the last rung; then the frames run on time at 12 ms, which
    // the pixel ratio to the next rung (16/9) never counts as headroom.
    const Level floorLevel{6, 1, 6, 0, 0};
    // With the floor at 1 the scale step stays at 6 in every rung, while tier and ground have gone
    // down to their lowest.
    const auto overloadOnFloor = [](int rung) { return Level{6, 0, 2, 0, rung}; };
    Ladder ladder(false, floorLevel);
    ladder.quality.scaleFloor = 1;
    // 4 s give 16 windows, enough to go through tier and ground and all four rungs.
    ladder.walk(missing(400, 20), 4);
    ASSERT_EQ(ladder.level, overloadOnFloor(4));

    // From the last rung's scale 0.25 to the next one's 1/3 the pixels grow by (4/3)^2 = 16/9, so
    // 12 ms would become about 21.3 ms, more than the 16.7 ms of a frame at 60 fps. Just a blind
    // probe can lead up from here.
    const Window calm{.gpuMs = 12};
    const double calmFrom = ladder.now;
    double t = 0;
    auto outcome = ladder.feedFor(calm, 10, &t);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->level, overloadOnFloor(3));
    EXPECT_EQ(outcome->reason, "probe after 2+ s calm, blind (gpu 12.0 ms)");
    EXPECT_LE(t - calmFrom, 2.5);
    // The tries hold and go on up to the screen's floor, a rung every few seconds.
    const std::vector<Level> up = ladder.walk(calm, 20);
    // Guards the indexing below. The three entries are rung 2, rung 1 and the level without
    // overload.
    ASSERT_GE(up.size(), 3u);
    EXPECT_EQ(up[0], overloadOnFloor(2));
    EXPECT_EQ(up[2], (Level{6, 0, 2, 0, 0}));

    // A try that fails is remembered as a blind probe's: four minutes of calm, then only proven headroom.
    Ladder failing(false, overloadOnFloor(4));
    failing.quality.scaleFloor = 1;
    ASSERT_TRUE(failing.feedFor(calm, 3));
    ASSERT_EQ(failing.feed(missing(16, 3))->level, overloadOnFloor(4));
    const double failed = failing.now;
    ASSERT_TRUE(failing.feedFor(calm, 300, &t));
    EXPECT_NEAR(t - failed, 240, 0.25);
    failing.feed(missing(16, 3));
    EXPECT_FALSE(failing.feedFor(calm, 600));
    // Windows with missed frames are no calm.
    Ladder missing1(false, overloadOnFloor(4));
    missing1.quality.scaleFloor = 1;
    // The last rung has nothing below it, so these misses cannot cause a step down; any outcome
    // here would be a probe.
    EXPECT_FALSE(missing1.feedFor({.gpuMs = 12, .missed = 1, .dt = 1}, 30));
}

// A step down from a level also sets how long that level waits for its next probe. One that failed
// soon after it was reached waits 15 s, one that had held for 20 s waits 120 s, and the second
// failure of the latter kind bans it.
TEST(AdaptiveQuality, StepDownsRememberHowLongTheLevelHeld) {
    double t = 0;
    // Left soon after it was reached: 15 s of roomy time before it is probed again.
    Ladder quick(false, at(3));
    quick.feed(missing(9, 2));
    const double down = quick.now;
    ASSERT_TRUE(quick.feedFor(roomy, 60, &t));
    EXPECT_EQ(quick.level, at(3));
    EXPECT_DOUBLE_EQ(t - down, 15.25);

    // Held 20 s before it failed: 120 s; the second such failure bans it.
    Ladder late(false, at(3));
    // Busy windows let the level hold without an upward probe: 20 s stay well below the 60 s of
    // calm that a blind one needs.
    late.feedFor(busy, 20);
    const double lastBusy = late.now;
    late.feed(missing(9, 2));
    ASSERT_TRUE(late.feedFor(roomy, 200, &t));
    EXPECT_EQ(late.level, at(3));
    // Measured from the last busy window, which is one window before the step down.
    EXPECT_DOUBLE_EQ(t - lastBusy, 120);
    late.feedFor(roomy, 3); // the probe holds
    late.feedFor(busy, 20);
    ASSERT_EQ(late.feed(missing(9, 2))->level, at(2));
    EXPECT_FALSE(late.feedFor(roomy, 600));
}

// In the options mode a probe that was accepted and then failed quickly waits 60 s, like a failed
// probe of this class, and not the 15 s of an ordinary quick failure. Both halves feed the same
// windows and differ just in the option mask.
TEST(AdaptiveQuality, OptionsModeCountsAQuickFailureOfAHeldProbe) {
    double t = 0;
    Ladder ladder(true, le(5), 1, allOptions);
    ASSERT_TRUE(ladder.feedFor(roomy, 10));
    // 3.5 s exceed the 3 s after which a probe is accepted, so the miss that follows is a step
    // down and no probe failure.
    ladder.feedFor(busy, 3.5); // the probe holds
    EXPECT_FALSE(ladder.quality.probing());
    const double lastBusy = ladder.now;
    // Three missed frames, because the options mode may forgive one window with two.
    ASSERT_EQ(ladder.feed(missing(14, 3))->level, le(5));
    ASSERT_TRUE(ladder.feedFor(roomy, 100, &t));
    EXPECT_DOUBLE_EQ(t - lastBusy, 60);

    // Without the options mode the same failure is an ordinary quick one: 15 s.
    Ladder plain(true, le(5));
    ASSERT_TRUE(plain.feedFor(roomy, 10));
    plain.feedFor(busy, 3.5);
    const double plainBusy = plain.now;
    ASSERT_EQ(plain.feed(missing(14, 3))->level, le(5));
    ASSERT_TRUE(plain.feedFor(roomy, 100, &t));
    EXPECT_DOUBLE_EQ(t - plainBusy, 15);
}

TEST(AdaptiveQuality, TheCallerMayVetoAStepUp) {
    Ladder ladder(false, at(3));
    ladder.allowed = [](const Level& candidate) { return candidate.scaleIdx <= 3; };
    // The candidate after at(3) has scale step 4 and is refused for the whole minute, although
    // headroom is there all the time.
    EXPECT_FALSE(ladder.feedFor(roomy, 60));
    ladder.allowed = nullptr;
    const double allowedAt = ladder.now;
    double t = 0;
    ASSERT_TRUE(ladder.feedFor(roomy, 10, &t));
    EXPECT_DOUBLE_EQ(t - allowedAt, 5); // a veto restarts the roomy stretch

    // Step 6 is the last of the seven scale steps, so there is no candidate to probe.
    Ladder top(false, at(6));
    EXPECT_FALSE(top.feedFor(roomy, 60)) << "nothing above the top";
}

// The cost is a factor on the frame's GPU work: below 1 the options save time, above 1 they cost
// some. It stays 1 for devices that are not low-end and at 30 fps pacing, whatever the mask holds.
TEST(AdaptiveQuality, OptionsCost) {
    EXPECT_DOUBLE_EQ(AdaptiveQuality::optionsCost(true, 1, allOptions), 0.600956928);
    EXPECT_DOUBLE_EQ(AdaptiveQuality::optionsCost(true, 2, allOptions), 1);
    EXPECT_DOUBLE_EQ(AdaptiveQuality::optionsCost(false, 1, allOptions), 1);
    EXPECT_DOUBLE_EQ(AdaptiveQuality::optionsCost(true, 1, 1u << 6), 0.8);  // colorCache
    EXPECT_DOUBLE_EQ(AdaptiveQuality::optionsCost(true, 1, 1u << 4), 1.04); // sharpUpscale costs
    EXPECT_DOUBLE_EQ(AdaptiveQuality::optionsCost(true, 1, 1u << 5), 1);    // frameRate30 has no factor
}

TEST(AdaptiveQuality, StartScale) {
    struct Case {
        const char* name;
        bool lowEnd;
        int rpf;
        std::uint32_t mask;
        bool terrain;
        std::optional<double> optionsStart;
        double expected;
        bool optionsHeadroom = true;
    };
    // With all options on the cost is 0.600956928, so 0.5 / sqrt(cost) is about 0.645 and the step
    // at or under it is 0.583. To reach 0.583 at all, the cost must be at most about 0.735, which
    // bit 0 alone does not achieve but bits 0 and 6 together do. The low-end list also has the
    // steps 0.4 and 0.45, yet an optionsStart of 0.45 or 0.3 still gives the base 0.5.
    const std::vector<Case> cases = {
        {"not low-end", false, 1, 0, true, std::nullopt, 2.0 / 3.0},
        {"low-end, all options on: the step under 0.5 / sqrt(cost)", true, 1, allOptions, true, std::nullopt, 0.583},
        {"low-end, all options on, not a terrain world", true, 1, allOptions, false, std::nullopt, 0.5},
        {"low-end, options headroom off", true, 1, allOptions, true, std::nullopt, 0.5, false},
        {"low-end, no options", true, 1, 0, true, std::nullopt, 0.5},
        {"low-end, too little saved by the options", true, 1, 1u << 0, true, std::nullopt, 0.5},
        {"low-end, vertex lighting and colour cache", true, 1, (1u << 0) | (1u << 6), true, std::nullopt, 0.583},
        {"low-end at 30 fps", true, 2, allOptions, true, std::nullopt, 2.0 / 3.0},
        {"optionsStart picks the step at or under it", true, 1, allOptions, true, 0.8, 0.75},
        {"optionsStart a hair under a step", true, 1, allOptions, true, 0.7495, 0.75},
        {"optionsStart never under the base", true, 1, allOptions, true, 0.45, 0.5},
        {"optionsStart under every step", true, 1, allOptions, true, 0.3, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tunables tunables = Tunables::defaults(c.lowEnd);
        // Changed before the ladder is built, because its controller receives the tunables on
        // construction; optionsStart can follow later, as it is read through a callback.
        tunables.optionsHeadroomOn = c.optionsHeadroom;
        Ladder ladder(tunables, le(0), c.rpf, c.mask);
        ladder.optionsStart = c.optionsStart;
        EXPECT_DOUBLE_EQ(ladder.quality.startScale(c.terrain), c.expected);
    }
}

TEST(AdaptiveQuality, TunablesFromTheSettings) {
    // Builds a settings source holding just the given keys, so each key left out shows its default
    // for the device class.
    const auto readWith = [](bool lowEnd, std::map<std::string, double> settings) {
        render::MapSettings source;
        for (const auto& [key, value] : settings) source.set(key, value);
        return Tunables::read(lowEnd, render::TourReads(source));
    };
    const double infinity = std::numeric_limits<double>::infinity();

    const Tunables plain = readWith(false, {});
    EXPECT_EQ(plain.scaleSteps, (std::vector<double>{0.5, 0.583, 2.0 / 3.0, 0.75, 0.833, 0.917, 1.0}));
    EXPECT_DOUBLE_EQ(plain.fr30Start, 2.0 / 3.0);
    EXPECT_EQ(plain.overMax, 4);
    EXPECT_EQ(plain.meshMax, 0);
    EXPECT_EQ(plain.blindCalm, 60);
    EXPECT_EQ(plain.lowEndHitchGPU, 0);
    EXPECT_TRUE(plain.doubleStep);
    EXPECT_TRUE(plain.optionsHeadroomOn);

    const Tunables lowEnd = readWith(true, {});
    EXPECT_EQ(lowEnd.scaleSteps.size(), 9u);
    EXPECT_DOUBLE_EQ(lowEnd.scaleSteps[0], 0.4);
    EXPECT_DOUBLE_EQ(lowEnd.scaleSteps[1], 0.45);
    EXPECT_EQ(lowEnd.overMax, 0);
    EXPECT_EQ(lowEnd.meshMax, 1);
    // An infinite calm is never reached, which is how this class goes without blind probes; the
    // lowEndBlindCalm setting below replaces it with a finite time.
    EXPECT_EQ(lowEnd.blindCalm, infinity);
    EXPECT_EQ(lowEnd.lowEndHitchGPU, 12);
    EXPECT_FALSE(lowEnd.doubleStep);

    // The start scale snaps to the nearest step, not to the one below: 0.8 is 0.033 from 0.833 but
    // 0.05 from 0.75. A value under the whole list, such as 0.1, gives the lowest step.
    EXPECT_DOUBLE_EQ(readWith(false, {{"fr30Start", 0.7}}).fr30Start, 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(readWith(false, {{"fr30Start", 0.8}}).fr30Start, 0.833);
    EXPECT_DOUBLE_EQ(readWith(true, {{"fr30Start", 0.1}}).fr30Start, 0.4);
    // The number of rungs is clamped to 0 to 4, and the low-end class keeps 0 whatever the setting
    // says.
    EXPECT_EQ(readWith(false, {{"overloadRungs", 9}}).overMax, 4);
    EXPECT_EQ(readWith(false, {{"overloadRungs", -3}}).overMax, 0);
    EXPECT_EQ(readWith(false, {{"overloadRungs", 2}}).overMax, 2);
    EXPECT_EQ(readWith(true, {{"overloadRungs", 3}}).overMax, 0);
    EXPECT_EQ(readWith(true, {{"lowEndBlindCalm", 30}}).blindCalm, 30);
    EXPECT_EQ(readWith(true, {{"lowEndHitchGPU", 8}}).lowEndHitchGPU, 8);
    EXPECT_FALSE(readWith(true, {{"optionsHeadroom", 0}}).optionsHeadroomOn);
    const Tunables tuned = readWith(false, {{"fr30Roomy", 28}, {"optionsRatioPower", 1}, {"optionsIsolated", 12},
                                            {"optionsCoverHitch", 10}});
    EXPECT_EQ(tuned.fr30Roomy, 28);
    EXPECT_EQ(tuned.optionsRatioPower, 1);
    EXPECT_EQ(tuned.optionsIsolated, 12);
    EXPECT_EQ(tuned.optionsCoverHitch, 10);
}
