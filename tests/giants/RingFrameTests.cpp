// What the rings give a frame: whether they are drawn close up, the near plane, exposure and disc
// gain, and the ring uniforms of a pre-pass with their size classes, samples and particle pass.

#include "giants/RingFrame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace giants {
namespace {

// Checks on the CPU how nearby rings shape a frame. Cameras are placed by distance from the axis
// and height over a sphere of radius R, so ring heights can be read off directly. ringGeometry
// feeds the ownership gate, while composeRingPrepass turns assets, frame and settings into
// uniforms and decides whether the particle pass runs. The spacing and reach of each size class
// return there as cell windows. A flight is passed by pointer, and null means there is none.
constexpr double R = 6e7;

RingsConfig config() { return platform::json::decode<RingsConfig>(R"({"innerRadius": 7e7, "outerRadius": 1.4e8, "profile": "p"})"); }

/// A camera over longitude 0 whose distance from the axis is `rho` and height above the equator `h`.
data::CameraPose cameraAt(double rho, double h) {
    // This inverts the position for a sphere: rho 1e8 and h 0 give latitude 0 and altitude 1e8 -
    // 6e7 = 4e7. It would not hold on a flattened body, so the gate test passes a flattening of 0.
    data::CameraPose c;
    c.latDeg = std::atan2(h, rho) * 180 / std::numbers::pi;
    c.altitude = std::hypot(rho, h) - R;
    c.fovYDeg = 60;
    return c;
}

TEST(RingGate, OwnedInAFlightOrNearTheSheet) {
    const RingsConfig c = config();
    struct Case {
        double rho, h;
        bool owned;
    };
    // The values sit close to the limits: 1000 km above or below the sheet, and 2000 km beyond
    // either edge.
    const Case cases[] = {
        {1e8, 999.99e3, true}, {1e8, 1000.01e3, false}, {1e8, -999e3, true},
        {1.4e8 + 2001e3, 0, false}, {1.4e8 + 1999e3, 0, true}, {7e7 - 1999e3, 10, true}, {7e7 - 2001e3, 10, false},
    };
    for (const Case& k : cases) {
        const RingGeometry g = ringGeometry(cameraAt(k.rho, k.h), R, 0, c);
        EXPECT_EQ(ringsOwned(false, g, c), k.owned) << k.rho << " " << k.h;
        // In a flight the distance does not matter, so the cases outside the limits are owned as
        // well.
        EXPECT_TRUE(ringsOwned(true, g, c));
    }
    // A tilted pole: the height is measured along it.
    RingsConfig tilted = c;
    // A pole needs three numbers; with two, the z axis is used.
    tilted.normalPole = std::vector<double>{0, 0};
    EXPECT_EQ(ringPole(tilted), glm::dvec3(0, 0, 1));
    tilted.normalPole = std::vector<double>{1, 0, 0};
    EXPECT_NEAR(ringGeometry(cameraAt(1e8, 0), R, 0, tilted).height, 1e8, 1);
}

TEST(RingFrame, NearPlaneExposureAndDiskGain) {
    // The near plane is 2% of the height's magnitude, held between 0.03 and 50: height 1 would
    // give 0.02 and is raised, -1000 gives 20, and 2500 just reaches 50.
    EXPECT_DOUBLE_EQ(ringNearPlane(1), 0.03);
    EXPECT_DOUBLE_EQ(ringNearPlane(-1000), 20);
    EXPECT_DOUBLE_EQ(ringNearPlane(2500), 50);
    EXPECT_DOUBLE_EQ(ringNearPlane(1e7), 50);
    struct Case {
        double h, scale;
    };
    // The last case shows that the magnitude counts: -1e6 is far from the sheet and gets 1, not
    // the 0.42 of low heights.
    for (const Case& k : {Case{5, 0.42}, Case{12, 0.42}, Case{40, 0.5}, Case{100, 0.590}, Case{300, 0.72},
                          Case{3000, 1.0}, Case{-1e6, 1.0}})
        EXPECT_NEAR(ringExposureScale(k.h), k.scale, 1e-3) << k.h;
    // The gain is the product of the first two values over the third, capped at 1: 2 * 0.5 / 4 =
    // 0.25. Unset values give a product of 1.15, so 2 yields 0.575, while 0.5 would yield 2.3 and
    // is cut to 1. A third value of 0 also ends at 1.
    EXPECT_DOUBLE_EQ(ringDiskGain(std::nullopt, std::nullopt, 2), 0.575);
    EXPECT_DOUBLE_EQ(ringDiskGain(std::nullopt, std::nullopt, 0.5), 1);
    EXPECT_DOUBLE_EQ(ringDiskGain(2.0, 0.5, 4), 0.25);
    EXPECT_DOUBLE_EQ(ringDiskGain(1.0, 1.0, 0), 1);
}

TEST(RingFrame, SizeClassesSpacingsAndReaches) {
    const double spacings[] = {0.342, 1.369, 5.475, 22.78};
    const double reaches[] = {15, 60, 239, 958};
    const double pixelAngle = 2 * std::tan(std::numbers::pi / 6) / 1080;
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(ringClassSpacing(k), spacings[k], 0.002 * spacings[k]) << k;
        // The reach is inversely proportional to the smallest size in pixels. Class 3 corresponds
        // to a length of 958 * 2.5 * 0.00107, about 2.56 m, which spans 2.5 pixels at that
        // distance.
        EXPECT_NEAR(ringClassReach(k, pixelAngle, 2.5), reaches[k], 0.005 * reaches[k]) << k;
    }
    // A smallest size of 0 pixels or less would reach without end: it is floored.
    EXPECT_TRUE(std::isfinite(ringClassReach(0, pixelAngle, 0)));
    EXPECT_DOUBLE_EQ(ringClassReach(2, pixelAngle, -3), ringClassReach(2, pixelAngle, RingSettings::minPixelFloor));
}

