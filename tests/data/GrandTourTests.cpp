/*
 * Checks the flight from beyond Pluto to the Sun in two stages: building the path, and playing it
 * over a site's time. StillSystem supplies positions simple enough to work out the expected
 * geometry by hand, and many tests read one shared flight built from it. The playback tests pass
 * that flight through HeldBuild, which keeps the build work until the test runs it. The order
 * matters there: the provider is made, the work runs, and the first camera request after that
 * fixes how long the start pose was held.
 */
#include "data/astronomy/GrandTourBuild.hpp"
#include "data/astronomy/GrandTourPath.hpp"

#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/MoonOrbits.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

using data::GrandTourBuild;
using data::GrandTourPath;

constexpr double tourAU = 1.495978707e11;
// The same time has to go to the builder and to StillSystem, which counts moonTurns from it.
constexpr double tourEpoch = 7.5e8;

/// A still solar system: every planet on the ecliptic at its own longitude, the Moon 384 400 km from
/// the Earth towards `moonSide` (radians from the Sun-Earth line), or a second side once `moonTurns`
/// seconds past the epoch have gone by.
struct StillSystem {
    double moonSide = std::numbers::pi; // sunward of the Earth, away from Mars
    std::optional<std::pair<double, double>> moonTurns; // (after, side)

    // The lambda captures a copy of the whole struct, so it stays valid after a temporary such as
    // StillSystem{} is gone. Changing the struct later has no effect on a function already handed
    // out.
    GrandTourBuild::Locate locate() const {
        return [*this](std::string_view body, double tdb) -> std::optional<glm::dvec3> {
            // Each pair is a distance in AU and a longitude in radians. The transparent
            // std::less<> lets find take the string_view without building a string.
            static const std::map<std::string, std::pair<double, double>, std::less<>> orbits{
                {"mercury", {0.39, 0.3}}, {"venus", {0.72, 1.1}},   {"earth", {1.0, 2.0}},
                {"mars", {1.52, 2.6}},    {"jupiter", {5.2, 4.0}},  {"saturn", {9.5, 5.1}},
                {"uranus", {19.2, 0.5}},  {"neptune", {30.1, 1.7}}, {"pluto", {39.5, 3.0}}};
            if (body == "moon") {
                const glm::dvec3 e = planet(orbits.at("earth"));
                double side = moonSide;
                if (moonTurns && tdb - tourEpoch > moonTurns->first) side = moonTurns->second;
                // r points from the Sun through the Earth and t is r turned a quarter circle
                // towards growing longitude. A side of 0 puts the Moon beyond the Earth, and a
                // side of pi gives e - 3.844e8 * r, between the Earth and the Sun.
                const glm::dvec3 r = glm::normalize(e), t{-r.y, r.x, 0};
                return e + 3.844e8 * (r * std::cos(side) + t * std::sin(side));
            }
            const auto it = orbits.find(body);
            // An unknown name gives no position instead of an exception, which is also how the
            // tests below stand in for a missing body.
            if (it == orbits.end()) return std::nullopt;
            return planet(it->second);
        };
    }
    static glm::dvec3 planet(std::pair<double, double> orbit) {
        // The fixed z of 0.02 scales with the distance, so the Earth sits 0.02 AU above the plane
        // and each vector is about 1.0002 times orbit.first AU long.
        return orbit.first * tourAU * glm::dvec3(std::cos(orbit.second), std::sin(orbit.second), 0.02);
    }
};

/// One flight over the still system, built once for all the tests that only read it.
const GrandTourBuild& stillFlight() {
    static const GrandTourBuild flight(tourEpoch, StillSystem{}.locate());
    return flight;
}

double angleBetween(const glm::dvec3& a, const glm::dvec3& b) {
    // Rounding can push the dot product of two parallel unit vectors just past 1, where acos gives
    // NaN. The clamp turns that into an angle of 0.
    return std::acos(std::clamp(glm::dot(glm::normalize(a), glm::normalize(b)), -1.0, 1.0));
}

