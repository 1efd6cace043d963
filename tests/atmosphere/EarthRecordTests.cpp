// The rules that fill the Earth's record: the atmosphere from the world's block (and its mending), the
// site windows, the vertical optical depth, the march steps, the Moon and the Sun's dimming.

#include "atmosphere/EarthEffects.hpp"
#include "atmosphere/EarthRecord.hpp"
#include "platform/foundation/Json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

namespace atmosphere::earth {
namespace {

// Each test hands plain numbers or a small JSON block to one of the rules and compares the result
// with values worked out by hand. The atmosphere tests run in two stages: the decoded JSON goes
// through fillAtmosphere into the uniforms, and zenithDepth then reads those, so the fill has to
// come first. The window, step, Moon and Sun tests call functions that take all they need as
// arguments. The last two tests check strings used as keys: which manifest numbers alter the
// tables' key, and that a terrain key parses back into its parts.
data::PlanetManifest::Earth block(const std::string& json) {
    return platform::json::decode<data::PlanetManifest::Earth>(json);
}

TEST(EarthRecord, AtmosphereDefaultsAndEveryNumberTaken) {
    gpu::NBEarthUniforms u{};
    // The returned list names the fields that had to be mended. A field that is merely absent
    // takes its default and is not named.
    EXPECT_TRUE(fillAtmosphere(u, block("{}"), 6378137, 0.0033528).empty());
    EXPECT_FLOAT_EQ(u.rayleigh.z, 2.86e-5f);
    EXPECT_EQ(u.rayleigh.w, 8000.0f);
    EXPECT_EQ(u.mie, glm::vec4(3.996e-6f, 4.44e-6f, 1200.0f, 0.8f));
    EXPECT_EQ(u.ozone.w, 25000.0f);
    EXPECT_EQ(u.shape, glm::vec4(15000.0f, 100000.0f, 0.3f, 0.0033528f));
    EXPECT_EQ(u.polePole.w, 6378137.0f);
    EXPECT_EQ(u.msSteps, 20u);

    // The same uniforms are filled a second time, so a value left over from the first fill would
    // show.
    EXPECT_TRUE(fillAtmosphere(u, block(R"({"rayleigh":[1e-5],"mieG":0.7,"top":80000,"groundAlbedo":0.1})"), 6e6, 0)
                    .empty());
    EXPECT_EQ(u.rayleigh.x, u.rayleigh.z); // one number gives all three channels
    EXPECT_EQ(u.mie.w, 0.7f);
    EXPECT_EQ(u.shape.y, 80000.0f);
}

TEST(EarthRecord, AbsurdAtmosphereNumbersAreMendedAndNamed) {
    gpu::NBEarthUniforms u{};
    const auto mended = fillAtmosphere(
        u, block(R"({"rayleighScaleHeight":-8000,"mieScaleHeight":0,"top":0,"groundAlbedo":1.5,"mieG":-3,)"
                 R"("rayleigh":[-1,2,3],"mieScattering":1e9})"),
        6378137, 0);
    // The order is free, but the list must hold these names once each and no others. The single -1
    // is enough to get rayleigh named.
    EXPECT_THAT(mended, ::testing::UnorderedElementsAre("rayleigh", "rayleighScaleHeight", "mieScattering",
                                                        "mieScaleHeight", "mieG", "top", "groundAlbedo"));
    // There are two kinds of mending: scale heights and a top at or below zero return to their
    // defaults, while an albedo of 1.5 is clamped to 1 and a mieG of -3 to -0.999.
    EXPECT_EQ(u.rayleigh.w, 8000.0f);
    EXPECT_EQ(u.mie.z, 1200.0f);
    EXPECT_EQ(u.shape.y, 100000.0f);
    EXPECT_EQ(u.shape.z, 1.0f);
    EXPECT_FLOAT_EQ(u.mie.w, -0.999f);
    EXPECT_FLOAT_EQ(u.rayleigh.x, 5.802e-6f);
    // With a density of exp(-h/H), a Mie scale height left at 0 would turn h = 0 into 0/0.
    const glm::dvec3 tau = zenithDepth(u, 0);
    EXPECT_TRUE(std::isfinite(tau.x) && std::isfinite(tau.y) && std::isfinite(tau.z));
}

TEST(EarthRecord, WindowsWrapAcrossTheAntimeridian) {
    data::CameraPose camera;
    camera.lonDeg = 179;
    camera.latDeg = 36;
    // The offset is window minus camera: -179 - 179 = -358, which wraps to 2 degrees east, and 40
    // - 36 = 4. The last two numbers pass through unchanged.
    EXPECT_EQ(window({-179, 40, 10, 5}, camera), glm::vec4(2, 4, 10, 5));
    camera.lonDeg = -179;
    EXPECT_EQ(window({179, 36, 1, 2}, camera), glm::vec4(-2, 0, 1, 2));
    camera.lonDeg = 0;
    EXPECT_EQ(window({180, 36, 1, 2}, camera).x, -180.0f); // x lies in [-180, 180)
}

TEST(EarthRecord, ZenithDepthOfTheDefaultAtmosphere) {
    gpu::NBEarthUniforms u{};
    fillAtmosphere(u, block("{}"), 6378137, 0);
    // Rayleigh 8000 m x beta, Mie 1200 m x extinction, ozone column 15000 m x beta.
    const glm::dvec3 ground = zenithDepth(u, -50);
    // A height of -50 m must give the depth at 0 m. Unclamped, exp(50/8000) would raise the
    // Rayleigh part by about 7e-4, far beyond the tolerance.
    EXPECT_NEAR(ground.g, 1.3558e-5 * 8000 + 4.44e-6 * 1200 + 1.881e-6 * 15000, 1e-6);
    struct Case {
        double h, column;
    };
    // The ozone columns fit a tent-shaped layer from 10 to 40 km with its peak at 25 km: all 15000
    // m lie above its foot, half above the peak, none above its top.
    for (const Case c : {Case{10000, 15000}, Case{25000, 7500}, Case{40000, 0}, Case{60000, 0}}) {
        const double expected = 5.802e-6 * 8000 * std::exp(-c.h / 8000) + 4.44e-6 * 1200 * std::exp(-c.h / 1200) +
                                6.5e-7 * c.column;
        EXPECT_NEAR(zenithDepth(u, c.h).r, expected, 1e-6) << c.h;
    }
}

TEST(EarthRecord, MarchSteps) {
    struct Case {
        std::int64_t setting;
        std::optional<std::int64_t> manifest;
        double altitude;
        bool lowEnd;
        std::uint32_t sky, terrain;
    };
    // A setting of 0 leaves the choice to the manifest, then to the defaults of 48 and 10. A
    // chosen number n gives 2n sky steps, held to 8..128 before any halving for height: 70 gives
    // 140, cut to 128, then 64 at 30 km. Terrain takes n itself, held to 2..32.
    const Case cases[] = {
        {0, std::nullopt, 1000, false, 48, 10},
        {0, std::nullopt, 20000, false, 24, 10}, // exactly 20 km counts as high
        {0, std::nullopt, 20000, true, 12, 5},   // low-end: terrain divided by 2 up high
        {0, std::nullopt, 19999, true, 24, 3},   // and by 3 below
        {3, 40, 1000, false, 8, 3},              // the setting wins over the manifest
        {70, std::nullopt, 1000, false, 128, 32},
        {70, std::nullopt, 30000, false, 64, 32},
        {0, 20, 1000, false, 40, 20},
        {0, 1, 30000, false, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.setting << " " << c.altitude << " " << c.lowEnd);
        EXPECT_EQ(skySteps(c.setting, c.manifest, c.altitude, c.lowEnd), c.sky);
        EXPECT_EQ(terrainSteps(c.setting, c.manifest, c.altitude, c.lowEnd), c.terrain);
    }
}

// Takes vectors rather than fixed triples so that a test can pass a position with too few numbers.
data::Tour::Sky skyWithMoon(std::vector<double> position, std::vector<double> sunDir) {
    data::Tour::Sky sky;
    data::Tour::Sky::Body moon;
    moon.name = "moon";
    moon.positionM = std::move(position);
    moon.sunDir = std::move(sunDir);
    sky.bodies = std::vector<data::Tour::Sky::Body>{moon};
    return sky;
}

TEST(EarthRecord, TheFullMoonOverheadLightsTheNight) {
    data::CameraPose camera; // on the equator at longitude 0: up is +x
    // Positions count from the Earth's centre, so R is added below to put the Moon at its mean
    // distance from the camera itself.
    const double R = 6378137;
    // Overhead at its mean distance, lit from behind the viewer: full, magnitude -12.73.
    const auto full = moonTerm(skyWithMoon({R + 3.844e8, 0, 0}, {-1, 0, 0}), camera, R);
    ASSERT_TRUE(full);
    EXPECT_NEAR(full->moon.z, 1.0f, 1e-6);
    // Brightness is relative to the Sun, whose magnitude is -26.74: the difference of 14.01
    // magnitudes gives about 2.5e-6.
    EXPECT_NEAR(full->moon.w, std::pow(10.0, -0.4 * (-12.73 + 26.74)), 1e-9);
    EXPECT_TRUE(full->lights);
    // Far below the horizon it lights nothing; a Moon without three numbers is no Moon.
    EXPECT_FALSE(moonTerm(skyWithMoon({-3.844e8, 0, 0}, {-1, 0, 0}), camera, R)->lights);
    // Here the result itself is empty, whereas a Moon below the horizon still yields one with
    // lights unset.
    EXPECT_FALSE(moonTerm(skyWithMoon({3.844e8, 0}, {-1, 0, 0}), camera, R));
}

TEST(EarthRecord, TheSunFadesAroundTheDippedHorizon) {
    const glm::dvec3 tau{0.1, 0.1, 0.1};
    // The second argument is the sine of the Sun's elevation. At the zenith the relative air mass
    // is 1 / (1 + 0.50572 * (90 + 6.07995)^-1.6364), just under 1; with equal depths in all three
    // channels a single exponential gives the expected value.
    EXPECT_NEAR(sunTransmittance(tau, 1.0, 6378137, 0), std::exp(-0.1 * 1.0 / (0.50572 * std::pow(96.07995, -1.6364) + 1)),
                1e-12);
    // The Sun's radius is about 0.27 degrees, so at -0.4 degrees its whole disc is below a
    // sea-level horizon and the result must be exactly zero.
    EXPECT_EQ(sunTransmittance(tau, std::sin(-0.4 * M_PI / 180), 6378137, 0), 0.0);
    // From 10 km the horizon dips by 3.2 degrees: a Sun 2 degrees down is still seen.
    EXPECT_GT(sunTransmittance(tau, std::sin(-2 * M_PI / 180), 6378137, 10000), 0.0);
}

} // namespace
} // namespace atmosphere::earth

