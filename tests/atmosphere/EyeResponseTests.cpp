/*
 * Feeds made-up luminances, lift targets and frame times to the eye model and compares the result
 * with closed-form values. Scenes become a lift target, EyeResponse follows that target and the
 * adaptation target one frame at a time, and a clamp turns the stored lift into the exposure
 * factor. Adaptation and lift are kept as natural logarithms, so expected values are often built
 * with log and exp. The first follow on a new response jumps straight to its targets, and many
 * tests use such a call to set their starting state.
 */
#include "atmosphere/EyeResponse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using atmosphere::EyeResponse;
using atmosphere::EyeSettings;
using atmosphere::LgRef;
using atmosphere::LiftScene;
using atmosphere::LiftTarget;
using atmosphere::NightRuleTerms;

namespace {

// A response already adapted to `La` with lift 1, followed for `seconds` in frames of `dt` towards `targetLa`.
double adaptedAfter(double La, double targetLa, double seconds, const EyeSettings& settings, double dt = 0.1) {
    EyeResponse r;
    // A new response snaps on its first call even with a time step of 0, so this sets the starting
    // adaptation to exactly La.
    r.follow(std::log(La), LiftTarget{}, false, 0, NightRuleTerms{}, settings);
    // The slack of 1e-9 absorbs rounding in t: ten additions of 0.1 give slightly less than 1, and
    // without it an eleventh frame would run for a duration of 1 s.
    for (double t = 0; t < seconds - 1e-9; t += dt) {
        r.follow(std::log(targetLa), LiftTarget{}, false, dt, NightRuleTerms{}, settings);
    }
    return r.adaptation();
}

// A liftable world at night: the Sun hidden, a fifth of the view on the ground, its reference R = 1.
LiftScene nightSite(double Lg) {
    // A ground count of 115 is enough for a lift, while 86 is not, as the reference lift test
    // below checks. With R = 1, Lg can be read directly as a fraction of the reference.
    LiftScene scene;
    scene.liftable = true;
    scene.groundCount = 115;
    scene.Lg = Lg;
    scene.lgRef = LgRef{LgRef::State::known, 1.0};
    return scene;
}

} // namespace

// Brightening follows 0.7 s, darkening 6 s but never faster than 0.15 decades per second; with a
// dark rate of 0 the eye still brightens but never darkens.
TEST(EyeResponseTests, AdaptationFollowsItsTimeConstantsAndTheDarkeningCap) {
    EyeSettings noDarkening;
    noDarkening.darkRate = 0;
    struct Case {
        std::string name;
        EyeSettings settings;
        double targetLa;
        double expectedLa;
    };
    // Ten frames of 0.1 s decay by the same factor as a single second, so one exponential gives
    // the expected value. Brightening from 1 towards 100 reaches about 33.2. Deep darkening would
    // reach about 0.24 by its 6 s constant alone, so the cap decides and leaves 10^-0.15, about
    // 0.71. Slight darkening stays well below the cap and ends near 0.984.
    const std::vector<Case> cases = {
        {"brightening", {}, 100, std::exp(std::log(100) * (1 - std::exp(-1 / 0.7)))},
        {"slight darkening", {}, 0.9, std::exp(std::log(0.9) * (1 - std::exp(-1 / 6.0)))},
        {"deep darkening is capped", {}, 1e-4, std::pow(10, -0.15)},
        {"dark rate 0 never falls", noDarkening, 1e-4, 1},
        {"dark rate 0 still brightens", noDarkening, 100, std::exp(std::log(100) * (1 - std::exp(-1 / 0.7)))},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(adaptedAfter(1, c.targetLa, 1, c.settings), c.expectedLa, 1e-9) << c.name;
    }
    // One long frame counts as at most 0.1 s.
    double lastTime = 10;
    EXPECT_EQ(atmosphere::eyeTimeStep(15, lastTime), 0.1);
    // The call above moved lastTime to 15, so this gap is 10 s and again counts as 0.1 s. That
    // makes a single frame, in which the cap allows 0.15 * 0.1 = 0.015 decades.
    EXPECT_NEAR(adaptedAfter(1, 1e-4, 0.1, {}, atmosphere::eyeTimeStep(25, lastTime)), std::pow(10, -0.015), 1e-12);
}