TEST(GrandTourBuild, PlacesTheControlPointsAtEachBodysClosestApproach) {
    const GrandTourBuild& f = stillFlight();
    ASSERT_TRUE(f.valid());
    const std::vector<std::string> order{"pluto", "neptune", "uranus", "saturn", "jupiter",
                                         "mars",  "earth",   "moon",   "venus",  "mercury"};
    EXPECT_EQ(f.bodies(), order);
    // Ten bodies plus the start and the end make 12 control points, and these bound 11 segments,
    // one scale for each.
    ASSERT_EQ(f.controlPoints().size(), 12u);
    EXPECT_EQ(f.scales().size(), 11u);
    // Every body but Saturn, the Moon and Pluto spans 30° at closest approach; those two 26°; Saturn's
    // ring 48°; the Sun 29°.
    const std::vector<std::pair<std::string, double>> approaches{
        {"jupiter", 71492000 / std::tan(15 * std::numbers::pi / 180)},
        {"moon", 1737400 / std::tan(13 * std::numbers::pi / 180)},
        {"pluto", 1188300 / std::tan(13 * std::numbers::pi / 180)},
        {"saturn", 136775000 / std::tan(24 * std::numbers::pi / 180)},
        {"sun", 695700000 / std::tan(14.5 * std::numbers::pi / 180)}};
    for (const auto& [body, ca] : approaches) EXPECT_NEAR(f.approaches().at(body), ca, ca * 1e-9) << body;
    for (std::size_t j = 0; j < order.size(); ++j) {
        const glm::dvec3 p = f.positions().at(order[j]);
        // Control point 0 is the start, so the body at index j of the visiting order owns control
        // point j + 1.
        EXPECT_NEAR(glm::length(f.controlPoints()[j + 1] - p), f.approaches().at(order[j]), 1.0) << order[j];
    }
    // The start lies 7 AU out from Pluto, where the start pose is; the end ca(sun) from the Sun on
    // the line to the last body's point.
    const auto start = GrandTourBuild::startPose(tourEpoch, StillSystem{}.locate());
    EXPECT_NEAR(glm::length(f.controlPoints()[0] - start.position), 0, 1.0);
    EXPECT_NEAR(glm::length(start.position - f.positions().at("pluto")), 1.0471850949e12, 1.0);
    const glm::dvec3 end = f.controlPoints()[11];
    EXPECT_NEAR(glm::length(end), f.approaches().at("sun"), 1.0);
    // The Sun is the origin, so an angle of zero between the two position vectors means that the
    // end lies on the ray through the last body's point.
    EXPECT_NEAR(angleBetween(end, f.controlPoints()[10]), 0, 1e-7);
    for (const glm::dvec3& t : f.tangents()) EXPECT_NEAR(glm::length(t), 1, 1e-12);
}

TEST(GrandTourBuild, MeetsTheMoonFirstWhenItLiesOnTheMarsSide) {
    // The Moon towards Mars at the pass time only: the second build decides with the pass positions.
    struct Case {
        const char* name;
        StillSystem system;
        bool moonFirst;
    };
    // Both are angles from the outward Sun-Earth line. Mars is farther out and at a larger
    // longitude than the Earth (2.6 against 2.0), so a small positive side leans the Moon towards
    // it.
    const double marsSide = 0.3, farSide = std::numbers::pi;
    const std::vector<Case> cases{{"far side", {farSide, {}}, false},
                                  {"mars side", {marsSide, {}}, true},
                                  {"mars side by its pass", {farSide, std::pair{1.0, marsSide}}, true}};
    for (const Case& c : cases) {
        // In the third case the Moon stands on the far side for the first second and on the Mars
        // side afterwards. An order chosen from the positions at the epoch alone would put the
        // Earth first and fail.
        const GrandTourBuild f(tourEpoch, c.system.locate());
        ASSERT_TRUE(f.valid()) << c.name;
        const auto& b = f.bodies();
        const std::vector<std::string> inner = c.moonFirst
                                                   ? std::vector<std::string>{"mars", "moon", "earth", "venus"}
                                                   : std::vector<std::string>{"mars", "earth", "moon", "venus"};
        // Entries 5 to 8 are the stretch from Mars to Venus. The five outer bodies before it and
        // Mercury after it do not depend on the Moon.
        EXPECT_EQ(std::vector<std::string>(b.begin() + 5, b.begin() + 9), inner) << c.name;
    }
}