namespace atmosphere {
namespace {

TEST(EarthTablesKey, OnlyTheNumbersTheTablesHoldCount) {
    auto manifest = [](const std::string& earth) {
        return platform::json::decode<data::PlanetManifest>(
            R"({"id":"earth","name":"E","radius":6378137,"flattening":0,"minHeight":0,"maxHeight":1,"tour":"t",)"
            R"("layers":[],"earth":)" + earth + "}");
    };
    const std::string base = EarthTables::keyOf(manifest(R"({"mieG":0.8,"top":100000})"));
    // Both mieG and ozone differ from the base, yet the key stays the same, so changing them does
    // not call for new tables.
    EXPECT_EQ(EarthTables::keyOf(manifest(R"({"mieG":0.7,"top":100000,"ozone":[1e-6]})")), base);
    EXPECT_NE(EarthTables::keyOf(manifest(R"({"mieG":0.8,"top":90000})")), base);
    EXPECT_NE(EarthTables::keyOf(manifest(R"({"top":100000,"rayleigh":[6e-6,1.4e-5,3e-5]})")), base);
    EXPECT_NE(EarthTables::keyOf(manifest(R"({"top":100000,"groundAlbedo":0.1})")), base);
}

TEST(EarthTerrainKeys, ReadBackAsTheyWereWritten) {
    // The cases mix variants 0 to 3 with flags alone and combined, so a suffix that is dropped or
    // mistaken for another shows up in the round trip.
    for (const auto& [variant, polar, canyon, air] :
         {std::tuple(0, false, false, false), std::tuple(2, true, false, false), std::tuple(0, true, true, false),
          std::tuple(3, false, true, false), std::tuple(1, false, false, true), std::tuple(2, true, true, true)}) {
        const auto parsed = EarthPipelines::parseTerrainKey(EarthPipelines::terrainKey(variant, polar, canyon, air));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->variant, variant);
        EXPECT_EQ(parsed->polar, polar);
        EXPECT_EQ(parsed->canyon, canyon);
        EXPECT_EQ(parsed->kernelAir, air);
    }
    // The suffixes keep a fixed order, polar, canyon, air, and an unset flag leaves no trace. The
    // last argument may be omitted and then counts as false.
    EXPECT_EQ(EarthPipelines::terrainKey(0, true, true), "0-polar-canyon");
    EXPECT_EQ(EarthPipelines::terrainKey(1, false, true, true), "1-canyon-air");
    // A key must begin with its variant number; without one the parse yields nothing rather than
    // falling back to variant 0.
    EXPECT_FALSE(EarthPipelines::parseTerrainKey("-polar"));
    EXPECT_FALSE(EarthPipelines::parseTerrainKey("x-canyon"));
    EXPECT_FALSE(EarthPipelines::parseTerrainKey(""));
}

} // namespace
} // namespace atmosphere
