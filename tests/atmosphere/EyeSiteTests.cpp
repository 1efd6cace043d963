/*
 * Checks the simple scene model that tells the eye how bright each direction is. EyeSite turns a
 * manifest and an optional sky into albedo, light unit and bodies, EyeView adds a camera and a Sun
 * direction, and sceneSample returns the luminance along one ray and whether it counts as ground.
 * The site must therefore be set before a view is built, and a changed sky has to be set again.
 * The Sun and body positions are given in body-fixed axes, but rays are in the camera's
 * east-north-up axes.
 */
#include "atmosphere/EyeSite.hpp"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cmath>
#include <string>
#include <vector>

using atmosphere::BodyENU;
using atmosphere::EyeSite;
using atmosphere::EyeView;
using atmosphere::sceneSample;
using atmosphere::whiteSurfaceAt1AU;

namespace {

data::PlanetManifest world(const std::string& id, double radius, std::optional<std::string> kind = std::nullopt) {
    data::PlanetManifest m;
    m.id = id;
    m.radius = radius;
    m.kind = std::move(kind);
    return m;
}

// Positions are in metres and radii in kilometres. The vectors are passed on unchecked, so tests
// can hand in a position of the wrong length or a zero Sun direction.
data::Tour::Sky::Body skyBody(std::vector<double> position, double radiusKm, std::vector<double> sunDir) {
    data::Tour::Sky::Body b;
    b.positionM = std::move(position);
    b.radiusKm = radiusKm;
    b.sunDir = std::move(sunDir);
    return b;
}

// A camera at longitude and latitude 0 (up = body +x, east = +y, north = +z) looking straight down.
data::CameraPose lookingDown(double altitude) {
    data::CameraPose pose;
    pose.altitude = altitude;
    pose.pitchDeg = -90;
    return pose;
}

// The list of bodies starts empty and goes to the view first, then to sceneSample together with
// that view.
struct Fixture {
    EyeSite site;
    std::vector<BodyENU> bodies;
};

} // namespace

TEST(EyeSiteTests, AlbedoNightDistanceAndBodiesComeFromTheWorldAndItsSky) {
    EyeSite site;
    data::PlanetManifest moon = world("moon", 1737400);
    site.set(nullptr, moon);
    EXPECT_DOUBLE_EQ(site.albedo, 0.12);
    // The night factor is 3 percent of the albedo: 0.12 * 0.03 = 0.0036. Without a sky the
    // distance is 1 AU, so the unit is not scaled.
    EXPECT_NEAR(site.night, 0.0036, 1e-12);
    EXPECT_DOUBLE_EQ(site.dAU, 1);
    EXPECT_DOUBLE_EQ(site.unit, whiteSurfaceAt1AU);

    moon.eye = data::PlanetManifest::Eye{};
    moon.eye->groundAlbedo = 0.5;
    site.set(nullptr, moon);
    EXPECT_DOUBLE_EQ(site.albedo, 0.5);
    // A manifest albedo wins over the moon's 0.12, and a world with neither gets 0.3.
    site.set(nullptr, world("nowhere", 1000));
    EXPECT_DOUBLE_EQ(site.albedo, 0.3);

    data::Tour::Sky sky;
    sky.sunDistanceAU = 5.2;
    sky.bodies = std::vector{skyBody({1, 2, 3}, 100, {0, 0, 0}), skyBody({1, 2}, 100, {1, 0, 0}),
                             skyBody({4, 5, 6}, 90, {0, 3, 0})};
    (*sky.bodies)[2].polarRadiusKm = 60;
    (*sky.bodies)[2].albedo = 0.5;
    // Light falls with the square of the distance, so at 5.2 AU the unit is divided by 27.04. The
    // second body is dropped, which makes the sky's third body the site's second. Its radius is
    // the mean of two equatorial axes and one polar axis: (2 * 90 + 60) / 3 = 80 km, stored as
    // 80,000 m.
    site.set(&sky, world("io", 1821600));
    EXPECT_DOUBLE_EQ(site.unit, whiteSurfaceAt1AU / (5.2 * 5.2));
    ASSERT_EQ(site.bodies.size(), 2u) << "a body whose position has two values is left out";
    EXPECT_EQ(site.bodies[0].sunDir, glm::dvec3(1, 0, 0)) << "a zero Sun direction";
    EXPECT_DOUBLE_EQ(site.bodies[0].albedo, 0.3);
    EXPECT_DOUBLE_EQ(site.bodies[1].radius, 1000 * (2 * 90 + 60) / 3.0);
    EXPECT_EQ(site.bodies[1].sunDir, glm::dvec3(0, 1, 0));
    EXPECT_DOUBLE_EQ(site.bodies[1].albedo, 0.5);

    // An unusable distance must not divide by zero or carry NaN into the luminances. The upper
    // bound corresponds to 0.001 AU, a million times the unit at 1 AU.
    for (double distance : {0.0, -3.0, std::nan("")}) {
        sky.sunDistanceAU = distance;
        site.set(&sky, world("io", 1821600));
        EXPECT_TRUE(std::isfinite(site.unit) && site.unit > 0) << distance;
        EXPECT_LE(site.unit, whiteSurfaceAt1AU / (0.001 * 0.001)) << distance;
    }
}