TEST(GrandTourBuild, FliesToTheSunAndHoldsThereForThirtySeconds) {
    const GrandTourBuild& f = stillFlight();
    const auto& us = f.us();
    const auto& times = f.times();
    // More than 900 samples are needed, or the unsigned subtraction us.size() - 900 below would
    // wrap round.
    ASSERT_GT(us.size(), 900u);
    EXPECT_EQ(us.front(), 0);
    EXPECT_TRUE(std::is_sorted(us.begin(), us.end()));
    // adjacent_find looks for a neighbouring pair that fails to rise, so reaching the end proves
    // that the times grow strictly. The path parameter us may repeat, as it does during the hold,
    // and is only checked for not falling.
    EXPECT_TRUE(std::adjacent_find(times.begin(), times.end(), std::greater_equal<>()) == times.end());
    // The parameter counts control points, so 11.0 is the last one. At 30 samples a second, 900
    // samples make up the 30 seconds of rest.
    for (std::size_t k = us.size() - 900; k < us.size(); ++k) ASSERT_EQ(us[k], 11.0) << k;
    EXPECT_DOUBLE_EQ(f.naturalDuration(), times.back());
    // Arrival: less than 1 km of path was left where the flight stopped, well inside the hour.
    const double arrived = times[times.size() - 901];
    EXPECT_LT(arrived, GrandTourBuild::maxNatural);
    // One sample before the arrival the camera may still have the last kilometre to go plus a
    // thirtieth of a second's travel at the final speed.
    EXPECT_LT(glm::length(f.position(arrived - 1.0 / 30) - f.controlPoints()[11]), 1000 + f.speed(11) / 30);
    EXPECT_NEAR(f.naturalDuration() - arrived, 30, 1e-6);
    // A pass time for every body, rising along the visiting order, none for the Sun.
    EXPECT_EQ(f.passTimes().size(), 10u);
    EXPECT_EQ(f.passTimes().count("sun"), 0u);
    for (std::size_t j = 1; j < f.bodies().size(); ++j)
        EXPECT_LT(f.passTimes().at(f.bodies()[j - 1]), f.passTimes().at(f.bodies()[j]));
    // Before the start and after the end the pose is the start's and the end's.
    EXPECT_EQ(f.position(-5), f.controlPoints()[0]);
    EXPECT_NEAR(glm::length(f.position(f.naturalDuration() + 50) - f.controlPoints()[11]), 0, 1e-3);
    EXPECT_EQ(f.forward(-5), f.forward(0));
    EXPECT_EQ(f.forward(f.naturalDuration() + 50), f.forward(f.naturalDuration()));
    // Views are kept ten to the second, with one more for time 0. A flight of 100.05 s would have
    // 1001 of them.
    EXPECT_EQ(f.views().size(), static_cast<std::size_t>(f.naturalDuration() * 10) + 1);
}

TEST(GrandTourBuild, FliesWithoutAJumpOrASwingAndNeverTurnsABodyFasterThanTheLimit) {
    const GrandTourBuild& f = stillFlight();
    const int steps = static_cast<int>(f.naturalDuration() * 10);
    double worstTurn = 0, worstSwing = 0, worstJump = 0;
    glm::dvec3 previous = f.position(0);
    double previousStep = 0;
    for (int k = 1; k <= steps; ++k) {
        const double t = k / 10.0;
        const glm::dvec3 p = f.position(t);
        const double step = glm::length(p - previous);
        // No jump: a step is never many times the one before (speed changes smoothly); the 1 m
        // floor covers the hold at the end.
        if (previousStep > 0) worstJump = std::max(worstJump, step / (previousStep + 1));
        // The step is a tenth of a second, so the limit of 3 degrees checked below equals 30
        // degrees a second.
        worstSwing = std::max(worstSwing, angleBetween(f.forward(t), f.forward(t - 0.1)));
        // How fast the bodies at the segment's ends move across the view, degrees a second.
        for (const std::string& body : f.bodies()) {
            const glm::dvec3 q = f.positions().at(body);
            // This is the change in the direction to the body over one step, turned into degrees a
            // second. A change of 0.02 radians gives 0.02 * 10 * 57.3, about 11.5, which is within
            // the limit of 14.
            worstTurn = std::max(worstTurn, angleBetween(q - p, q - previous) * 10 * 180 / std::numbers::pi);
        }
        previous = p;
        previousStep = step;
    }
    EXPECT_LT(worstJump, 1.5);
    EXPECT_LT(worstSwing * 180 / std::numbers::pi, 3.0);
    EXPECT_LE(worstTurn, 14.0);
}

