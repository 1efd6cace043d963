/*
 * Checks how a camera path turns a list of timed keyframes into one pose for a requested time.
 * Keyframes come from key(), gain forward and up vectors through framed() where a test needs them,
 * and go to the constructor, after which pose() is asked for single moments. Where the stored
 * values matter, the tests read samples(), which holds unwrapped angles, or nothing when the
 * keyframes were refused. The paths share no state, so the expected numbers follow by hand from
 * each test's own keyframes.
 */
#include "data/astronomy/PathInterpolator.hpp"

#include "support/LogCapture.hpp"
#include "support/UnusualFiles.hpp"

#include <glm/geometric.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace data;

namespace {

// Roll, field of view and frame vectors are left as Tour::Keyframe starts them.
// TwoKeyframesFollowTheChord relies on this: the path reads an unset roll as 0 and an unset field
// of view as 50 degrees.
Tour::Keyframe key(double t, double lon, double lat, double alt, double heading, double pitch) {
    Tour::Keyframe k;
    k.t = t;
    k.lon = lon;
    k.lat = lat;
    k.alt = alt;
    k.heading = heading;
    k.pitch = pitch;
    return k;
}

// Takes the keyframe by value, so the argument stays as it was. The vector lengths are not checked
// here, which lets a test pass a forward vector of two numbers on purpose.
Tour::Keyframe framed(Tour::Keyframe k, std::vector<double> f, std::vector<double> u) {
    k.f = std::move(f);
    k.u = std::move(u);
    return k;
}

} // namespace

TEST(PathInterpolator, DefaultPoseWithoutKeyframes) {
    const PathInterpolator path({});
    const CameraPose pose = path.pose(3);
    EXPECT_EQ(pose.lonDeg, 0);
    EXPECT_EQ(pose.latDeg, 0);
    EXPECT_EQ(pose.altitude, 400000);
    EXPECT_EQ(pose.headingDeg, 0);
    EXPECT_EQ(pose.pitchDeg, -20);
    EXPECT_EQ(pose.rollDeg, 0);
    EXPECT_EQ(pose.fovYDeg, 50);
    EXPECT_FALSE(pose.bodyFrame);
}

TEST(PathInterpolator, TwoKeyframesFollowTheChord) {
    // From 179 to -179 the short way is 2 degrees east, so the second longitude counts as 181;
    // halfway is 180, reported as -180. The heading likewise runs from 350 to 370 instead of back
    // through 180.
    Tour::Keyframe a = key(10, 179, 10, 1000, 350, -10), b = key(20, -179, 20, 3000, 10, -30);
    a.roll = 4;
    b.fov = 30;
    const PathInterpolator path({a, b});

    // Wrapped across the antimeridian and through north; both tangents equal the chord.
    const CameraPose middle = path.pose(15);
    EXPECT_DOUBLE_EQ(middle.lonDeg, -180);
    EXPECT_DOUBLE_EQ(middle.headingDeg, 360);
    EXPECT_DOUBLE_EQ(middle.latDeg, 15);
    EXPECT_DOUBLE_EQ(middle.altitude, 2000);
    EXPECT_DOUBLE_EQ(middle.pitchDeg, -20);
    EXPECT_DOUBLE_EQ(middle.rollDeg, 2);
    EXPECT_DOUBLE_EQ(middle.fovYDeg, 40);
    // A quarter of the interval has passed: 1000 + 0.25 * 2000 = 1500 m, and 179 + 0.25 * 2 =
    // 179.5 degrees. An eased curve would fail here while still passing at the midpoint.
    const CameraPose quarter = path.pose(12.5);
    EXPECT_DOUBLE_EQ(quarter.altitude, 1500);
    EXPECT_DOUBLE_EQ(quarter.lonDeg, 179.5);

    // Before the first and after the last keyframe the pose holds still, longitude re-wrapped.
    for (double t : {-5.0, 10.0}) {
        const CameraPose before = path.pose(t);
        EXPECT_DOUBLE_EQ(before.lonDeg, 179);
        EXPECT_DOUBLE_EQ(before.headingDeg, 350);
        EXPECT_DOUBLE_EQ(before.rollDeg, 4);
        EXPECT_DOUBLE_EQ(before.fovYDeg, 50);
    }
    for (double t : {20.0, 99.0}) {
        const CameraPose after = path.pose(t);
        EXPECT_DOUBLE_EQ(after.lonDeg, -179);
        EXPECT_DOUBLE_EQ(after.headingDeg, 370); // unwrapped, left outside [0, 360)
        EXPECT_DOUBLE_EQ(after.rollDeg, 0);
        EXPECT_DOUBLE_EQ(after.fovYDeg, 30);
    }
}

