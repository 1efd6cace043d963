/*
 * Checks the camera's geometry from the local east, north, up axes through the pose's own basis to
 * the view and projection matrices. Poses are built at one fixed place, and their bases are
 * expressed in local axes, while the view matrix is probed with body-fixed directions. The last
 * tests cover a projection with no far plane and input that would otherwise give infinite or
 * flipped matrices.
 */
#include "data/astronomy/CameraMath.hpp"
#include "support/VectorExpectations.hpp"

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace data;

namespace {

using testing_support::expectNear;

// The place is fixed at longitude 30, latitude -20, away from the equator and the poles, so a
// mix-up of local and body-fixed axes would show in the results.
CameraPose pose(double heading, double pitch, double roll) {
    CameraPose p;
    p.lonDeg = 30;
    p.latDeg = -20;
    p.headingDeg = heading;
    p.pitchDeg = pitch;
    p.rollDeg = roll;
    return p;
}

} // namespace

TEST(CameraMath, EnuBasis) {
    // At longitude 0 and latitude 0, up is the body's x axis, east its y axis and north its z
    // axis.
    const auto origin = CameraMath::enuBasis(0, 0);
    expectNear(origin.east, {0, 1, 0});
    expectNear(origin.north, {0, 0, 1});
    expectNear(origin.up, {1, 0, 0});

    const double lon = 40, lambda = lon * M_PI / 180;
    // Every horizontal direction at the pole points south, so the longitude has to settle the
    // axes: at 40 degrees north becomes about (-0.766, -0.643, 0).
    const auto pole = CameraMath::enuBasis(lon, 90);
    expectNear(pole.up, {0, 0, 1});
    expectNear(pole.north, {-std::cos(lambda), -std::sin(lambda), 0});

    // Right-handed and orthonormal anywhere.
    const auto b = CameraMath::enuBasis(-123, 37);
    expectNear(glm::cross(b.east, b.north), b.up);
    EXPECT_NEAR(glm::length(b.north), 1, 1e-12);
}