TEST(GrandTourBuild, OverTheAnalyticEphemerisPassesEveryBodyAndComesToRestByTheSun) {
    const testing_support::TempFolder empty;
    const data::MoonOrbits noMoons;
    // The folder holds no tables and there are no moon orbits, so each position has to come from
    // the ephemeris's own model.
    const data::Ephemeris ephemeris(empty.path(), noMoons);
    const auto locate = [&](std::string_view body, double tdb) -> std::optional<glm::dvec3> {
        if (const auto s = ephemeris.state(body, tdb, 0)) return s->p;
        return std::nullopt;
    };
    const double may2024 = 7.68571269e8;
    const GrandTourBuild f(may2024, locate);
    ASSERT_TRUE(f.valid());
    // The camera comes as close to each body as its closest approach, give or take the curve.
    std::map<std::string, double> closest;
    // The distances are taken to the fixed positions the builder chose, not to where the bodies
    // move during the flight. In the assignment the right side is evaluated first, so count sees
    // whether the entry exists before closest[body] on the left creates it.
    for (double t = 0; t <= f.naturalDuration(); t += 0.1)
        for (const std::string& body : f.bodies())
            closest[body] = std::min(closest.count(body) ? closest[body] : INFINITY,
                                     glm::length(f.position(t) - f.positions().at(body)));
    for (const std::string& body : f.bodies()) {
        // An approach of 100,000 km allows a nearest sample between 90,000 and 130,000 km. The
        // upper bound is wider because the curve and the 0.1 s sampling can both miss the nearest
        // point.
        EXPECT_LT(closest[body], 1.3 * f.approaches().at(body)) << body;
        EXPECT_GT(closest[body], 0.9 * f.approaches().at(body)) << body;
    }
    const glm::dvec3 end = f.position(f.naturalDuration());
    EXPECT_NEAR(glm::length(end), f.approaches().at("sun"), 1000 + 1e-9 * glm::length(end));
    // From the end point the Sun lies along -end, since it is the origin. The limit of 0.05
    // radians is just under 3 degrees.
    EXPECT_LT(angleBetween(f.forward(f.naturalDuration()), -end), 0.05) << "looking at the Sun";
    EXPECT_LT(f.naturalDuration(), GrandTourBuild::maxNatural);
}

TEST(GrandTourBuild, StartPoseFallsBackToThirtyAUWithoutPluto) {
    const auto noPluto = [](std::string_view, double) -> std::optional<glm::dvec3> { return std::nullopt; };
    const auto pose = GrandTourBuild::startPose(tourEpoch, noPluto);
    // 30 times the AU above, on the x axis: the place the start pose must assume for Pluto when
    // the lookup gives nothing.
    const glm::dvec3 pluto{4487936121000, 0, 0};
    EXPECT_NEAR(glm::length(pose.position - pluto), 1.0471850949e12, 1.0);
    EXPECT_NEAR(angleBetween(pose.forward, pluto - pose.position), 0, 1e-12);
    EXPECT_NEAR(glm::dot(pose.up, pose.forward), 0, 1e-12);
    EXPECT_EQ(pose.fovY, 55);
}

TEST(GrandTourBuild, InterpolatesAndKeepsSlopesMonotone) {
    const std::vector<double> xs{0, 1, 2, 4}, ys{0, 10, 10, 30};
    struct Case {
        double x, y;
    };
    // Outside the range the value stays at the nearest end, so -1 gives 0 and 9 gives 30. Inside
    // it is linear: 3 is half way from 2 to 4, so the result is 10 + 0.5 * 20 = 20.
    for (const Case c : {Case{-1, 0}, Case{0.5, 5}, Case{1.5, 10}, Case{3, 20}, Case{9, 30}})
        EXPECT_DOUBLE_EQ(GrandTourBuild::interp(c.x, xs, ys), c.y) << c.x;
    EXPECT_EQ(GrandTourBuild::interp(1, {}, {}), 0);
    // A flat stretch gets zero slopes at its ends; the ends take the end secants.
    const std::vector<double> m = GrandTourBuild::pchipSlopes(xs, ys);
    // The secants are 10, 0 and 10. Both inner points touch the flat one, so their slope must be
    // 0, or the curve would overshoot between them.
    EXPECT_EQ(m, (std::vector<double>{10, 0, 0, 10}));
    const std::vector<double> rising = GrandTourBuild::pchipSlopes({0, 1, 3}, {0, 1, 5});
    // The steps are 1 and 2 long with secants 1 and 2. The weights are 2 * 2 + 1 = 5 and 2 + 2 * 1
    // = 4, and the weighted harmonic mean is 9 / 7, about 1.286.
    EXPECT_NEAR(rising[1], (5.0 + 4.0) / (5.0 / 1.0 + 4.0 / 2.0), 1e-12); // w1 = 5, w2 = 4
    EXPECT_TRUE(GrandTourBuild::pchipSlopes({}, {}).empty());
    EXPECT_EQ(GrandTourBuild::pchipSlopes({1}, {2}), std::vector<double>{0.0});
}

