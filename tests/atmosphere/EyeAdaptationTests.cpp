#include "EyeFixtures.hpp"

#include "atmosphere/EyeAdaptation.hpp"
#include "atmosphere/EyeGrids.hpp"
#include "atmosphere/EyeResponse.hpp"
#include "data/astronomy/CameraMath.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Log.hpp"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

using atmosphere::EyeAdaptation;
using atmosphere::EyeFrame;
using atmosphere::EyeProbe;
using atmosphere::EyeSettings;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

class EyeAdaptationTest : public ::testing::Test {
protected:
    void SetUp() override { platform::VirtualClock::install(1000); }
    void TearDown() override { platform::VirtualClock::uninstall(); }
};

using atmosphere::testing::moon;

// A camera 2 km over the Moon's ground at longitude and latitude 0, looking 30 degrees down, the Sun
// straight overhead (day) or under the ground (night).
render::FrameInput frameInput(bool day) {
    render::FrameInput in;
    in.camera.altitude = 2000;
    in.camera.pitchDeg = -30;
    in.camera.fovYDeg = 50;
    in.sunDirection = day ? glm::dvec3(1, 0, 0) : glm::dvec3(-1, 0, 0);
    return in;
}

// The frames of `seconds` of updates at 60 frames a second.
EyeFrame run(EyeAdaptation& eye, const render::FrameInput& in, const data::PlanetManifest& m, double seconds) {
    EyeFrame frame = eye.update(in, m, in.camera.altitude, 16.0 / 9.0, 0, std::nullopt);
    for (int i = 0; i < int(seconds * 60); ++i) {
        platform::VirtualClock::advance(1.0 / 60);
        frame = eye.update(in, m, in.camera.altitude, 16.0 / 9.0, 0, std::nullopt);
    }
    return frame;
}

void expectUsable(const EyeFrame& f, const std::string& what) {
    EXPECT_TRUE(f.enabled) << what;
    EXPECT_TRUE(std::isfinite(f.adaptation) && f.adaptation >= 5e-5) << what << " La " << f.adaptation;
    EXPECT_TRUE(std::isfinite(f.exposureLift) && f.exposureLift >= 1) << what << " lift " << f.exposureLift;
    EXPECT_TRUE(std::isfinite(f.sunIlluminance) && f.sunIlluminance >= 0) << what;
    EXPECT_TRUE(std::isfinite(f.cdm2PerUnit) && f.cdm2PerUnit > 0) << what;
    ASSERT_EQ(f.background.size(), 144u) << what;
    for (float b : f.background) EXPECT_TRUE(std::isfinite(b) && b >= 5e-5f) << what << " background " << b;
}

} // namespace

TEST_F(EyeAdaptationTest, CameraStarModelSwitchesTheEyeOff) {
    EyeSettings off;
    off.eyeModel = false;
    EyeAdaptation eye(off);
    const EyeFrame f = run(eye, frameInput(true), moon(), 0.5);
    EXPECT_FALSE(f.enabled);
    EXPECT_TRUE(f.background.empty());
    EXPECT_EQ(f.exposureLift, 1);
}

// A dark site and a bright site seen by the same eye: it settles on each one's own level in turn,
// brightening within seconds and darkening more slowly.
TEST_F(EyeAdaptationTest, DarkAndBrightSitesConvergeToDifferentAdaptations) {
    EyeAdaptation eye{EyeSettings{}};
    const EyeFrame bright = run(eye, frameInput(true), moon(), 5);
    expectUsable(bright, "bright");
    const EyeFrame darkSoon = run(eye, frameInput(false), moon(), 1);
    const EyeFrame dark = run(eye, frameInput(false), moon(), 60);
    expectUsable(dark, "dark");
    EXPECT_GT(bright.adaptation, 10 * dark.adaptation);
    EXPECT_LT(darkSoon.adaptation, bright.adaptation);
    EXPECT_GT(darkSoon.adaptation, 0.5 * bright.adaptation) << "darkening is capped at 0.15 decades a second";
    const EyeFrame brightAgain = run(eye, frameInput(true), moon(), 5);
    EXPECT_NEAR(brightAgain.adaptation / bright.adaptation, 1, 0.01);
    // Cells beside the lit ground carry its glare over the adaptation.
    EXPECT_GT(bright.background[16 * 8 + 8], bright.adaptation);
}

TEST_F(EyeAdaptationTest, UpdatesAtTheSameTimeChangeNothingAndResetSnaps) {
    EyeAdaptation eye{EyeSettings{}};
    const render::FrameInput day = frameInput(true), night = frameInput(false);
    const EyeFrame first = eye.update(day, moon(), 2000, 16.0 / 9.0, 0, std::nullopt);
    const EyeFrame same = eye.update(night, moon(), 2000, 16.0 / 9.0, 0, std::nullopt);
    EXPECT_EQ(same.adaptation, first.adaptation) << "dt 0";
    eye.reset();
    const EyeFrame snapped = eye.update(night, moon(), 2000, 16.0 / 9.0, 0, std::nullopt);
    EXPECT_LT(snapped.adaptation, 0.1 * first.adaptation);
}