// Straight down at noon the ground 300 m below the datum shows its albedo; at midnight its night.
TEST(EyeSiteTests, TerrainGroundIsLitByTheSunOrShowsItsNightFactor) {
    Fixture f;
    f.site.set(nullptr, world("moon", 1737400));
    // At longitude and latitude 0 body +x is up, so this Sun stands at the zenith, while the ray
    // straight down is -z in east-north-up. The camera sits on the datum, still 300 m above the
    // modelled ground.
    const EyeView noon(lookingDown(0), {1, 0, 0}, f.site, f.bodies);
    EXPECT_DOUBLE_EQ(noon.groundR, 1737400 - 300);
    const auto lit = sceneSample(noon, f.site, f.bodies, {0, 0, -1});
    EXPECT_TRUE(lit.ground);
    EXPECT_NEAR(lit.luminance, whiteSurfaceAt1AU * 0.12, 1e-9);
    const EyeView midnight(lookingDown(0), {-1, 0, 0}, f.site, f.bodies);
    EXPECT_NEAR(sceneSample(midnight, f.site, f.bodies, {0, 0, -1}).luminance, whiteSurfaceAt1AU * 0.0036, 1e-9);
    const auto sky = sceneSample(noon, f.site, f.bodies, {0, 0, 1});
    EXPECT_FALSE(sky.ground);
    EXPECT_EQ(sky.luminance, 0);
    // A zero Sun direction counts as the zenith.
    const EyeView zero(lookingDown(0), {0, 0, 0}, f.site, f.bodies);
    EXPECT_EQ(zero.sunENU, glm::dvec3(0, 0, 1));
}

TEST(EyeSiteTests, StarDiscIsLimbDarkened) {
    Fixture f;
    const double R = 6.957e8;
    f.site.set(nullptr, world("sun", R, "star"));
    const double theta = std::asin(R / 1.495978707e11);
    // A disc that falls linearly from 1 at the centre to 0.4 at the limb averages 0.4 + 0.6 * 2/3
    // = 0.8, which is the factor here. With theta about 0.00465, starL0 is about 57,800.
    EXPECT_DOUBLE_EQ(f.site.starL0, 1 / (0.8 * theta * theta));
    const EyeView view(lookingDown(1e9), {1, 0, 0}, f.site, f.bodies);
    const auto centre = sceneSample(view, f.site, f.bodies, {0, 0, -1});
    EXPECT_NEAR(centre.luminance / (f.site.starL0 * whiteSurfaceAt1AU), 1, 1e-9);
    // A ray grazing the limb: tangent to the sphere.
    const double sinAlpha = R / (R + 1e9) * (1 - 1e-9);
    const glm::dvec3 graze(sinAlpha, 0, -std::sqrt(1 - sinAlpha * sinAlpha));
    const auto limb = sceneSample(view, f.site, f.bodies, graze);
    EXPECT_TRUE(limb.ground);
    EXPECT_NEAR(limb.luminance / (f.site.starL0 * whiteSurfaceAt1AU), 0.4, 1e-3);
}