TEST(EyeResponseTests, TimeStepIsZeroWithoutAPreviousUpdateAndOnABrokenClock) {
    struct Case {
        double lastTime;
        double now;
        double expected;
    };
    // A last time of 0 means that no update has happened yet, so the step is 0 however large the
    // clock reads. A clock that stands still, runs backwards or is not finite also gives 0, and a
    // gap of 7 s is cut to 0.1.
    const std::vector<Case> cases = {
        {0, 100, 0}, {100, 100.05, 0.05}, {100, 100, 0}, {100, 107, 0.1}, {100, 99, 0}, {100, NAN, 0}, {100, INFINITY, 0},
    };
    for (const Case& c : cases) {
        double lastTime = c.lastTime;
        EXPECT_NEAR(atmosphere::eyeTimeStep(c.now, lastTime), c.expected, 1e-12) << c.lastTime << " -> " << c.now;
        // The stored time moves to now even when the step is 0, so after a jump back from 100 to
        // 99 the next step is measured from 99. NaN is exempted because it compares unequal to
        // everything, itself included.
        EXPECT_TRUE(lastTime == c.now || std::isnan(c.now));
    }
}

TEST(EyeResponseTests, ZeroTimeStepChangesNothingAndTheFirstUpdateSnaps) {
    EyeResponse r;
    // The step of 0.05 s has no influence here: adaptation and lift land on their targets at once
    // and needsInit is cleared.
    r.follow(std::log(3.0), LiftTarget{2, false}, false, 0.05, NightRuleTerms{}, EyeSettings{});
    EXPECT_FALSE(r.needsInit);
    EXPECT_DOUBLE_EQ(r.adaptation(), 3);
    EXPECT_DOUBLE_EQ(r.logLift, std::log(2.0));

    // Once initialised, a zero step must leave both logarithms exactly as they were, although both
    // targets have changed. Hence the comparison without a tolerance.
    const EyeResponse before = r;
    r.follow(std::log(1e-3), LiftTarget{4, false}, false, 0, NightRuleTerms{}, EyeSettings{});
    EXPECT_EQ(r.logLa, before.logLa);
    EXPECT_EQ(r.logLift, before.logLift);

    // A reset snaps again; so does a broken state.
    r.needsInit = true;
    r.follow(std::log(1e-3), LiftTarget{4, false}, false, 0.1, NightRuleTerms{}, EyeSettings{});
    EXPECT_DOUBLE_EQ(r.adaptation(), 1e-3);
    r.logLa = NAN;
    // needsInit is false at this point, so the NaN in logLa alone causes the snap. The lift snaps
    // along with it, from 4 to the default target of 1, whose logarithm is 0.
    r.follow(std::log(5.0), LiftTarget{}, false, 0.1, NightRuleTerms{}, EyeSettings{});
    EXPECT_DOUBLE_EQ(r.adaptation(), 5);
    EXPECT_DOUBLE_EQ(r.logLift, 0);
}

// On a liftable world with the Sun hidden and enough ground, the lift brings the ground halfway to the
// site reference: R/8 -> 2, R/100 -> 4 (the cap), R/2 or brighter -> 1.
TEST(EyeResponseTests, ReferenceLiftAppliesOnlyToADarkGroundOfALiftableWorld) {
    struct Case {
        std::string name;
        LiftScene scene;
        LiftTarget expected;
    };
    // The following scenes each change one thing in the R/8 scene, which by itself gives a lift of
    // 2, so a different result comes from that one change.
    LiftScene edgeOfGround = nightSite(1.0 / 8);
    edgeOfGround.groundCount = 86;
    LiftScene sunAtEdge = nightSite(1.0 / 8);
    sunAtEdge.sunVisible = 0.05;
    LiftScene sunNearlyHidden = nightSite(1.0 / 8);
    sunNearlyHidden.sunVisible = 0.049;
    LiftScene pending = nightSite(1.0 / 8);
    pending.lgRef = LgRef{LgRef::State::pending, 0};
    LiftScene none = nightSite(1.0 / 8);
    none.lgRef = LgRef{};
    LiftScene notLiftable = nightSite(1.0 / 8);
    notLiftable.liftable = false;
    LiftScene brokenReference = nightSite(1.0 / 8);
    brokenReference.lgRef.value = NAN;
    // The Sun limit is exclusive: 0.05 already blocks the lift and 0.049 does not. Black ground
    // ends at the cap of 4 instead of an infinite ratio. A pending reference is the one case that
    // sets held, which makes follow keep its present lift; a missing or NaN reference gives a
    // plain target of 1, towards which an earlier lift fades.
    const std::vector<Case> cases = {
        {"R/8", nightSite(1.0 / 8), {2, false}},
        {"R/100", nightSite(1.0 / 100), {4, false}},
        {"R/2", nightSite(1.0 / 2), {1, false}},
        {"brighter than R", nightSite(3), {1, false}},
        {"black ground", nightSite(0), {4, false}},
        {"86 ground samples", edgeOfGround, {1, false}},
        {"Sun visible 0.05", sunAtEdge, {1, false}},
        {"Sun visible 0.049", sunNearlyHidden, {2, false}},
        {"reference pending", pending, {1, true}},
        {"no reference", none, {1, false}},
        {"not liftable", notLiftable, {1, false}},
        {"reference not a number", brokenReference, {1, false}},
    };
    for (const Case& c : cases) {
        const LiftTarget t = atmosphere::liftTarget(c.scene, NightRuleTerms{});
        EXPECT_NEAR(t.liftT, c.expected.liftT, 1e-12) << c.name;
        EXPECT_EQ(t.held, c.expected.held) << c.name;
    }
}