// The site is rebuilt when the world, the sky's epoch, its body count or its first body's first
// coordinate change, and only then.
TEST_F(EyeAdaptationTest, TheSiteFollowsTheWorldAndItsSkyByTheirKeys) {
    EyeAdaptation eye{EyeSettings{}};
    auto sky = std::make_shared<data::Tour::Sky>();
    sky->epoch = "2026-01-01T00:00:00Z";
    sky->sunDistanceAU = 1;
    render::FrameInput in = frameInput(true);
    in.sky = sky;
    auto unit = [&] { return eye.update(in, moon(), 2000, 16.0 / 9.0, 0, std::nullopt).cdm2PerUnit; };
    EXPECT_DOUBLE_EQ(unit(), atmosphere::whiteSurfaceAt1AU);
    sky->sunDistanceAU = 2;
    EXPECT_DOUBLE_EQ(unit(), atmosphere::whiteSurfaceAt1AU) << "same keys: the site stays";
    sky->epoch = "2026-01-02T00:00:00Z";
    EXPECT_DOUBLE_EQ(unit(), atmosphere::whiteSurfaceAt1AU / 4) << "a new epoch";
    sky->sunDistanceAU = 1;
    data::Tour::Sky::Body body;
    body.positionM = {1e9, 0, 0};
    body.sunDir = {1, 0, 0};
    sky->bodies = std::vector{body};
    EXPECT_DOUBLE_EQ(unit(), atmosphere::whiteSurfaceAt1AU) << "a body more";
    sky->sunDistanceAU = 2;
    (*sky->bodies)[0].positionM[0] = 2e9;
    EXPECT_DOUBLE_EQ(unit(), atmosphere::whiteSurfaceAt1AU / 4) << "the body moved";
    data::PlanetManifest mars = moon();
    mars.id = "mars";
    sky->sunDistanceAU = 1;
    EXPECT_DOUBLE_EQ(eye.update(in, mars, 2000, 16.0 / 9.0, 0, std::nullopt).cdm2PerUnit, atmosphere::whiteSurfaceAt1AU)
        << "another world";
}

TEST_F(EyeAdaptationTest, AProbeWithoutExactly576ValuesIsIgnored) {
    EyeAdaptation plain{EyeSettings{}}, probed{EyeSettings{}};
    EyeProbe probe;
    probe.radiance.assign(575, 1e3f);
    probe.ground.assign(575, 1.f);
    probe.moonLux = 1;
    const render::FrameInput in = frameInput(false);
    const EyeFrame a = plain.update(in, moon(), 2000, 16.0 / 9.0, 0, std::nullopt);
    const EyeFrame b = probed.update(in, moon(), 2000, 16.0 / 9.0, 0, probe);
    EXPECT_EQ(a.adaptation, b.adaptation);
    EXPECT_EQ(a.background, b.background);
    EXPECT_EQ(b.exposureLift, 1);
}

// A valid probe replaces the ray cast: its light sets the adaptation and a cell whose four samples all
// see the ground shows La plus glare.
TEST_F(EyeAdaptationTest, AValidProbeSetsTheScene) {
    EyeAdaptation eye{EyeSettings{}};
    EyeProbe probe;
    probe.radiance.assign(576, 1e-3f);
    probe.ground.assign(576, 1.f);
    const EyeFrame f = eye.update(frameInput(true), moon(), 2000, 16.0 / 9.0, 0, probe);
    expectUsable(f, "probe");
    EXPECT_NEAR(f.adaptation, 1e-3 * atmosphere::whiteSurfaceAt1AU, 1e-4) << "the probe is in single precision";
    EXPECT_GT(f.exposureLift, 1) << "the night rule applies to probed frames";
}