TEST(EyeSiteTests, SkyBodiesAreLitOnTheirDaySideAndBlackOnTheirNightSide) {
    Fixture f;
    data::Tour::Sky sky;
    sky.sunDistanceAU = 1;
    // A moon 1e8 m straight above the camera's point (+x body-fixed is up at lon 0, lat 0).
    sky.bodies = std::vector{skyBody({1e8, 0, 0}, 1000, {-1, 0, 0})};
    f.site.set(&sky, world("mars", 3389500));
    // At 60 km the camera is above the daytime sky of Mars, which would otherwise add light to the
    // samples.
    data::CameraPose up = lookingDown(60000);
    up.pitchDeg = 90;
    const EyeView day(up, {1, 0, 0}, f.site, f.bodies);
    const auto lit = sceneSample(day, f.site, f.bodies, {0, 0, 1});
    EXPECT_TRUE(lit.ground);
    EXPECT_NEAR(lit.luminance, whiteSurfaceAt1AU * 0.3, 1e-6) << "its lit face looks at the camera";
    (*sky.bodies)[0].sunDir = {1, 0, 0};
    // The body's own Sun direction now points away from the camera, and the site must be set again
    // to take it in. The Sun passed to the view is unchanged, so the dark face comes from the body
    // alone. It is fully black, unlike terrain at night, but still counts as ground.
    f.site.set(&sky, world("mars", 3389500));
    const EyeView night(up, {1, 0, 0}, f.site, f.bodies);
    const auto dark = sceneSample(night, f.site, f.bodies, {0, 0, 1});
    EXPECT_TRUE(dark.ground);
    EXPECT_EQ(dark.luminance, 0);
}

TEST(EyeSiteTests, MarsHasADaytimeSkyOnlyBelowFortyKilometres) {
    Fixture f;
    f.site.set(nullptr, world("mars", 3389500));
    struct Case {
        double altitude;
        glm::dvec3 sun;
        double expected;
    };
    // The brightness drops by a factor e every 11.1 km, from 0.03 to about 0.011 in the second
    // case. At 50 km the exponential alone would still leave about 0.0003, so the exact 0 shows a
    // cut-off.
    const std::vector<Case> cases = {
        {0, {1, 0, 0}, 0.25 * 0.12},
        {11100, {1, 0, 0}, std::exp(-1.0) * 0.25 * 0.12},
        {50000, {1, 0, 0}, 0},
        {0, {-1, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        const EyeView view(lookingDown(c.altitude), c.sun, f.site, f.bodies);
        EXPECT_NEAR(view.skyL, c.expected, 1e-12) << c.altitude;
    }
}

// Saturn seen from above its north pole, looking towards the planet past the rings.
TEST(EyeSiteTests, SaturnsRingsHideWhatLiesBehindThemByRadius) {
    Fixture f;
    f.site.set(nullptr, world("saturn", 58232000, "giant"));
    data::CameraPose pose;
    pose.latDeg = 90;
    // Measured from the centre, the camera is 3e8 m up the polar axis.
    pose.altitude = 3e8 - 58232000;
    const glm::dvec3 sunNorth(0, 0, 1);
    struct Case {
        double ringRadius;
        double expected; // luminance factor, or negative: passes through
    };
    const std::vector<Case> cases = {{1e8, 0.35}, {8e7, 0.06}, {1.4e8, -1}};
    for (const Case& c : cases) {
        const EyeView view(pose, sunNorth, f.site, f.bodies);
        EXPECT_TRUE(view.saturn);
        EXPECT_EQ(view.ringLit, 1);
        // Towards a point of the ring plane at the given distance from the centre.
        const glm::dvec3 d = glm::normalize(glm::dvec3(c.ringRadius, 0, -3e8));
        const auto s = sceneSample(view, f.site, f.bodies, d);
        if (c.expected >= 0) {
            EXPECT_NEAR(s.luminance, c.expected * whiteSurfaceAt1AU, 1e-6) << c.ringRadius;
            EXPECT_FALSE(s.ground) << c.ringRadius;
        } else {
            EXPECT_EQ(s.luminance, 0) << "beyond the rings: empty sky";
        }
    }
    // The Sun below the ring plane while the camera is above it: the unlit face.
    const EyeView unlit(pose, {0, 0, -1}, f.site, f.bodies);
    EXPECT_DOUBLE_EQ(unlit.ringLit, 0.08);
}