TEST(PathInterpolator, InnerKeyframesAreSmooth) {
    // Uneven intervals and a turn in altitude: the curve passes every keyframe, and the rate of change
    // is continuous through the inner ones, equal to the mean of the neighbouring chord slopes there.
    const std::vector<Tour::Keyframe> keys = {key(0, 0, 0, 0, 0, 0), key(10, 1, 0, 1000, 0, 0),
                                              key(40, 2, 0, 1600, 0, 0), key(45, 3, 0, 100, 0, 0)};
    const PathInterpolator path(keys);
    for (const auto& k : keys) EXPECT_NEAR(path.pose(k.t).altitude, k.alt, 1e-9);

    // Central difference over 2 * dt. At the path's ends it must be called one dt inside, because
    // a sample beyond the end repeats the end pose and would halve the measured slope.
    auto slope = [&](double t, double dt) { return (path.pose(t + dt).altitude - path.pose(t - dt).altitude) / (2 * dt); };
    const double eps = 1e-4;
    struct Inner {
        double t, expected;
    };
    // The chord slopes are 1000 / 10 = 100, 600 / 30 = 20 and -1500 / 5 = -300 m/s, which makes
    // the expected tangents 60 and -140.
    const Inner inner[] = {{10, 0.5 * (100.0 + 20.0)}, {40, 0.5 * (20.0 - 300.0)}};
    for (const Inner& k : inner) {
        SCOPED_TRACE(k.t);
        // Each side is measured separately, since a central difference averages the two sides and
        // could hide a kink.
        const double left = (path.pose(k.t).altitude - path.pose(k.t - eps).altitude) / eps;
        const double right = (path.pose(k.t + eps).altitude - path.pose(k.t).altitude) / eps;
        EXPECT_NEAR(left, k.expected, 0.05);
        EXPECT_NEAR(right, k.expected, 0.05);
        EXPECT_NEAR(slope(k.t, eps), k.expected, 0.05);
    }
    // At the ends the tangent is the chord of the end interval.
    EXPECT_NEAR(slope(eps, eps), 100, 0.05);
    EXPECT_NEAR(slope(45 - eps, eps), -300, 0.5);
}

TEST(PathInterpolator, CoincidentKeyframeTimes) {
    const PathInterpolator path({key(0, 0, 0, 0, 0, 0), key(10, 0, 0, 100, 0, 0), key(10, 0, 0, 500, 0, 0),
                                 key(20, 0, 0, 600, 0, 0)});
    // The zero-length interval is never selected: at t = 10 the third keyframe starts its interval.
    EXPECT_DOUBLE_EQ(path.pose(10).altitude, 500);
    // The chord between the two keyframes at t = 10 is 400 m in 0 s. Dividing by that length would
    // put infinity or NaN into the tangents shared with both neighbouring intervals, so the times
    // lie on both sides, some very close.
    for (double t : {5.0, 9.999, 10.001, 15.0}) {
        SCOPED_TRACE(t);
        const CameraPose pose = path.pose(t);
        EXPECT_TRUE(std::isfinite(pose.altitude));
        EXPECT_LT(std::abs(pose.altitude), 1e12);
    }
}

TEST(PathInterpolator, BodyFrames) {
    const std::vector<double> north{0, 0, 1}, east{0, 1, 0}, up{1, 0, 0};
    // At longitude 0, latitude 0: body x is up, y east, z north.
    const PathInterpolator path({framed(key(0, 0, 0, 10, 0, 0), north, up), framed(key(10, 0, 0, 10, 0, 0), east, up)});
    ASSERT_TRUE(path.hasFrames());
    // Halfway between north and east the blended forward vector is (0, 0.5, 0.5), shorter than 1,
    // so it has to be normalized again.
    const CameraPose middle = path.pose(5);
    ASSERT_TRUE(middle.bodyFrame);
    const glm::dvec3 expected = glm::normalize(glm::dvec3(0, 1, 1));
    EXPECT_NEAR(glm::length(middle.bodyFrame->forward - expected), 0, 1e-12);
    EXPECT_NEAR(glm::length(middle.bodyFrame->up - glm::dvec3(1, 0, 0)), 0, 1e-12);
    // The frame gives the basis: looking north-east, level.
    const auto basis = middle.basisENU();
    // The components here are ordered east, north, up, so the body vector (0, 1, 1) becomes (1, 1,
    // 0) before scaling.
    EXPECT_NEAR(glm::length(basis.forward - glm::normalize(glm::dvec3(1, 1, 0))), 0, 1e-12);

    // Forward and up parallel at some time: that pose has no frame.
    const PathInterpolator parallel({framed(key(0, 0, 0, 10, 0, 0), north, up), framed(key(10, 0, 0, 10, 0, 0), up, up)});
    // Parallel vectors leave the sideways axis undefined. Only that moment loses its frame: the
    // same path still has one at t = 0.
    EXPECT_FALSE(parallel.pose(10).bodyFrame);
    EXPECT_TRUE(parallel.pose(0).bodyFrame);

    // One keyframe without a frame, or with a short vector, turns frames off for the whole path.
    const PathInterpolator partial({framed(key(0, 0, 0, 10, 0, 0), north, up), key(10, 0, 0, 10, 0, 0)});
    const PathInterpolator shortVector(
        {framed(key(0, 0, 0, 10, 0, 0), north, up), framed(key(10, 0, 0, 10, 0, 0), {0, 1}, up)});
    for (const PathInterpolator* p : {&partial, &shortVector}) {
        EXPECT_FALSE(p->hasFrames());
        for (double t : {0.0, 5.0, 10.0}) EXPECT_FALSE(p->pose(t).bodyFrame);
    }
}