TEST_F(EyeAdaptationTest, BadInputNeverGivesANonFiniteFrame) {
    data::Tour::Sky zeroSun;
    zeroSun.sunDistanceAU = 0;
    zeroSun.bodies = std::vector<data::Tour::Sky::Body>{};
    auto nanSky = std::make_shared<data::Tour::Sky>(zeroSun);
    nanSky->sunDistanceAU = notANumber;
    EyeProbe broken;
    broken.radiance.assign(576, -1.f);
    broken.radiance[3] = std::numeric_limits<float>::quiet_NaN();
    broken.radiance[4] = std::numeric_limits<float>::infinity();
    broken.ground.assign(576, std::numeric_limits<float>::quiet_NaN());
    broken.moonLux = notANumber;
    broken.peakLight = notANumber;
    broken.rule = data::PlanetManifest::NightRule{};
    broken.rule->meanPower = notANumber;
    broken.rule->key = -1;
    struct Case {
        std::string name;
        render::FrameInput in;
        double altitude = 2000, aspect = 16.0 / 9.0, sunVisible = 0.5;
        std::optional<EyeProbe> probe;
    };
    std::vector<Case> cases;
    cases.push_back({"zero Sun distance, no bodies", frameInput(true)});
    cases.back().in.sky = std::make_shared<data::Tour::Sky>(zeroSun);
    cases.push_back({"NaN Sun distance", frameInput(true)});
    cases.back().in.sky = nanSky;
    cases.push_back({"NaN view", frameInput(true), notANumber, notANumber, notANumber});
    cases.back().in.camera.fovYDeg = notANumber;
    cases.back().in.camera.altitude = notANumber;
    cases.push_back({"zero Sun direction", frameInput(true), -5, 0, -1});
    cases.back().in.sunDirection = glm::dvec3(0);
    cases.push_back({"broken probe", frameInput(false), 2000, 16.0 / 9.0, 0, broken});
    for (const Case& c : cases) {
        EyeAdaptation eye{EyeSettings{}};
        for (int i = 0; i < 3; ++i) {
            platform::VirtualClock::advance(0.05);
            expectUsable(eye.update(c.in, moon(), c.altitude, c.aspect, c.sunVisible, c.probe), c.name);
        }
    }
}

// With statistics on the EYE line comes once a second; without a star catalogue it counts -1 stars.
TEST_F(EyeAdaptationTest, StatisticsLineEverySecond) {
    std::vector<std::string> lines;
    const auto previous = platform::Log::setSink([&](platform::Log::Channel channel, const std::string& line) {
        if (channel == platform::Log::Channel::standardOutput) lines.push_back(line);
    });
    EyeSettings stats;
    stats.stats = true;
    EyeAdaptation eye(stats);
    run(eye, frameInput(true), moon(), 2.05);
    platform::Log::setSink(previous);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("EYE t=0.0 Lmean=", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" stars=-1 sunVis=0.000 body=moon "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" LgRef=none "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" fov=50.0 cost="), std::string::npos) << lines[0];
}

// An Earth site's eye snaps at its first probed frame, which comes a few frames after the site starts,
// or after its probe is first drawn once the Earth's tables are computed, which may take seconds of
// frames: the frames before it, without a probe, know nothing of the night rule. A probe that is drawn
// but never comes back does not keep it from following its targets for long.
TEST_F(EyeAdaptationTest, AnEarthSiteSnapsAtItsFirstProbedFrameButWaitsNotForEver) {
    data::PlanetManifest earth = moon();
    earth.id = "earth";
    earth.earth.emplace();
    EyeProbe night;
    night.radiance.assign(576, 1e-6f);
    night.ground.assign(576, 1.f);
    const render::FrameInput in = frameInput(false);
    // The lift after frames whose probe is still to be drawn, then frames whose probe is on its way.
    const auto afterUnprobed = [&](int toBeDrawn, int onItsWay) {
        EyeAdaptation eye{EyeSettings{}};
        for (int i = 0; i < toBeDrawn + onItsWay; ++i) {
            eye.update(in, earth, 2000, 16.0 / 9.0, 0, std::nullopt, i < toBeDrawn);
            platform::VirtualClock::advance(1.0 / 60);
        }
        return eye.update(in, earth, 2000, 16.0 / 9.0, 0, night).exposureLift;
    };
    const double snapped = afterUnprobed(0, 0);
    ASSERT_GT(snapped, 10) << "a night lifts the exposure";
    EXPECT_NEAR(afterUnprobed(0, 3), snapped, 1e-9 * snapped);
    EXPECT_NEAR(afterUnprobed(60, 3), snapped, 1e-9 * snapped) << "the tables a second late";
    EXPECT_LT(afterUnprobed(0, 30), 0.1 * snapped) << "without a probe the eye follows its targets";
}