TEST(EyeResponseTests, NightRuleLiftsDarkScenesUpToItsCaps) {
    struct Case {
        std::string name;
        double Lrule;
        double peakLight;
        double expected;
    };
    // A negative Lrule means that no rule applies. The highlight cap is 0.6 / peakLight: for 0.01
    // that is 60, well below the 1426 the rule gives alone, and for 5 it is 0.12, which is raised
    // to 1. A peakLight of 0 sets no cap.
    const std::vector<Case> cases = {
        {"no rule", -1, 0, 1},
        {"above the dark knee", 1, 0, 1426.0282901033825},
        {"below the dark knee", 0.001, 0, 792796.0273587307},
        {"capped by the highlight", 1, 0.01, 60},
        {"a highlight brighter than 0.6 allows no lift", 1, 5, 1},
        {"bright scene", 1e9, 0, 1},
        {"not a number", NAN, 0, 1},
    };
    LiftScene scene;
    for (const Case& c : cases) {
        scene.Lrule = c.Lrule;
        scene.peakLight = c.peakLight;
        // The tolerance is relative because the expected lifts run from 1 to almost 800,000.
        EXPECT_NEAR(atmosphere::liftTarget(scene, NightRuleTerms{}).liftT, c.expected, c.expected * 1e-12) << c.name;
    }
}

// Without the night rule the lift falls with the light time constant and rises with the dark one;
// under the rule it uses the rule's rise and fall seconds; a pending reference holds it.
TEST(EyeResponseTests, LiftFollowsItsOwnTimeConstantsAndHoldsWhilePending) {
    struct Case {
        std::string name;
        bool nightRule;
        double from;
        double to;
        double tau;
    };
    // For a rise from 1 to 4, one frame of 0.1 s brings the lift to about 1.023 without the rule
    // (6 s) and to about 1.070 under it (2 s).
    const std::vector<Case> cases = {
        {"rises without rule", false, 1, 4, 6},
        {"falls without rule", false, 4, 1, 0.7},
        {"rises under rule", true, 1, 4, 2},
        {"falls under rule", true, 4, 1, 0.5},
    };
    for (const Case& c : cases) {
        EyeResponse r;
        // This call snaps the lift to its starting value and the next one is the measured frame.
        // The adaptation target stays at 0 throughout, so nothing but the lift moves.
        r.follow(0, LiftTarget{c.from, false}, c.nightRule, 0, NightRuleTerms{}, EyeSettings{});
        r.follow(0, LiftTarget{c.to, false}, c.nightRule, 0.1, NightRuleTerms{}, EyeSettings{});
        const double expected = std::log(c.from) + std::log(c.to / c.from) * (1 - std::exp(-0.1 / c.tau));
        EXPECT_NEAR(r.logLift, expected, 1e-12) << c.name;
    }
    EyeResponse r;
    r.follow(0, LiftTarget{3, false}, false, 0, NightRuleTerms{}, EyeSettings{});
    // The target's 1 must be ignored while held is set; otherwise the lift would begin to fall
    // from 3.
    r.follow(0, LiftTarget{1, true}, false, 0.1, NightRuleTerms{}, EyeSettings{});
    EXPECT_DOUBLE_EQ(r.logLift, std::log(3.0));
}

TEST(EyeResponseTests, ExposureLiftIsClampedByWorldAndRule) {
    struct Case {
        std::string name;
        double lift;
        bool liftable;
        bool nightRule;
        double expected;
    };
    // A liftable world limits the lift to 1 to 4 and the night rule limits it to the maximum
    // passed in, here 1e8. With neither, the factor is 1 even though the stored lift is 3.
    const std::vector<Case> cases = {
        {"liftable", 2.5, true, false, 2.5},    {"liftable above 4", 9, true, false, 4},
        {"liftable below 1", 0.5, true, false, 1}, {"night rule", 300, false, true, 300},
        {"neither", 3, false, false, 1},
    };
    for (const Case& c : cases) {
        EyeResponse r;
        r.logLift = std::log(c.lift);
        EXPECT_NEAR(r.exposureLift(c.liftable, c.nightRule, 1e8), c.expected, 1e-9) << c.name;
    }
    EyeResponse r;
    r.logLift = std::log(300.0);
    EXPECT_DOUBLE_EQ(r.exposureLift(false, true, 100), 100);
    // A NaN lift has to be caught explicitly on both paths, since ordinary comparisons with NaN
    // are false and a clamp may let it through.
    r.logLift = NAN;
    EXPECT_EQ(r.exposureLift(true, false, 1e8), 1);
    EXPECT_EQ(r.exposureLift(false, true, 1e8), 1);
}