TEST(PathInterpolator, FarOffAnglesUnwrapInConstantTime) {
    // Removing one turn per loop step would take 2.5e9 steps in the last case.
    testing_support::HangGuard guard;
    // Whole turns added to a longitude or heading change nothing, however many.
    for (const double turns : {0.0, 1.0, -3.0, 1e6, -2.5e9}) {
        SCOPED_TRACE(turns);
        const PathInterpolator path({key(0, 170, 0, 1000, 350, 0), key(10, -170 + 360 * turns, 0, 1000, 10 + 360 * turns, 0)});
        // Index 0 is the longitude and index 3 the heading, both unwrapped to the turn nearest the
        // previous keyframe. The tolerance is wide because doubles near 9e11 degrees are about
        // 1e-4 apart.
        EXPECT_NEAR(path.samples()[1].v[0], 190, 1e-3);
        EXPECT_NEAR(path.samples()[1].v[3], 370, 1e-3);
        EXPECT_NEAR(std::remainder(path.pose(5).lonDeg - 180, 360), 0, 1e-3);
    }
}

TEST(PathInterpolator, KeyframesOutOfRangeLeaveTheDefaultPoseWithOneLogLine) {
    testing_support::HangGuard guard;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        const char* what;
        std::function<void(Tour::Keyframe&)> change;
    };
    const Case cases[] = {
        {"huge longitude", [](Tour::Keyframe& k) { k.lon = 1e39; }},
        {"huge heading", [](Tour::Keyframe& k) { k.heading = -1e300; }},
        {"infinite latitude", [&](Tour::Keyframe& k) { k.lat = inf; }},
        {"altitude not a number", [&](Tour::Keyframe& k) { k.alt = nan; }},
        {"huge time", [](Tour::Keyframe& k) { k.t = 1e308; }},
        {"pitch not a number", [&](Tour::Keyframe& k) { k.pitch = nan; }},
        {"infinite roll", [&](Tour::Keyframe& k) { k.roll = -inf; }},
        {"zero field of view", [](Tour::Keyframe& k) { k.fov = 0; }},
        {"straight field of view", [](Tour::Keyframe& k) { k.fov = 180; }},
        {"frame not a number", [&](Tour::Keyframe& k) { k = framed(k, {nan, 0, 1}, {0, 1, 0}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Tour::Keyframe> keys = {key(0, 10, 5, 2000, 0, -10), key(5, 20, 6, 3000, 20, -15),
                                            key(9, 30, 7, 2500, 40, -20)};
        // Only the middle keyframe is spoilt, yet the whole path is refused. The log counts
        // keyframes from 0, hence "keyframe 1".
        c.change(keys[1]);
        // Created anew for each case and before the path, because the line is logged during
        // construction.
        testing_support::LogCapture log;
        const PathInterpolator path(keys);
        EXPECT_TRUE(path.samples().empty());
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Nimbrel: camera path ignored: keyframe 1 holds a value out of range"});
        for (const double t : {0.0, 4.0, 20.0}) {
            const CameraPose pose = path.pose(t);
            EXPECT_EQ(pose.altitude, 400000);
            for (const double v : {pose.lonDeg, pose.latDeg, pose.altitude, pose.headingDeg, pose.pitchDeg, pose.rollDeg, pose.fovYDeg})
                EXPECT_TRUE(std::isfinite(v));
        }
    }
}
