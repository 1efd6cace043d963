// Where the label probe puts anchors on screen, and which it drops: the horizon, the camera's back and
// the screen's margin, on the CPU alone.

#include "overlay/LabelProbe.hpp"

#include "data/astronomy/CameraMath.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace overlay {
namespace {

constexpr double moonRadius = 1737400;

data::PlanetManifest moon(double minHeight = 0) {
    data::PlanetManifest m;
    m.radius = moonRadius;
    m.minHeight = minHeight;
    return m;
}

render::FrameInput cameraAt(double lonDeg, double latDeg, double altitude, double time = 0) {
    render::FrameInput in;
    in.camera.lonDeg = lonDeg;
    in.camera.latDeg = latDeg;
    in.camera.altitude = altitude;
    in.time = time;
    return in;
}

/// A matrix that puts every point at the same clip position (x, y) with clip w = `w`.
glm::dmat4 fixedClip(double x, double y, double w = 1) {
    glm::dmat4 m(0.0);
    m[3] = glm::dvec4(x, y, 0, w);
    return m;
}

/// The clip x nearest `u` whose u = (x + 1) / 2 lies at or beyond it, on the side away from the
/// screen (`outward` −1 below, +1 above), or just inside it. The margin itself is not always a value
/// the division can reach, so the test takes the reachable neighbours on both sides.
double clipXAt(double u, double outward, bool inside) {
    double x = 2 * u - 1;
    const auto beyond = [&](double t) { return outward < 0 ? (t + 1) / 2 <= u : (t + 1) / 2 >= u; };
    while (!beyond(x)) x = std::nextafter(x, outward * 2);
    while (beyond(std::nextafter(x, -outward * 2))) x = std::nextafter(x, -outward * 2);
    if (inside) x = std::nextafter(x, -outward * 2);
    return x;
}

TEST(LabelProjection, HorizonBackAndMarginDecideWhatIsOnScreen) {
    const auto in = cameraAt(0, 0, 1000);
    const auto m = moon();
    // The camera's horizon angle from 1000 m plus that of an anchor 1 m up.
    const double horizons = std::acos(moonRadius / (moonRadius + 1000)) + std::acos(moonRadius / (moonRadius + 1));
    const double justInside = (horizons + 0.0009) * 180 / std::numbers::pi;
    const double justBeyond = (horizons + 0.0011) * 180 / std::numbers::pi;
    struct Case {
        const char* what;
        double lonDeg;
        glm::dmat4 viewProj;
        bool kept;
    };
    const Case cases[] = {
        {"far side of the body", 180, fixedClip(0, 0), false},
        {"beyond the horizons by less than 0.001 rad", justInside, fixedClip(0, 0), true},
        {"beyond the horizons by more than 0.001 rad", justBeyond, fixedClip(0, 0), false},
        {"behind the camera (w < 0), u and v in range", 0.01, fixedClip(0, 0, -1), false},
        {"in the camera's plane (w = 0)", 0.01, fixedClip(0, 0, 0), false},
        {"u on the lower margin", 0.01, fixedClip(clipXAt(-0.02, -1, false), 0), false},
        {"u just inside the lower margin", 0.01, fixedClip(clipXAt(-0.02, -1, true), 0), true},
        {"u -0.019", 0.01, fixedClip(2 * -0.019 - 1, 0), true},
        {"u on the upper margin", 0.01, fixedClip(clipXAt(1.02, 1, false), 0), false},
        {"u just inside the upper margin", 0.01, fixedClip(clipXAt(1.02, 1, true), 0), true},
        {"v on the lower margin", 0.01, fixedClip(0, -clipXAt(-0.02, -1, false)), false},
        {"v on the upper margin", 0.01, fixedClip(0, -clipXAt(1.02, 1, false)), false},
        {"v 1.019", 0.01, fixedClip(0, 1 - 2 * 1.019), true},
    };
    for (const Case& c : cases) {
        const LabelProbe::Anchor anchor{"a", c.lonDeg, 0, 0, 0, std::nullopt};
        EXPECT_EQ(LabelProbe::project(anchor, in, m, c.viewProj, 1080).has_value(), c.kept) << c.what;
    }
}

TEST(LabelProjection, ACameraInADepressionSeesTheHorizonFromOneMetreAboveTheLowestGround) {
    // With the lowest ground 500 m below the reference radius, a camera at −800 m sees as far as one at
    // −499 m; an anchor just beyond that horizon is dropped, one just inside it is kept.
    const auto m = moon(-500);
    const double lowest = moonRadius - 500;
    const double horizons = std::acos(lowest / (moonRadius - 499)) + std::acos(lowest / (moonRadius - 499));
    for (const double altitude : {-800.0, -499.0}) {
        const auto in = cameraAt(0, 0, altitude);
        const auto at = [&](double angle) {
            return LabelProbe::Anchor{"a", angle * 180 / std::numbers::pi, 0, -500, 0, std::nullopt};
        };
        EXPECT_TRUE(LabelProbe::project(at(horizons + 0.0009), in, m, fixedClip(0, 0), 1080)) << altitude;
        EXPECT_FALSE(LabelProbe::project(at(horizons + 0.0011), in, m, fixedClip(0, 0), 1080)) << altitude;
    }
}

TEST(LabelProjection, PointDistanceAndRecordFollowTheCamera) {
    // A camera 200 m up looking east and a little down; an anchor 0.05 degrees east on the ground.
    auto in = cameraAt(0, 0, 200);
    in.camera.headingDeg = 90;
    in.camera.pitchDeg = -10;
    const auto m = moon();
    const glm::dmat4 viewProj = data::CameraMath::projection(50, 16.0 / 9, 1) * data::CameraMath::viewMatrix(in.camera);
    LabelProbe::Record record;
    const auto p = LabelProbe::project({"a", 0.05, 0, 0, 0, std::nullopt}, in, m, viewProj, 1000, &record);
    ASSERT_TRUE(p);
    const double east = moonRadius * 0.05 * std::numbers::pi / 180;
    EXPECT_NEAR(p->distance, std::hypot(east, 200.0), 2.0);
    EXPECT_NEAR(p->point.x, 0.5, 1e-6);                // straight ahead
    EXPECT_LT(p->point.y, 0.5); // 7.5 degrees down in a view pitched 10 degrees down: above the centre
    EXPECT_GT(p->point.y, 0.4);
    EXPECT_TRUE(std::isnan(p->occlusionMetres));       // nothing measured yet
    EXPECT_NEAR(record.east, east, 1.0);
    EXPECT_NEAR(record.north, 0, 1e-3);
    EXPECT_LT(record.up, -200);                        // the ground curves away below the camera
    EXPECT_FLOAT_EQ(record.distance, float(p->distance));
    EXPECT_FLOAT_EQ(record.pixelAngle, float(2 * std::tan(25 * std::numbers::pi / 180) / 1000));
    EXPECT_FLOAT_EQ(record.testRadius, float(p->distance / 2)); // no radius: half the distance

    LabelProbe::project({"a", 0.05, 0, 0, 0, 40.0}, in, m, viewProj, 0, &record);
    EXPECT_FLOAT_EQ(record.testRadius, 40.0f);
    EXPECT_FLOAT_EQ(record.pixelAngle, float(2 * std::tan(25 * std::numbers::pi / 180))); // height below 1 counts as 1

    // A longitude drift of 0.5 degrees a second moves the anchor 5 degrees east after 10 s.
    const auto far = cameraAt(0, 0, 2e6, 10);
    const glm::dmat4 down = data::CameraMath::projection(60, 1, 1) * data::CameraMath::viewMatrix([&] {
        auto pose = far.camera;
        pose.pitchDeg = -90;
        return pose;
    }());
    const auto drifting = LabelProbe::project({"d", 1, 2, 0, 0.5, std::nullopt}, far, m, down, 1000);
    const auto still = LabelProbe::project({"s", 6, 2, 0, 0, std::nullopt}, far, m, down, 1000);
    ASSERT_TRUE(drifting && still);
    EXPECT_NEAR(drifting->point.x, still->point.x, 1e-12);
    EXPECT_NEAR(drifting->point.y, still->point.y, 1e-12);
}

} // namespace
} // namespace overlay