// Broken luminances, settings or rule terms never make the adaptation or the lift NaN or infinite.
TEST(EyeResponseTests, BadValuesFallBackToTheFloors) {
    // Infinity falls to the same floor as zero, negative and NaN means, so a broken bright reading
    // is not taken for a bright scene.
    for (double Lmean : {0.0, -3.0, double(NAN), double(INFINITY)}) {
        EXPECT_DOUBLE_EQ(atmosphere::adaptationTarget(Lmean, 1), std::log(5e-5)) << Lmean;
    }
    EXPECT_DOUBLE_EQ(atmosphere::adaptationTarget(2, 0.5), 0);

    EyeSettings raw;
    raw.lightTau = 0;
    raw.darkTau = NAN;
    raw.globalWeight = -1;
    raw.darkRate = -2;
    // Time constants are divisors, so 0 and NaN become 0.001 s instead of 0. The weight and the
    // rate may be 0, so negative values stop there.
    const EyeSettings s = raw.usable();
    EXPECT_EQ(s.lightTau, 0.001);
    EXPECT_EQ(s.darkTau, 0.001);
    EXPECT_EQ(s.globalWeight, 0);
    EXPECT_EQ(s.darkRate, 0);

    // Unlike the settings, the rule terms are passed on unrepaired, so follow, nightRuleLift and
    // exposureLift have to cope with them. A fall time of -1 used as it stands would give
    // exp(0.1), a factor above 1 that drives the lift away from its target.
    NightRuleTerms rule;
    rule.fallSeconds = -1;
    rule.riseSeconds = NAN;
    rule.maxLift = -5;
    EyeResponse r;
    r.follow(0, LiftTarget{4, false}, true, 0, rule, s);
    // The targets 1 and 9 lie below and above the starting lift of 4, so that the broken fall and
    // rise times both come into play.
    for (double liftT : {1.0, 9.0}) {
        r.follow(0, LiftTarget{atmosphere::nightRuleLift(1, 1e4, 0, rule), false}, true, 0.1, rule, s);
        r.follow(0, LiftTarget{liftT, false}, true, 0.1, rule, s);
        EXPECT_TRUE(std::isfinite(r.logLift));
        EXPECT_TRUE(std::isfinite(r.logLa));
        EXPECT_GE(r.exposureLift(false, true, rule.maxLift), 1);
    }
}

TEST(EyeResponseTests, NightRuleTermsTakeTheManifestOverTheDefaults) {
    EXPECT_EQ(NightRuleTerms::of(std::nullopt).riseSeconds, 2);
    // Just key and fallSeconds are set, so slope and darkKnee must come from the defaults. Terms
    // are merged one by one, not replaced as a whole.
    data::PlanetManifest::NightRule rule;
    rule.key = 0.1;
    rule.fallSeconds = 1.5;
    const NightRuleTerms t = NightRuleTerms::of(rule);
    EXPECT_EQ(t.key, 0.1);
    EXPECT_EQ(t.fallSeconds, 1.5);
    EXPECT_EQ(t.slope, 0.05);
    EXPECT_EQ(t.darkKnee, 0.003);
}

TEST(EyeResponseTests, OnlyAirlessTerrainWorldsAreLiftable) {
    struct Case {
        std::string name;
        data::PlanetManifest manifest;
        bool expected;
    };
    data::PlanetManifest giant;
    giant.kind = "giant";
    data::PlanetManifest star;
    star.kind = "star";
    data::PlanetManifest mesh;
    mesh.kind = "mesh";
    data::PlanetManifest clouds;
    clouds.clouds = data::PlanetManifest::Clouds{};
    data::PlanetManifest earth;
    earth.earth = data::PlanetManifest::Earth{};
    data::PlanetManifest hazeCurve;
    hazeCurve.haze = data::PlanetManifest::Haze{};
    // The exposure curve is what rules a hazy world out; the same haze without a curve stays
    // liftable.
    hazeCurve.haze->exposureCurve = data::Rows{{0, 1}, {1000, 2}};
    data::PlanetManifest plainHaze;
    plainHaze.haze = data::PlanetManifest::Haze{};
    const std::vector<Case> cases = {
        {"terrain", {}, true},      {"giant", giant, false}, {"star", star, false},
        {"mesh", mesh, true},       {"clouds", clouds, false}, {"earth", earth, false},
        {"haze curve", hazeCurve, false}, {"plain haze", plainHaze, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(atmosphere::liftable(c.manifest, EyeSettings{}), c.expected) << c.name;
    }
    // The setting overrides the manifest: an empty manifest, liftable above, no longer is.
    EyeSettings off;
    off.exposureLiftEnabled = false;
    EXPECT_FALSE(atmosphere::liftable(data::PlanetManifest{}, off));
}