TEST(CameraMath, HeadingPitchRollBasis) {
    struct Case {
        const char* label;
        double heading, pitch, roll;
        glm::dvec3 right, up, forward;
    };
    // Looking straight up or down, forward no longer shows the heading, so right and up must carry
    // it: at 30 degrees right is (0.866, -0.5, 0) in both cases.
    const double h = 30 * M_PI / 180;
    const Case cases[] = {
        {"level north", 0, 0, 0, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {"east", 90, 0, 0, {0, -1, 0}, {0, 0, 1}, {1, 0, 0}},
        {"straight up", 30, 90, 0, {std::cos(h), -std::sin(h), 0}, {-std::sin(h), -std::cos(h), 0}, {0, 0, 1}},
        {"straight down", 30, -90, 0, {std::cos(h), -std::sin(h), 0}, {std::sin(h), std::cos(h), 0}, {0, 0, -1}},
        {"rolled", 0, 0, 90, {0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},
    };
    // Expected vectors are east, north, up components. Heading turns clockwise from north, so 90
    // faces east, and a roll of 90 lifts the right-hand side until right points up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto b = pose(c.heading, c.pitch, c.roll).basisENU();
        expectNear(b.right, c.right);
        expectNear(b.up, c.up);
        expectNear(b.forward, c.forward);
    }
}

TEST(CameraMath, BodyFrameBasis) {
    CameraPose p = pose(123, -45, 17);
    const auto enu = CameraMath::enuBasis(p.lonDeg, p.latDeg);

    // Forward north and up vertical, given in body-fixed coordinates and not unit length: the level
    // basis, with the pose's own heading, pitch and roll ignored.
    p.bodyFrame = CameraPose::BodyFrame{3.0 * enu.north, 0.5 * enu.up + 0.2 * enu.north};
    // The given up leans 0.2 towards forward. Only its part perpendicular to forward may remain,
    // which normalises to exactly vertical.
    auto b = p.basisENU();
    expectNear(b.right, {1, 0, 0});
    expectNear(b.up, {0, 0, 1});
    expectNear(b.forward, {0, 1, 0});

    // Unusable frames fall back to heading, pitch and roll.
    const auto expected = pose(123, -45, 17).basisENU();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In turn: an up parallel to forward, which leaves no perpendicular part; a forward without
    // direction; and an up containing NaN.
    const CameraPose::BodyFrame unusable[] = {
        {enu.east, 2.0 * enu.east}, {glm::dvec3(0.0), enu.up}, {enu.east, glm::dvec3(nan, 0, 0)}};
    for (const auto& frame : unusable) {
        p.bodyFrame = frame;
        b = p.basisENU();
        expectNear(b.right, expected.right);
        expectNear(b.up, expected.up);
        expectNear(b.forward, expected.forward);
    }
}

TEST(CameraMath, ViewMatrixLooksAlongMinusZ) {
    const CameraPose p = pose(90, 0, 0);
    const glm::dmat4 view = CameraMath::viewMatrix(p);
    // East is ahead: it maps to -z; up to +y; north (to the left) to -x.
    auto apply = [&](glm::dvec3 v) { return glm::dvec3(view * glm::dvec4(v, 0.0)); };
    // The helper passes w = 0, so these are directions and a translation could not affect them;
    // the point with w = 1 below tests that separately.
    expectNear(apply({1, 0, 0}), {0, 0, -1});
    expectNear(apply({0, 0, 1}), {0, 1, 0});
    expectNear(apply({0, 1, 0}), {-1, 0, 0});
    // No translation.
    expectNear(glm::dvec3(view * glm::dvec4(0, 0, 0, 1)), {0, 0, 0});
    EXPECT_EQ(view[3][3], 1);
}

TEST(CameraMath, InfiniteReversedDepthProjection) {
    // The arguments are a vertical field of 90 degrees, an aspect of 2 and a near distance of 1.
    const glm::dmat4 m = CameraMath::projection(90, 2, 1);
    auto depth = [&](double distance) {
        const glm::dvec4 clip = m * glm::dvec4(0, 0, -distance, 1);
        return clip.z / clip.w;
    };
    // Depth is near / distance: 1 at the near plane, 0.01 at 100, and still above 0 at 1e12, since
    // nothing is cut off far away.
    EXPECT_NEAR(depth(1), 1, 1e-15);
    EXPECT_NEAR(depth(100), 0.01, 1e-15);
    EXPECT_GT(depth(1e12), 0);
    EXPECT_LT(depth(1e12), 1e-11);

    // 45 degrees up from the axis is the top edge at a 90-degree field; the aspect widens x.
    const glm::dvec4 top = m * glm::dvec4(0, 5, -5, 1);
    EXPECT_NEAR(top.y / top.w, 1, 1e-12);
    // At distance 5 the half height is 5 and the aspect of 2 makes the half width 10, so this
    // point lies on the right edge.
    const glm::dvec4 side = m * glm::dvec4(10, 0, -5, 1);
    EXPECT_NEAR(side.x / side.w, 1, 1e-12);

    const glm::mat4 narrowed = f4(m);
    // Indices are column, then row: [3][2] holds the near distance and [2][3] copies the distance
    // ahead into w for the division.
    EXPECT_EQ(narrowed[3][2], 1.0f);
    EXPECT_EQ(narrowed[2][3], -1.0f);
}

TEST(CameraMath, DegenerateProjectionsStayFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Each row is field, aspect and near distance, with one of them unusable: five fields, three
    // aspects, then two near distances.
    const double args[][3] = {{0, 1, 1},   {-10, 1, 1}, {180, 1, 1}, {270, 1, 1}, {nan, 1, 1},
                              {60, 0, 1},  {60, -2, 1}, {60, inf, 1}, {60, 1, nan}, {60, 1, -1}};
    for (const auto& a : args) {
        SCOPED_TRACE(testing::Message() << a[0] << " " << a[1] << " " << a[2]);
        const glm::dmat4 m = CameraMath::projection(a[0], a[1], a[2]);
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) EXPECT_TRUE(std::isfinite(m[c][r]));
        // This element is the cotangent of half the field. Unclamped, 270 degrees would give 1 /
        // tan 135 = -1 and turn the image upside down.
        EXPECT_GT(m[1][1], 0); // never flipped
    }
    // Fields outside the limits give exactly the matrix of the nearer limit.
    EXPECT_EQ(CameraMath::projection(0, 1, 1), CameraMath::projection(CameraMath::minFovYDeg, 1, 1));
    EXPECT_EQ(CameraMath::projection(200, 1, 1), CameraMath::projection(CameraMath::maxFovYDeg, 1, 1));
}
