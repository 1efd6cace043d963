// The renderer's filling of the frame record: header, exposure chain, lighting and detail fields,
// cloud block and per-frame layer records.

#include "render/frame/FrameUniforms.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "data/decoders/EarthSite.hpp"
#include "render/RenderTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using data::PlanetManifest;
using gpu::NBFrameUniforms;
namespace FU = render::FrameUniforms;

constexpr double pi = 3.14159265358979323846;
constexpr double degree = pi / 180.0;

/// A terrain world with the given extra keys ("" for none).
PlanetManifest world(const std::string& extra = "") {
    // `extra` goes in just before the closing brace, so it must be bare key-value pairs with no
    // comma at either end. The fixed numbers return in expected values below: radius and
    // flattening in the camera altitude, the radius in the drifts, and minHeight in the cloud
    // block.
    return platform::json::decode<PlanetManifest>(
        R"({"id":"w","name":"W","radius":1737400,"flattening":0.0012,"minHeight":-9000,"maxHeight":10000,)"
        R"("tour":"t.json","layers":[])" +
        (extra.empty() ? std::string() : "," + extra) + "}");
}

PlanetManifest::Clouds clouds(const std::string& json) { return platform::json::decode<PlanetManifest::Clouds>(json); }

// Heading, pitch and field of view are the same for every test. The 60 degree field of view is why
// the expected half angle below is 30 degrees.
data::CameraPose pose(double lonDeg, double latDeg, double altitude) {
    data::CameraPose p;
    p.lonDeg = lonDeg;
    p.latDeg = latDeg;
    p.altitude = altitude;
    p.headingDeg = 30;
    p.pitchDeg = -10;
    p.fovYDeg = 60;
    return p;
}