// RingFrame holds a pointer to the block, so this object must outlive the frames built from it.
// Tests also edit the block in place between frames.
struct Flight {
    data::RingFlight block{1.0e8, 0, 0, 1.7e-4, std::nullopt, std::nullopt};
};

RingFrame flightFrame(const data::RingFlight* flight, double rho, double h, bool enhanced = true) {
    RingFrame f;
    f.camera = cameraAt(rho, h);
    f.planetRadius = R;
    // The Sun stands slightly north of the ring plane, so positive heights are on the lit side.
    f.sunDirection = {1, 0, 0.2};
    f.flight = flight;
    f.enhanced = enhanced;
    f.drawableHeight = 1080;
    return f;
}

TEST(RingPrepass, ParticlesOnlyInAFlightWithSurfaceDetailAndWithinReach) {
    RingAssets a;
    a.config = config();
    Flight flight;
    struct Case {
        const char* what;
        bool flight, enhanced;
        double h;
        bool particlesAllowed, pass;
        float wakes;
    };
    // Wakes follow surface detail alone, while particles need a flight too. In the last case
    // particles stay allowed but the pass is skipped: 972 m exceeds the 12 m thickness plus the
    // 958 m reach.
    const Case cases[] = {
        {"a flight", true, true, 100, true, true, 1},
        {"no surface detail", true, false, 100, false, false, 0},
        {"no flight", false, true, 100, false, false, 1},
        {"above the largest reach", true, true, 12 + 960, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto p = composeRingPrepass(a, flightFrame(c.flight ? &flight.block : nullptr, 1.0e8, c.h, c.enhanced), {});
        EXPECT_EQ(p.uniforms.particles, c.particlesAllowed ? 1.0f : 0.0f);
        EXPECT_EQ(p.particles, c.pass);
        EXPECT_EQ(p.uniforms.wakes, c.wakes);
        EXPECT_EQ(p.uniforms.thickness, 12.0f);
        EXPECT_EQ(p.uniforms.wakeWavelength, 50.0f);
    }
    RingSettings off;
    // The setting stops the pass under the same conditions that let it run in the first case.
    off.particlesEnabled = false;
    EXPECT_FALSE(composeRingPrepass(a, flightFrame(&flight.block, 1.0e8, 100), off).particles);
    flight.block.thickness = 40;
    flight.block.wakeWavelength = 70;
    const auto p = composeRingPrepass(a, flightFrame(&flight.block, 1.0e8, 100), {});
    EXPECT_EQ(p.uniforms.thickness, 40.0f);
    EXPECT_EQ(p.uniforms.wakeWavelength, 70.0f);
}

TEST(RingPrepass, UniformsOfAFlight) {
    RingAssets a;
    a.config = config();
    Flight flight;
    const auto p = composeRingPrepass(a, flightFrame(&flight.block, 1.0e8 + 5000, 100), {});
    const gpu::NBRingUniforms& u = p.uniforms;
    EXPECT_NEAR(u.height, 100, 1e-3);
    // A float near 1e8 steps by 8 m, too coarse to place particles. The radius therefore gets a
    // wide tolerance, while the distance across the reference radius must be right to 0.01 m.
    EXPECT_NEAR(u.radius, 1.0e8 + 5000, 1);
    EXPECT_EQ(u.sun.w, 1.0f); // above the sunlit face
    EXPECT_EQ(u.planetLight.w, 1.0f);
    EXPECT_EQ(u.constant, 2.0408163f);
    EXPECT_EQ(u.coarse.w, 0.45f);
    // The shear frame: 5 km across the reference radius, at time 0 no shear.
    EXPECT_NEAR(u.across, 5000, 0.01);
    EXPECT_EQ(u.shearPhase, 0.0f);
    // Each class's cell and offset put the camera back together.
    for (int k = 0; k < 4; ++k) {
        // A whole cell number plus an offset keeps the precision: at a spacing of 0.342 m, 5000 m
        // is about 14,600 cells.
        EXPECT_NEAR(u.cellAcross[k] * u.spacing[k] + u.offsetAcross[k], 5000, 0.01) << k;
        // The window spans the reach on both sides with three cells to spare: 15 / 0.342 rounds up
        // to 44, and 2 * 44 + 3 = 91.
        EXPECT_EQ(u.window[k], 2 * std::int32_t(std::ceil(u.reach[k] / u.spacing[k])) + 3) << k;
    }
    // One edge serves all four classes, so it must be the largest window; a smaller one would cut
    // a class short.
    EXPECT_EQ(p.gridEdge, std::uint32_t(std::max({u.window[0], u.window[1], u.window[2], u.window[3]})));

    // The camera in the planet's shadow.
    RingFrame behind = flightFrame(&flight.block, 1.0e8, 100);
    // The camera is at +x and the Sun at -x, with the planet between them. The camera is only 100
    // m off the shadow's axis.
    behind.sunDirection = {-1, 0, 0};
    EXPECT_EQ(composeRingPrepass(a, behind, {}).uniforms.planetLight.w, 0.0f);

    // Windows stay bounded however small a particle is allowed to be.
    RingSettings tiny;
    tiny.minPixelRadius = 0;
    const auto t = composeRingPrepass(a, flightFrame(&flight.block, 1.0e8, 100), tiny);
    for (int k = 0; k < 4; ++k) EXPECT_LE(t.uniforms.window[k], maxRingWindow);
}

TEST(RingPrepass, FineAndCoarseSamples) {
    RingAssets a;
    a.config = config();
    Flight flight;
    // Empty tables: the defaults.
    auto u = composeRingPrepass(a, flightFrame(&flight.block, 1.0e8, 100), {}).uniforms;
    EXPECT_EQ(u.fine, glm::vec4(0, 1, 0, 0.2f));
    EXPECT_EQ(u.coarse, glm::vec4(1, 1, 1, 0.45f));
    EXPECT_EQ(u.fineCount, 0.0f);
    EXPECT_EQ(u.fineTexelMetres, 1000.0f);

    // Red holds the index in the fine table and the index plus 1 in the coarse one, so a sample
    // tells which entry was read.
    for (int i = 0; i < 10; ++i) a.fineCPU.push_back({float(i), 0, 0, 0});
    for (int i = 0; i < 4; ++i) a.coarseCPU.push_back({float(i + 1), 1, 0, 0});
    // Coarse colours are divided by their luminance, here with green 1 and blue 0. Entry 0 gives 1
    // / 0.9278 = 1.078, and entry 3 gives 4 / 1.5656 = 2.555.
    const auto over = [](float red) { return red / (0.2126f * red + 0.7152f); };
    // Inside the inner edge: entry 0 of both; far outside: the last.
    u = composeRingPrepass(a, flightFrame(&flight.block, 6.5e7, 100), {}).uniforms;
    EXPECT_EQ(u.fine.x, 0.0f);
    EXPECT_NEAR(u.coarse.x, over(1), 1e-5);
    u = composeRingPrepass(a, flightFrame(&flight.block, 7e7 + 3500, 100), {}).uniforms;
    // At 1000 m an entry, 3500 m past the inner edge falls in entry 3.
    EXPECT_EQ(u.fine.x, 3.0f);
    u = composeRingPrepass(a, flightFrame(&flight.block, 1.5e8, 100), {}).uniforms;
    // Beyond the outer edge the index is held at the last entry instead of running off the table.
    EXPECT_EQ(u.fine.x, 9.0f);
    EXPECT_NEAR(u.coarse.x, over(4), 1e-5);
    EXPECT_EQ(u.fineCount, 10.0f);
}

} // namespace
} // namespace giants