namespace {

// A camera in space (as space sites pose it: far above a world of no size) with one sky body: a
// sunlit sphere of `angularRadius` radians seen full, whose centre lies along the view's sample grid
// direction at fractional (column, row).
render::FrameInput spaceWithBody(double column, double row, double angularRadius) {
    render::FrameInput in;
    in.camera.lonDeg = -90;
    in.camera.latDeg = 90;
    in.camera.altitude = 1e12;
    in.camera.pitchDeg = -20;
    in.camera.fovYDeg = 50;
    in.sunDirection = {0, 0, 1};
    const double tanH = atmosphere::viewTanH(50), aspect = 16.0 / 9.0;
    const glm::dvec3 image(tanH * aspect * (2 * (column + 0.5) / 32 - 1), tanH * (1 - 2 * (row + 0.5) / 18), 1);
    const auto basis = in.camera.basisENU();
    const glm::dvec3 d = glm::normalize(basis.right * image.x + basis.up * image.y + basis.forward * image.z);
    const double distance = 1e9;
    const glm::dvec3 enu = d * distance;
    const auto axes = data::CameraMath::enuBasis(in.camera.lonDeg, in.camera.latDeg);
    const glm::dvec3 at = axes.east * enu.x + axes.north * enu.y + axes.up * (enu.z + in.camera.altitude + 1);
    // Lit from behind the camera: the Sun's direction from the body is back along the line of sight.
    const glm::dvec3 toSun = -(axes.east * d.x + axes.north * d.y + axes.up * d.z);
    data::Tour::Sky::Body body;
    body.name = "earth";
    body.positionM = {at.x, at.y, at.z};
    body.sunDir = {toSun.x, toSun.y, toSun.z};
    body.radiusKm = distance * std::sin(angularRadius) / 1000;
    body.albedo = 0.3;
    auto sky = std::make_shared<data::Tour::Sky>();
    sky->epoch = "space";
    sky->sunDistanceAU = 1;
    sky->bodies = std::vector{body};
    in.sky = sky;
    return in;
}

data::PlanetManifest deepSpace() {
    data::PlanetManifest m;
    m.id = "solar_system";
    m.radius = 1;
    return m;
}

} // namespace

// A planet a few pixels across (a 50 degree view on 720 rows: 0.0015 rad a pixel) falls between the
// eye's samples: its light is spread over the four around it, so the eye adapts to the plain mean of
// the view, the disc's light included, and neither that mean nor the glare hangs on where the disc
// lies on the grid.
TEST_F(EyeAdaptationTest, ASmallLitDiscCountsInThePlainMeanWhereverItFallsOnTheGrid) {
    const double pixel = 2 * atmosphere::viewTanH(50) / 720;
    struct Case {
        double column, row, radiusPixels;
        const char* what;
    };
    const Case cases[] = {{16, 9, 6, "a 6 pixel disc on a sample"},
                          {15.5, 8.5, 6, "a 6 pixel disc between four samples"},
                          {16, 9, 25, "a 25 pixel disc on a sample"},
                          {15.5, 8.5, 25, "a 25 pixel disc between samples"}};
    std::vector<double> corner, mean;
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        const auto previous = platform::Log::setSink([&](platform::Log::Channel channel, const std::string& line) {
            if (channel == platform::Log::Channel::standardOutput) lines.push_back(line);
        });
        EyeSettings stats;
        stats.stats = true;
        EyeAdaptation eye(stats);
        const render::FrameInput in = spaceWithBody(c.column, c.row, c.radiusPixels * pixel);
        eye.update(in, deepSpace(), 1e12, 16.0 / 9.0, 0, std::nullopt);
        platform::VirtualClock::advance(1); // the statistics line comes once a second
        const EyeFrame f = eye.update(in, deepSpace(), 1e12, 16.0 / 9.0, 0, std::nullopt);
        platform::Log::setSink(previous);
        expectUsable(f, c.what);
        ASSERT_EQ(f.background.size(), 144u);
        ASSERT_EQ(lines.size(), 1u) << c.what;
        double Lmean = 0, target = 0;
        ASSERT_EQ(std::sscanf(lines[0].c_str(), "EYE t=%*f Lmean=%lf La*=%lf", &Lmean, &target), 2) << lines[0];
        EXPECT_GT(Lmean, 0) << c.what << ": the disc's light is in the mean";
        EXPECT_NEAR(target, std::exp(atmosphere::adaptationTarget(Lmean, stats.globalWeight)), 1e-3 * target)
            << c.what << ": the eye adapts to the plain mean of its samples";
        mean.push_back(Lmean);
        // The bottom corner cells, some 35 degrees from the disc.
        corner.push_back(f.background[16 * 8]);
    }
    EXPECT_NEAR(mean[1] / mean[0], 1, 0.05) << "the small disc's light does not hang on the grid";
    EXPECT_NEAR(mean[3] / mean[2], 1, 0.05) << "nor the larger one's";
    EXPECT_NEAR(mean[2] / mean[0], 25.0 * 25 / 36, 0.1 * 25 * 25 / 36) << "the mean grows with the disc's light";
    EXPECT_NEAR(corner[1] / corner[0], 1, 0.3) << "the small disc's glare does not hang on the grid";
    EXPECT_NEAR(corner[3] / corner[2], 1, 0.3) << "nor the larger one's";
}