// The range is half open, `to` excluded, and counts bytes from the start of the record, so padding
// between fields is checked as well.
bool bytesAreZero(const NBFrameUniforms& u, std::size_t from, std::size_t to) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&u);
    for (std::size_t i = from; i < to; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

/// A record full of garbage, as a slot's previous frame might leave it.
NBFrameUniforms dirtyRecord() {
    NBFrameUniforms u;
    // No byte of the pattern is zero, so a field the filler forgets cannot pass for a cleared one.
    // The cast to void* marks the raw overwrite of a class type as intended.
    std::memset(static_cast<void*>(&u), 0xab, sizeof u);
    return u;
}

TEST(FrameUniforms, HeaderComesFromCameraSunManifestAndMatrices) {
    const PlanetManifest m = world(R"("exposure":1.5)");
    const data::CameraPose camera = pose(10, 30, 1000);
    // The basis is taken at the camera's own longitude and latitude, so a sun built from `up` and
    // `east` has known components in the record's local frame.
    const data::CameraMath::ENU enu = data::CameraMath::enuBasis(10, 30);
    const glm::dmat4 viewProj =
        data::CameraMath::projection(60, 1.5, 2) * data::CameraMath::viewMatrix(camera);

    NBFrameUniforms u = dirtyRecord();
    // The sun vector has length 3 * sqrt(2) on purpose. The record must hold it normalised in
    // east, north, up order, which gives sqrt(0.5), 0, sqrt(0.5).
    FU::fillHeader(u, {.manifest = m, .camera = camera, .sunDirection = enu.up * 3.0 + enu.east * 3.0,
                       .time = 12.5, .exposure = 2, .viewProj = viewProj, .aspect = 1.5, .exposureMul = 2});

    const glm::mat4 expected = data::f4(viewProj);
    EXPECT_EQ(std::memcmp(&u.viewProj, &expected, sizeof expected), 0);
    const auto basis = camera.basisENU();
    EXPECT_NEAR(u.cameraRight.x, basis.right.x, 1e-6);
    EXPECT_NEAR(u.cameraUp.z, basis.up.z, 1e-6);
    // The record stores the backward axis, so the sign is the opposite of the camera's forward
    // vector.
    EXPECT_NEAR(u.cameraBack.y, -basis.forward.y, 1e-6);
    EXPECT_NEAR(u.sunENU.x, std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(u.sunENU.y, 0, 1e-6);
    EXPECT_NEAR(u.sunENU.z, std::sqrt(0.5), 1e-6);
    EXPECT_EQ(u.sunENU.w, 0.0f);
    // The flattened surface lies lower away from the equator, by radius * flattening *
    // sin²(latitude). At 30 degrees that is 1737400 * 0.0012 * 0.25 = 521.22, which leaves an
    // altitude of 478.78.
    EXPECT_NEAR(u.cameraAltitude, 1000 - 1737400 * 0.0012 * 0.25, 1e-3);
    EXPECT_FLOAT_EQ(u.cameraLonDeg, 10);
    EXPECT_FLOAT_EQ(u.cameraLatDeg, 30);
    EXPECT_FLOAT_EQ(u.sinLat, 0.5f);
    EXPECT_FLOAT_EQ(u.cosLat, float(std::cos(30 * degree)));
    EXPECT_FLOAT_EQ(u.latRad, float(30 * degree));
    EXPECT_FLOAT_EQ(u.radius, 1737400);
    EXPECT_FLOAT_EQ(u.flattening, 0.0012f);
    EXPECT_FLOAT_EQ(u.tanHalfFovY, float(std::tan(30 * degree)));
    EXPECT_FLOAT_EQ(u.aspect, 1.5f);
    EXPECT_FLOAT_EQ(u.time, 12.5f);
    EXPECT_FLOAT_EQ(u.exposure, 6); // 2 x 1.5 x 2
    // Without an atmosphere: the world of none.
    EXPECT_FLOAT_EQ(u.atmosphereHeight, 1);
    EXPECT_FLOAT_EQ(u.atmosphereScaleHeight, 1);
    EXPECT_FLOAT_EQ(u.fogDensity, 0);
    EXPECT_EQ(u.fogColor, glm::vec4(0));
    EXPECT_EQ(u.sunColor, glm::vec4(1.0f, 0.98f, 0.95f, 0.0f));
    // Everything past the header starts at zero, the layer records included.
    EXPECT_TRUE(bytesAreZero(u, 188, 192));
    // The offsets are plain numbers tied to the record's layout, so a change of layout has to be
    // carried over here. The record started out dirty, so zeros prove that fillHeader clears the
    // fields that the other fillers write later.
    EXPECT_TRUE(bytesAreZero(u, 224, sizeof u));
}

TEST(FrameUniforms, DegenerateInputsNeverReachTheRecordAsNaN) {
    const PlanetManifest m = world(R"("atmosphere":{"height":100000,"scaleHeight":8000,"fogDensity":1e-5,)"
                                   R"("fogColor":[0.5,0.6,0.7,9],"sunColor":[1,0.9,0.8]})");
    // One row holds the doubtful inputs and the two values that must be written in their place.
    struct Case {
        double fovYDeg;
        double aspect;
        glm::dvec3 sun;
        float tanHalfFovY;
        float aspectWritten;
    };
    // A field of view of 0 is raised to 0.01 degrees (half is 0.005), 180 is lowered to 179 (half
    // is 89.5), and NaN becomes 50 (half is 25). An aspect that is zero, negative, NaN or infinite
    // becomes 16:9, while a usable one such as 2 passes through.
    const Case cases[] = {
        {60, 0, {0, 0, 1}, float(std::tan(30 * degree)), float(16.0 / 9.0)},
        {60, -2, {0, 0, 0}, float(std::tan(30 * degree)), float(16.0 / 9.0)},
        {0, NAN, {NAN, 0, 0}, float(std::tan(0.005 * degree)), float(16.0 / 9.0)},
        {180, 2, {0, 0, 1}, float(std::tan(89.5 * degree)), 2.0f},
        {NAN, INFINITY, {0, 0, 1}, float(std::tan(25 * degree)), float(16.0 / 9.0)},
    };
    for (const Case& c : cases) {
        data::CameraPose camera = pose(0, 0, 100);
        camera.fovYDeg = c.fovYDeg;
        NBFrameUniforms u;
        FU::fillHeader(u, {.manifest = m, .camera = camera, .sunDirection = c.sun, .aspect = c.aspect});
        EXPECT_FLOAT_EQ(u.tanHalfFovY, c.tanHalfFovY) << c.fovYDeg;
        EXPECT_FLOAT_EQ(u.aspect, c.aspectWritten) << c.aspect;
        // Normalising a zero or NaN sun would divide by zero or spread the NaN. Only finiteness is
        // required here, not a particular direction.
        EXPECT_TRUE(std::isfinite(u.sunENU.x) && std::isfinite(u.sunENU.y) && std::isfinite(u.sunENU.z));
        EXPECT_FLOAT_EQ(u.exposure, 1); // the input's default exposure, no world factor, no setting
        // The manifest's fourth number, 9, must not reach the record: w stays 0.
        EXPECT_EQ(u.fogColor, glm::vec4(0.5f, 0.6f, 0.7f, 0.0f));
        EXPECT_FLOAT_EQ(u.atmosphereScaleHeight, 8000);
    }
}

TEST(FrameUniforms, ExposureChainMultipliesInOrder) {
    const PlanetManifest m = world();
    const data::CameraPose camera = pose(0, 0, 100);
    NBFrameUniforms u;
    // 1.25 * 2.0 = 2.5: the input's exposure times the setting, with no factor from this manifest.
    FU::fillHeader(u, {.manifest = m, .camera = camera, .exposure = 1.25, .exposureMul = 2.0});
    EXPECT_FLOAT_EQ(u.exposure, 2.5);
    // Scales the value already in the record, 2.5 * 0.5 = 1.25. It has to follow fillHeader, which
    // writes the exposure anew and would discard an earlier factor.
    FU::multiplyExposure(u, 0.5);
    EXPECT_FLOAT_EQ(u.exposure, 1.25);
    // An absent setting counts as a factor of 1.
    FU::fillHeader(u, {.manifest = m, .camera = camera, .exposure = 1.25, .exposureMul = std::nullopt});
    EXPECT_FLOAT_EQ(u.exposure, 1.25);
}

// The order checked is: the setting, then the site's relief if the manifest has an "earth" key,
// then the manifest's own strength, then 0.5.
TEST(FrameUniforms, LightingStrengthPrecedence) {
    data::EarthSite relief;
    relief.relief = 0.3;
    // A site that exists but has no relief value, which must behave as if it had nothing to say
    // about lighting.
    const data::EarthSite flat;
    struct Case {
        const char* manifestKeys;
        std::optional<double> setting;
        const data::EarthSite* site;
        float expected;
    };
    const Case cases[] = {
        {R"("lightingStrength":0.6,"earth":{})", 0.9, &relief, 0.9f}, // the setting wins
        {R"("lightingStrength":0.6)", std::nullopt, nullptr, 0.6f},
        {"", std::nullopt, nullptr, 0.5f},
        {R"("lightingStrength":0.6,"earth":{})", std::nullopt, &relief, 0.3f}, // an Earth site's relief
        {R"("lightingStrength":0.6)", std::nullopt, &relief, 0.6f},            // not an Earth world
        {R"("lightingStrength":0.6,"earth":{})", std::nullopt, &flat, 0.6f},   // no relief on the site
    };
    for (const Case& c : cases) {
        const PlanetManifest m = world(c.manifestKeys);
        NBFrameUniforms u{};
        FU::fillLightingAndDetail(u, {.manifest = m, .lightingStrengthSetting = c.setting, .earth = c.site});
        EXPECT_FLOAT_EQ(u.lightingStrength, c.expected) << c.manifestKeys;
    }
}

TEST(FrameUniforms, DetailFieldsTakeDefaultsOverridesAndTheEarthRule) {
    // Has no "detail" block, so the detail numbers expected below are the built-in defaults. Only
    // the two keys given here differ from a plain world.
    const PlanetManifest bare = world(R"("ambient":0.02,"albedoLinear":true)");
    NBFrameUniforms u{};
    // Three inputs lie outside their range on purpose: -5 sky samples become 0, a surface detail
    // of 2 becomes the flag value 1, and tier 7 is cut to 2.
    FU::fillLightingAndDetail(u, {.manifest = bare, .layerCount = 3, .hasDetailTiles = false, .debugFlags = 0x12,
                                  .skySamples = -5, .surfaceDetail = 2, .detailTier = 7});
    EXPECT_FLOAT_EQ(u.ambient, 0.02f);
    EXPECT_EQ(u.layerCount, 3u);
    EXPECT_EQ(u.debugFlags, 0x12u);
    EXPECT_EQ(u.skySamples, 0u);
    EXPECT_EQ(u.enhanced, 1u);
    EXPECT_EQ(u.detailTier, 2u);
    EXPECT_FLOAT_EQ(u.finestMetres, 0.05f);
    // A terrain tile size of 0 goes with having no detail tiles, while the regolith size keeps its
    // default of 4 metres even then.
    EXPECT_FLOAT_EQ(u.terrainTileMetres, 0);
    EXPECT_FLOAT_EQ(u.regolithTileMetres, 4);
    EXPECT_FLOAT_EQ(u.rockiness, 0.5f);
    EXPECT_FLOAT_EQ(u.albedoStrength, 0.3f);
    EXPECT_FLOAT_EQ(u.hurst, 0.75f);
    EXPECT_FLOAT_EQ(u.anchorMetres, 60);
    EXPECT_FLOAT_EQ(u.anchorAmplitude, 2.5f);
    EXPECT_FLOAT_EQ(u.terrainRmsMetres, 1);
    EXPECT_FLOAT_EQ(u.regolithRmsMetres, 0.05f);
    EXPECT_FLOAT_EQ(u.residualGain, 1);
    // Flags from the manifest are written as the floats 1 and 0, not as integers.
    EXPECT_FLOAT_EQ(u.albedoLinear, 1);
    EXPECT_FLOAT_EQ(u.irregular, 0);

    const std::string detail = R"("detail":{"terrainHeight":"a","terrainAlbedo":"b","regolithHeight":"c",)"
                               R"("regolithAlbedo":"d","terrainTileMetres":32,"regolithTileMetres":2,)"
                               R"("residualGain":0.7,"anchorMetres":45})";
    data::EarthSite withDetail;
    // Unlike the lighting strength, the detail tiles on an Earth world depend on this flag, so a
    // second site is needed with it set.
    withDetail.detail = true;
    // Each row combines the conditions that decide the tile size with the possible sources of the
    // residual gain.
    struct Case {
        std::string keys;
        bool tiles;
        const data::EarthSite* site;
        std::optional<double> residualOverride;
        float tile;
        float residualGain;
    };
    // The tile size of 32 survives only if tiles are loaded and, on a world with an "earth" key,
    // the site has detail too; otherwise it is 0. The residual gain does not depend on either
    // condition. The last row leaves both numbers out and gets the defaults 64 and 1.
    const Case cases[] = {
        {detail, true, nullptr, std::nullopt, 32, 0.7f},
        {detail, false, nullptr, std::nullopt, 0, 0.7f},                  // no tiles loaded
        {detail + R"(,"earth":{})", true, nullptr, std::nullopt, 0, 0.7f}, // an Earth site without detail
        {detail + R"(,"earth":{})", true, &withDetail, std::nullopt, 32, 0.7f},
        {detail, true, nullptr, 1.5, 32, 1.5f},                           // the renderer's override wins
        {R"("detail":{"terrainHeight":"a","terrainAlbedo":"b","regolithHeight":"c","regolithAlbedo":"d"})", true,
         nullptr, std::nullopt, 64, 1.0f},
    };
    for (const Case& c : cases) {
        const PlanetManifest m = world(c.keys + R"(,"irregular":true)");
        NBFrameUniforms v{};
        // The low ends of the ranges, against the high ends above: surface detail 0 turns
        // `enhanced` off, and tier -3 is raised to 0.
        FU::fillLightingAndDetail(v, {.manifest = m, .earth = c.site, .hasDetailTiles = c.tiles,
                                      .surfaceDetail = 0, .detailTier = -3, .residualGainOverride = c.residualOverride});
        EXPECT_FLOAT_EQ(v.terrainTileMetres, c.tile) << c.keys;
        EXPECT_FLOAT_EQ(v.residualGain, c.residualGain) << c.keys;
        EXPECT_EQ(v.enhanced, 0u);
        EXPECT_EQ(v.detailTier, 0u);
        EXPECT_FLOAT_EQ(v.irregular, 1);
    }
}

/// The cloud block of `block` on a world with a thin atmosphere, at camera altitude h.
gpu::NBClouds cloudsAt(const std::string& block, double h, std::optional<gpu::PixelFormat> texture = std::nullopt,
                       bool noise = false, double time = 0, double lonDeg = 0, double latDeg = 0) {
    // Static, so the manifest is parsed once for the many calls. Its fog density and colours feed
    // expected values such as the default clear-air extinction.
    static const PlanetManifest m = world(R"("atmosphere":{"height":250000,"scaleHeight":15900,"fogDensity":2e-5,)"
                                          R"("fogColor":[0.9,0.8,0.6],"sunColor":[1,0.9,0.7]})");
    const PlanetManifest::Clouds c = clouds(block);
    const data::CameraPose camera = pose(lonDeg, latDeg, h);
    // The altitude is passed as `h` itself, not derived from the pose, so tests can hit the middle
    // of a window exactly. The structure setting of 0.5 is the ceiling of every `structureWeight`
    // below.
    return FU::cloudUniforms({.clouds = c, .manifest = m, .cloudTextureFormat = texture, .hasCloudNoise = noise,
                              .camera = camera, .cameraAltitude = h, .time = time, .pixelAngle = 0.001,
                              .cloudStructure = 0.5});
}

TEST(FrameUniforms, CloudBlockDefaults) {
    // 10000 metres lies below the deck, so the values that depend on the camera's height,
    // `sunVisibility` and `deckTopBlend`, are still 0.
    const gpu::NBClouds r = cloudsAt("{}", 10000);
    EXPECT_EQ(r.cloudColor, glm::vec4(0.9f, 0.88f, 0.81f, 0));
    EXPECT_EQ(r.insideColor, glm::vec4(0.93f, 0.97f, 0.9f, 0));
    EXPECT_EQ(r.belowColor, glm::vec4(0.85f, 0.97f, 0.8f, 0));
    // The divisor is the default cloud extinction, so the result is 0.025. That division is why an
    // extinction of zero gets a check of its own further down.
    EXPECT_FLOAT_EQ(r.lightFalloff.x, float(3e-5 / 0.0012));
    EXPECT_FLOAT_EQ(r.clearExtinction.y, 2e-5f); // the atmosphere's fog density, gain 1
    EXPECT_FLOAT_EQ(r.topAltitude, 70000);
    EXPECT_FLOAT_EQ(r.baseAltitude, 47500);
    EXPECT_FLOAT_EQ(r.hazeBaseAltitude, 31000);
    EXPECT_FLOAT_EQ(r.cloudExtinction, 0.0012f);
    EXPECT_FLOAT_EQ(r.hazeExtinction, 0.0001f);
    EXPECT_FLOAT_EQ(r.markingStrength, 1);
    EXPECT_FLOAT_EQ(r.minHeight, -9000);
    // Only the lowest bit is set with neither a cloud texture nor a noise volume.
    EXPECT_EQ(r.textureFlags, 1u);
    EXPECT_FLOAT_EQ(r.structureWeight, 0); // no noise volume
    EXPECT_FLOAT_EQ(r.limbExtinction, 0.00015f);
    EXPECT_FLOAT_EQ(r.limbScaleHeight, 4000);
    EXPECT_FLOAT_EQ(r.minnaertK, 1.2f);
    EXPECT_FLOAT_EQ(r.sunVisibility, 0);
    EXPECT_FLOAT_EQ(r.deckTopBlend, 0);
    EXPECT_FLOAT_EQ(r.pixelAngle, 0.001f);
    EXPECT_EQ(r.markDark, glm::vec4(0.72f, 0.6f, 0.42f, 0));
    EXPECT_EQ(r.markBright, glm::vec4(1.05f, 1.04f, 1.0f, 0));
    EXPECT_FLOAT_EQ(r.noisePeriod, 8000);
    EXPECT_FLOAT_EQ(r.noisePeriodVertical, 3000);
    EXPECT_FLOAT_EQ(r.coveragePeriod, 64000);
    EXPECT_FLOAT_EQ(r.holeStrength, 0.5f);
    EXPECT_FLOAT_EQ(r.shadowStrength, 1.2f);
    EXPECT_FLOAT_EQ(r.lobeStrength, 1);
    EXPECT_EQ(r.nearSteps, 5);
    EXPECT_FLOAT_EQ(r.densityBrightness, 0.4f);
    EXPECT_EQ(r.driftOrigin, glm::vec2(0));
    // Padding is checked too, so that the block is the same, byte for byte, for the same inputs.
    EXPECT_EQ(r._pad0, glm::vec2(0));

    // A colour of fewer than three numbers falls back; more than three keep the first three.
    const gpu::NBClouds c = cloudsAt(R"({"cloudColor":[1,0],"markDark":[0.1,0.2,0.3,0.4]})", 0);
    EXPECT_EQ(c.cloudColor, glm::vec4(0.9f, 0.88f, 0.81f, 0));
    EXPECT_EQ(c.markDark, glm::vec4(0.1f, 0.2f, 0.3f, 0));
}

TEST(FrameUniforms, CloudBands) {
    // `bands` lists just the slots in use, and its size is also the expected band count.
    struct Case {
        const char* block;
        std::vector<std::vector<float>> bands; // base, extinction, depth above, density
    };
    // A band reaches from its base up to the next base, the highest one up to the deck's top, and
    // the depth above sums extinction times thickness over the higher bands. In the fourth case
    // the band at 60000 adds 10000 * 0.0006 = 6 and the one at 52000 adds 8000 * 0.002 = 16, so
    // the lowest has 22 above it. A row without a third number gets density 1.
    const Case cases[] = {
        // No bands: the default band.
        {"{}", {{47500, 0.0012f, 0, 1}}},
        {R"({"baseAltitude":45000,"cloudExtinction":0.002})", {{45000, 0.002f, 0, 1}}},
        // Every base at or above the top: the same default band.
        {R"({"topAltitude":60000,"bands":[[60000,0.1],[65000,0.2,3]]})", {{47500, 0.0012f, 0, 1}}},
        // Sorted by base; a short row dropped; depth above = the bands above up to the top.
        {R"({"bands":[[52000,0.002,0.8],[47500,0.0012],[9],[60000,0.0006,1]]})",
         {{47500, 0.0012f, 22, 1}, {52000, 0.002f, 6, 0.8f}, {60000, 0.0006f, 0, 1}}},
        // Nine usable rows: the eight lowest; equal bases keep their order; one above the top dropped.
        {R"({"bands":[[9000,1,9],[8000,1,8],[7000,1,7],[6000,1,6],[5000,1,5],[4000,1,4],[3000,1,3],)"
         R"([2000,1,2],[2000,1,2.5],[80000,1,1]]})",
         {{2000, 1, 68000, 2}, {2000, 1, 67000, 2.5f}, {3000, 1, 66000, 3}, {4000, 1, 65000, 4},
          {5000, 1, 64000, 5}, {6000, 1, 63000, 6}, {7000, 1, 62000, 7}, {8000, 1, 0, 8}}},
    };
    for (const Case& c : cases) {
        const gpu::NBClouds r = cloudsAt(c.block, 0);
        ASSERT_EQ(r.bandCount, c.bands.size()) << c.block;
        // Runs over all eight slots, not just the used ones, because the unused ones have required
        // values as well.
        for (std::size_t i = 0; i < 8; ++i) {
            SCOPED_TRACE(std::string(c.block) + " band " + std::to_string(i));
            if (i < c.bands.size()) {
                EXPECT_FLOAT_EQ(r.bandBase[i], c.bands[i][0]);
                EXPECT_FLOAT_EQ(r.bandExtinction[i], c.bands[i][1]);
                EXPECT_NEAR(r.bandDepthAbove[i], c.bands[i][2], 1e-3);
                EXPECT_FLOAT_EQ(r.bandDensity[i], c.bands[i][3]);
            } else {
                // An unused slot sits at the top of the deck with nothing in it, so it adds no
                // thickness and no extinction whatever the count.
                EXPECT_FLOAT_EQ(r.bandBase[i], r.topAltitude);
                EXPECT_EQ(r.bandExtinction[i], 0);
                EXPECT_EQ(r.bandDepthAbove[i], 0);
                EXPECT_EQ(r.bandDensity[i], 0);
            }
        }
    }
}

TEST(FrameUniforms, CloudValuesThatFollowTheCameraAndTheClock) {
    // nearSteps is clamped.
    EXPECT_EQ(cloudsAt(R"({"nearSteps":0})", 0).nearSteps, 1);
    // With the line above, this fixes the range at 1 to 12; the 7 below shows that a value inside
    // it is left alone.
    EXPECT_EQ(cloudsAt(R"({"nearSteps":40})", 0).nearSteps, 12);
    EXPECT_EQ(cloudsAt(R"({"nearSteps":7})", 0).nearSteps, 7);

    // Texture flags.
    EXPECT_EQ(cloudsAt("{}", 0, gpu::PixelFormat::rgba8Unorm_sRGB).textureFlags, 0x7u);
    // Read together, these results give each bit its cause: bit 0 is set in all of them, bit 1
    // comes with a texture, bit 2 with a colour format rather than the single-channel r8Unorm, and
    // bit 3 with the noise volume.
    EXPECT_EQ(cloudsAt("{}", 0, gpu::PixelFormat::astc_10x10_sRGB).textureFlags, 0x7u);
    EXPECT_EQ(cloudsAt("{}", 0, gpu::PixelFormat::r8Unorm).textureFlags, 0x3u);
    EXPECT_EQ(cloudsAt("{}", 0, std::nullopt, true).textureFlags, 0x9u);

    // Smoothstep windows of the camera altitude.
    EXPECT_FLOAT_EQ(cloudsAt("{}", 60500).sunVisibility, 0.5f);
    EXPECT_FLOAT_EQ(cloudsAt("{}", 64000).sunVisibility, 1);
    // A smoothstep is 0.5 at the middle of its window, so this window is centred on the deck's top
    // at 70000. The next line lowers the top to 50000 and finds the blend complete 1000 metres
    // above it, so the window moves with the top.
    EXPECT_FLOAT_EQ(cloudsAt("{}", 70000).deckTopBlend, 0.5f);
    EXPECT_FLOAT_EQ(cloudsAt(R"({"topAltitude":50000})", 51000).deckTopBlend, 1);
    // Both edges are equal here, which would make a plain smoothstep divide by zero. The window
    // must act as a step instead, already 1 half a metre above the edge.
    EXPECT_FLOAT_EQ(cloudsAt(R"({"sunHiddenAltitude":1000,"sunVisibleAltitude":1000})", 1000.5).sunVisibility, 1);

    // Clear-air gain from the ground value to the value aloft.
    const char* gain = R"({"clearExtinction":0.001,"clearGainGround":0.5,"clearGain":2})";
    // The ground gain applies in full at altitude 0: 0.001 * 0.5.
    EXPECT_FLOAT_EQ(cloudsAt(gain, 0).clearExtinction.x, 0.0005f);
    // Halfway up the window the gain is the mean of 0.5 and 2, which is 1.25. Different components
    // are read on these lines because a single number fills all of them.
    EXPECT_FLOAT_EQ(cloudsAt(gain, 1500).clearExtinction.z, 0.00125f);
    EXPECT_FLOAT_EQ(cloudsAt(gain, 9000).clearExtinction.y, 0.002f);
    // A list sets each component separately. With a gain altitude of 0 the window is empty, so one
    // metre up the gain is already the default 1 and not the ground value 0, which would have
    // wiped the colour out.
    EXPECT_FLOAT_EQ(cloudsAt(R"({"clearExtinction":[1,2,3],"clearGainAltitude":0,"clearGainGround":0})", 1)
                        .clearExtinction.z,
                    3);

    // Fine structure: 0 without noise; with it the altitude window times the setting (0.5 here).
    EXPECT_FLOAT_EQ(cloudsAt("{}", 30000, std::nullopt, true).structureWeight, 0.5f);
    // Halfway through the rising edge the window gives 0.5, and times the setting of 0.5 that is
    // 0.25. The next line finds the same on the falling edge at 175000.
    EXPECT_FLOAT_EQ(cloudsAt("{}", 21500, std::nullopt, true).structureWeight, 0.25f);
    EXPECT_FLOAT_EQ(cloudsAt("{}", 175000, std::nullopt, true).structureWeight, 0.25f);
    // A list needs four altitudes. With three there is no window at all, so the full weight comes
    // out even at altitude 0, far below the default rising edge.
    EXPECT_FLOAT_EQ(cloudsAt(R"({"structureAltitudes":[1,2,3]})", 0, std::nullopt, true).structureWeight, 0.5f);
    // Equal pairs make both edges steps, and an altitude of 10 lies between them.
    EXPECT_FLOAT_EQ(cloudsAt(R"({"structureAltitudes":[0,0,5e5,5e5]})", 10, std::nullopt, true).structureWeight,
                    0.5f);

    // The drift: the wind's metres plus the camera's, wrapped into the period 8000 x 4 x 8.
    const double radius = 1737400, period = 256000;
    // Ten seconds at longitude and latitude 0 leave only the wind's share: 600 metres, so the
    // default speed is 60 metres per second.
    const gpu::NBClouds still = cloudsAt("{}", 0, std::nullopt, false, 10, 0, 0);
    EXPECT_FLOAT_EQ(still.driftOrigin.x, 600);
    const gpu::NBClouds west = cloudsAt("{}", 0, std::nullopt, false, 0, -1, -2);
    // One degree west at latitude -2 is about -30305 metres. `fmod` keeps the minus sign, so
    // adding the period brings it into range at about 225695.
    EXPECT_NEAR(west.driftOrigin.x, std::fmod(-radius * std::cos(2 * degree) * degree, period) + period, 0.05);
    // Metres to the north need no cosine: two degrees south are about -60647, which wraps to about
    // 195353.
    EXPECT_NEAR(west.driftOrigin.y, std::fmod(-radius * 2 * degree, period) + period, 0.05);
    // A negative wind wraps in the same way: -10 metres after one second becomes 255990.
    EXPECT_FLOAT_EQ(cloudsAt(R"({"windSpeed":-10})", 0, std::nullopt, false, 1).driftOrigin.x, float(period - 10));

    // A zero period or extinction gives finite values, never NaN or infinity.
    const gpu::NBClouds zero = cloudsAt(R"({"noisePeriod":0,"cloudExtinction":0})", 0, std::nullopt, false, 5);
    EXPECT_TRUE(std::isfinite(zero.driftOrigin.x) && std::isfinite(zero.driftOrigin.y));
    EXPECT_TRUE(std::isfinite(zero.lightFalloff.x));
}

TEST(FrameUniforms, CloudsAreWrittenOnlyOnAWorldWithADeck) {
    const PlanetManifest bare = world();
    const data::CameraPose camera = pose(0, 0, 47500);
    // Starts dirty, so the zeros found in the cloud block must come from fillHeader's clearing and
    // not from a fresh record.
    NBFrameUniforms u = dirtyRecord();
    FU::fillHeader(u, {.manifest = bare, .camera = camera});
    FU::fillLightingAndDetail(u, {.manifest = bare});
    FU::fillLayers(u, {.layers = {}, .camera = camera, .radius = bare.radius});
    // These offsets bound the cloud block, which ends where the layer records begin at 688.
    EXPECT_TRUE(bytesAreZero(u, 336, 688));

    const PlanetManifest venus = world(R"("clouds":{"exposureBelow":1.6})");
    FU::fillHeader(u, {.manifest = venus, .camera = camera, .exposure = 2});
    // Has to follow fillHeader, because it multiplies the exposure already in the record: 2 * 1.6
    // = 3.2. The altitude of 47500 is the default base of the deck.
    FU::fillClouds(u, {.clouds = *venus.clouds, .manifest = venus, .camera = camera, .cameraAltitude = 47500});
    EXPECT_EQ(u.clouds.textureFlags, 1u);
    EXPECT_EQ(u.clouds.bandCount, 1u);
    EXPECT_FLOAT_EQ(u.exposure, 3.2f); // the deck's exposure at its base
}

// Origin and size go in twice: as doubles in the descriptor, which the expected values are
// computed from, and as floats in the layer's own record. Height scale and flags are markers that
// must arrive unchanged in the frame record.
data::LoadedLayer layer(std::vector<double> origin, std::vector<double> size, float anchorMetres) {
    data::LoadedLayer l;
    l.descriptor.id = "l";
    l.descriptor.originDeg = origin;
    l.descriptor.sizeDeg = size;
    l.uniforms.originDeg = glm::vec2(float(origin[0]), float(origin[1]));
    l.uniforms.sizeDeg = glm::vec2(float(size[0]), float(size[1]));
    l.uniforms.anchorMetres = anchorMetres;
    l.uniforms.heightScale = 19900;
    l.uniforms.flags = gpu::NBLayerFlags::height;
    return l;
}

// `fmod` keeps the sign of `x`, so a negative remainder is moved up by one period: -30 with a
// period of 100 gives 70.
double wrapped(double x, double period) {
    double r = std::fmod(x, period);
    return r < 0 ? r + period : r;
}

TEST(FrameUniforms, LayerRecordsFollowTheCamera) {
    const double radius = 1737400;
    const std::vector<data::LoadedLayer> layers = {
        layer({-180, 90}, {360, 180}, 30),   // global, its own anchor
        layer({175, 10}, {10, 5}, 0),        // across the antimeridian, the world's anchor
    };
    struct Case {
        double lonDeg, latDeg;
    };
    // The positions cover an ordinary point, one just past the antimeridian, one in the negative
    // quadrant, and a longitude of 540, which must count as 180.
    for (const Case c : {Case{10, 20}, Case{-178, 7.5}, Case{-10, -40}, Case{540, 0}}) {
        SCOPED_TRACE(std::to_string(c.lonDeg) + "/" + std::to_string(c.latDeg));
        const data::CameraPose camera = pose(c.lonDeg, c.latDeg, 100);
        NBFrameUniforms u = dirtyRecord();
        // fillLayers takes these two values from the record itself, so they must be in place
        // before the call. The 60 stands in for a layer whose own anchor is 0, and the 4 sets the
        // regolith period.
        u.anchorMetres = 60;
        u.regolithTileMetres = 4;
        FU::fillLayers(u, {.layers = layers, .camera = camera, .radius = radius});

        const double y = radius * c.latDeg * degree;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const gpu::NBLayer& r = u.layers[i];
            const auto& d = layers[i].descriptor;
            // Everything but the three camera fields is the layer's own record.
            EXPECT_FLOAT_EQ(r.heightScale, 19900);
            EXPECT_EQ(r.flags, gpu::NBLayerFlags::height);
            EXPECT_EQ(r.originDeg, layers[i].uniforms.originDeg);
            // `remainder` picks the shorter way round. For the second layer, centred on 180, a
            // camera at -178 is -358 degrees away by subtraction but 2 degrees by the short way.
            double centreOffset = std::remainder(c.lonDeg - (d.originDeg[0] + d.sizeDeg[0] / 2), 360.0);
            // Metres to the east shrink with the cosine of the latitude; the metres to the north
            // in `y` do not, and they do not depend on the layer.
            const double x = radius * std::cos(c.latDeg * degree) * centreOffset * degree;
            // Forty anchor lengths: 1200 metres for the first layer with its own 30, and 2400 for
            // the second, which falls back on the world's 60.
            const double anchorPeriod = 40 * (i == 0 ? 30.0 : 60.0);
            EXPECT_NEAR(r.detailOriginM.x, wrapped(x, anchorPeriod), 0.02);
            EXPECT_NEAR(r.detailOriginM.y, wrapped(y, anchorPeriod), 0.02);
            // This period is the same for both layers, since it comes from the world's regolith
            // tile: 1280 is 320 tiles of 4 metres.
            EXPECT_NEAR(r.regolithOriginM.x, wrapped(x, 1280), 0.02);
            EXPECT_NEAR(r.regolithOriginM.y, wrapped(y, 1280), 0.02);
            EXPECT_GE(r.detailOriginM.x, 0);
            EXPECT_LT(r.detailOriginM.x, anchorPeriod);
            const double rel = std::remainder(d.originDeg[0] - c.lonDeg, 360.0);
            // `remainder` can return exactly 180, but the written range is half open, so that
            // value must appear as -180.
            EXPECT_NEAR(r.originRelDeg.x, rel == 180 ? -180 : rel, 1e-4);
            EXPECT_GE(r.originRelDeg.x, -180);
            EXPECT_LT(r.originRelDeg.x, 180);
            // Latitude does not wrap, so this is a plain difference.
            EXPECT_NEAR(r.originRelDeg.y, d.originDeg[1] - c.latDeg, 1e-4);
        }
        // Fewer than five active layers: the other records are zero.
        EXPECT_TRUE(bytesAreZero(u, 688 + 2 * sizeof(gpu::NBLayer), 1248));
    }

    // The camera just east of the antimeridian sees the layer that starts west of it 7 degrees west.
    NBFrameUniforms u{};
    u.regolithTileMetres = 4;
    FU::fillLayers(u, {.layers = layers, .camera = pose(-178, 8, 100), .radius = radius});
    // 175 - (-178) is 353, and the short way round is -7. Without the wrap the layer would be
    // placed almost a full turn to the east.
    EXPECT_FLOAT_EQ(u.layers[1].originRelDeg.x, -7);

    // More than five layers: five records.
    const std::vector<data::LoadedLayer> seven(7, layer({0, 10}, {1, 1}, 10));
    // The record has room for five layers, so the last two of the seven must be left out and not
    // written past the array.
    FU::fillLayers(u, {.layers = seven, .camera = pose(0, 0, 100), .radius = radius});
    for (const gpu::NBLayer& r : u.layers) EXPECT_FLOAT_EQ(r.heightScale, 19900);
}

TEST(FrameUniforms, CameraAltitudeAndPixelAngle) {
    // At the pole the whole flattening counts: 500 - 1000 * 0.01 = 490. At the equator, on the
    // next line, nothing is taken off.
    EXPECT_DOUBLE_EQ(FU::cameraAltitude(pose(0, 90, 500), 1000, 0.01), 490);
    EXPECT_DOUBLE_EQ(FU::cameraAltitude(pose(0, 0, 500), 1000, 0.01), 500);
    // The view is 2 * tan(45°) = 2 high at unit distance, shared among 1000 pixels. A height of 0
    // pixels is treated as 1, which gives 2 instead of a division by zero.
    EXPECT_DOUBLE_EQ(FU::pixelAngle(90, 1000), 2.0 / 1000);
    EXPECT_DOUBLE_EQ(FU::pixelAngle(90, 0), 2.0);
}

} // namespace