TEST(GrandTourBuild, RefusesBodiesAtPositionsThatAreNotNumbers) {
    // Only Jupiter's position is broken here. One such body has to make the whole flight invalid,
    // although the others are finite.
    const auto broken = [](std::string_view body, double) -> std::optional<glm::dvec3> {
        if (body == "jupiter") return glm::dvec3(NAN, 0, 0);
        return glm::dvec3(tourAU * 3, 0, 0);
    };
    const GrandTourBuild f(tourEpoch, broken);
    EXPECT_FALSE(f.valid());
    // An infinite position for Pluto must not spread into the start pose, which is shown even when
    // there is no flight.
    const auto pose = GrandTourBuild::startPose(tourEpoch, [](std::string_view, double) -> std::optional<glm::dvec3> {
        return glm::dvec3(INFINITY, 0, 0);
    });
    EXPECT_TRUE(std::isfinite(glm::length(pose.position)));
}

/// A provider whose build is handed over when the test says so.
struct HeldBuild {
    // Filled while make runs in the constructor, so a test can call it at once or ask for camera
    // poses first. The start function captures this, so the object must stay where it was built
    // until make has returned.
    std::function<void()> work;
    std::shared_ptr<GrandTourPath> path;
    HeldBuild(std::optional<double> duration, std::shared_ptr<const GrandTourBuild> build) {
        GrandTourPath::Options options;
        options.builder = [build](double) { return build; };
        options.start = [this](std::function<void()> w) { work = std::move(w); };
        options.locate = StillSystem{}.locate();
        path = GrandTourPath::make(tourEpoch, duration, options);
    }
};

std::shared_ptr<const GrandTourBuild> sharedStillFlight() {
    // The aliasing constructor with an empty owner gives a pointer that never deletes its target.
    // That is needed because the flight is a static object, which outlives each test.
    return {std::shared_ptr<const GrandTourBuild>{}, &stillFlight()};
}

void expectPose(const data::SpaceScene::Camera& a, const data::SpaceScene::Camera& b, const std::string& what) {
    // The tolerance grows with the distance from the Sun, because doubles are coarser there. At
    // 5e12 m it is 1e-3 * (1 + 5), or 6 mm.
    EXPECT_NEAR(glm::length(a.position - b.position), 0, 1e-3 * (1 + glm::length(b.position) * 1e-12)) << what;
    EXPECT_NEAR(glm::length(a.forward - b.forward), 0, 1e-9) << what;
}

TEST(GrandTourPath, HoldsTheStartUntilTheBuildThenFliesToTheSitesEnd) {
    const GrandTourBuild& f = stillFlight();
    const double n = f.naturalDuration();
    HeldBuild held(100.0, sharedStillFlight());
    const auto start = held.path->start();
    expectPose(held.path->camera(1.0, 0), start, "while building");
    EXPECT_FALSE(held.path->isReady());
    held.work();
    EXPECT_FALSE(held.path->isReady()) << "ready only once the hold is fixed";
    // The first request after the build fixes the hold at 3.2 s and still shows the first pose of
    // the flight. Until then isReady stays false, because the mapping from site time to flight
    // time is not yet known.
    expectPose(held.path->camera(3.2, 0), f.pose(0), "the hand-over");
    EXPECT_EQ(held.path->holdUntil(), 3.2);
    EXPECT_TRUE(held.path->isReady());
    // 100 - 3.2 leaves 96.8 s for the whole flight, so 48.4 s after the hold the camera is half
    // way along.
    expectPose(held.path->camera(3.2 + 48.4, 0), f.pose(n / 2), "half way");
    expectPose(held.path->camera(100, 0), f.pose(n), "the site's end");
    expectPose(held.path->camera(500, 0), f.pose(n), "past the end");
    // The flight's first point is the start pose: the hand-over shows no jump.
    EXPECT_LT(glm::length(f.pose(0).position - start.position), 1.0);
}

TEST(GrandTourPath, MapsSiteTimeOntoTheFlight) {
    const double n = stillFlight().naturalDuration();
    struct Case {
        const char* name;
        std::optional<double> duration;
        // firstAsk is the first request after the build and ask is the one compared. hold and
        // natural are the expected end of the hold and the expected time within the flight.
        double firstAsk, ask, hold, natural;
    };
    // With a duration the flight is fitted into the time after the hold, but never into less than
    // a second. For a duration of 5.5 and a hold until 5 only half a second is left, so the flight
    // takes one second and the request at 5.25 lands at 0.25 * n. Without a duration one second of
    // site time is one second of flight: 12 - 2 = 10.
    const std::vector<Case> cases{
        {"hand-over after 8 s holds nothing", 200.0, 9, 9, 0, 9 * n / 200},
        {"a first request at 0 holds nothing", 200.0, 0, 50, 0, 50 * n / 200},
        {"no duration plays at natural pace", std::nullopt, 2, 12, 2, 10},
        {"no duration clamps at the end", std::nullopt, 2, 2 + n + 40, 2, n},
        {"one second left squeezes the flight", 5.5, 5, 5.25, 5, 0.25 * n},
        {"no time left squeezes into a second", 4.0, 5, 5.5, 5, 0.5 * n},
    };
    for (const Case& c : cases) {
        // Each case needs its own provider, because the hold is fixed once and later requests do
        // not move it.
        HeldBuild held(c.duration, sharedStillFlight());
        held.work();
        // The pose is ignored; the call is made because it fixes the hold.
        held.path->camera(c.firstAsk, 0);
        EXPECT_EQ(held.path->holdUntil(), c.hold) << c.name;
        expectPose(held.path->camera(c.ask, 0), stillFlight().pose(c.natural), c.name);
    }
}

TEST(GrandTourPath, IgnoresSenselessDurationsAndHoldsTheStartWithoutAFlight) {
    const double n = stillFlight().naturalDuration();
    // Each of these durations must be treated as if none were given. The hold ends at 1, so the
    // request at 1 + n/2 has to show the middle of the flight at its natural pace.
    for (const double duration : {0.0, -30.0, 1e12, static_cast<double>(NAN)}) {
        // A new capture for each duration, made before the provider, also catches a line logged
        // during make. The count of one shows that later camera requests do not repeat it.
        testing_support::LogCapture log;
        HeldBuild held(duration, sharedStillFlight());
        held.work();
        held.path->camera(1, 0);
        expectPose(held.path->camera(1 + n / 2, 0), stillFlight().pose(n / 2), "natural pace");
        EXPECT_EQ(log.count("site duration"), 1u) << duration;
    }
    testing_support::LogCapture log;
    // Each position is NaN, so the build exists but holds no flight, which is a different case
    // from a build that has not arrived.
    const auto broken = std::make_shared<const GrandTourBuild>(tourEpoch, [](std::string_view, double) {
        return std::optional<glm::dvec3>(glm::dvec3(NAN));
    });
    HeldBuild held(60.0, broken);
    held.work();
    EXPECT_TRUE(held.path->isReady()) << "labels may plan: the camera is final";
    for (const double t : {0.0, 5.0, 30.0}) expectPose(held.path->camera(t, 0), held.path->start(), "start pose");
    EXPECT_EQ(log.count("gave no flight"), 1u);
}

TEST(GrandTourPath, DropsABuildThatFinishesAfterTheSiteIsGone) {
    std::function<void()> work;
    GrandTourPath::Options options;
    options.builder = [](double) { return sharedStillFlight(); };
    options.start = [&work](std::function<void()> w) { work = std::move(w); };
    options.locate = StillSystem{}.locate();
    // make returns a shared pointer that dies at the end of this statement. The stored work
    // outlives it, and the expired weak pointer shows that the work does not keep the provider
    // alive.
    std::weak_ptr<GrandTourPath> weak = GrandTourPath::make(tourEpoch, 60.0, options);
    EXPECT_TRUE(weak.expired());
    work(); // must not touch the released provider
}

} // namespace
