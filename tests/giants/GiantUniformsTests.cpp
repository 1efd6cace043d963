// The giant's 640-byte block for one frame: the camera's frame and position, the look's values with
// their defaults and overrides, the layers' low-pass levels, the vortices and the flags.

#include "giants/GiantUniforms.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace giants {
namespace {

// Builds the giant's uniform block from small hand-made inputs and compares its fields with worked
// values. frameAt supplies the planet and camera, withConfig the assets decoded from JSON, and
// composeGiantUniforms joins the two with the settings. The camera position comes out in planet
// radii. Unset config values fall back to defaults, and the settings tried here override the
// config. Tests share no state, but within a test the frame is changed step by step, so the order
// of its checks matters.
GiantFrame frameAt(double lon, double lat, double altitude, double radius = 1e7, double flattening = 0) {
    GiantFrame f;
    f.radius = radius;
    f.flattening = flattening;
    f.camera.lonDeg = lon;
    f.camera.latDeg = lat;
    f.camera.altitude = altitude;
    f.camera.fovYDeg = 60;
    f.drawableHeight = 1080;
    return f;
}

// Fills the config alone, so a test adds layers or rings afterwards. Keys left out of the JSON
// stay unset, which is what lets the composer choose its defaults.
GiantAssets withConfig(const std::string& giantJson) {
    GiantAssets a;
    a.config = platform::json::decode<GiantConfig>(giantJson);
    return a;
}

// The axes come from sines and cosines, and the computed cosine of 90 degrees is not exactly 0,
// hence the tolerance. The fourth component must be exactly 0.
void expectVec(const glm::vec4& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-6);
    EXPECT_NEAR(v.y, y, 1e-6);
    EXPECT_NEAR(v.z, z, 1e-6);
    EXPECT_EQ(v.w, 0.0f);
}

TEST(GiantUniforms, CameraFrameAndPosition) {
    const GiantAssets none;
    // One radius of altitude puts the camera at (1e7 + 1e7) / 1e7 = 2 along x. The pixel angle is
    // 2 * tan(30 degrees) / 1080, about 0.00107 radians.
    auto u = composeGiantUniforms(none, frameAt(0, 0, 1e7), {});
    expectVec(u.east, 0, 1, 0);
    expectVec(u.north, 0, 0, 1);
    expectVec(u.up, 1, 0, 0);
    expectVec(u.cameraPosition, 2, 0, 0);
    EXPECT_NEAR(u.pixelAngle, 0.0010691671, 1e-9);

    // At the pole of a body flattened by 0.1 the surface lies 1 - 0.1 = 0.9 equatorial radii from
    // the centre, so altitude 0 must give 0.9 and not 1.
    u = composeGiantUniforms(none, frameAt(0, 90, 0, 1e7, 0.1), {});
    expectVec(u.cameraPosition, 0, 0, 0.9f);
    EXPECT_FLOAT_EQ(u.inversePolarFactor, float(1 / 0.9));

    // A drawable height of 0 counts as 1, so the angle stays finite.
    GiantFrame zeroHeight = frameAt(0, 0, 0);
    zeroHeight.drawableHeight = 0;
    EXPECT_NEAR(composeGiantUniforms(none, zeroHeight, {}).pixelAngle, 2 * std::tan(M_PI / 6), 1e-6);
}

TEST(GiantUniforms, DefaultsOverridesAndLooks) {
    GiantFrame f = frameAt(0, 0, 1e7, 6.0e7);
    f.time = 100000;
    auto u = composeGiantUniforms(GiantAssets{}, f, {});
    EXPECT_FLOAT_EQ(u.flowPhase, 4000);
    EXPECT_FLOAT_EQ(u.timeLapse, 1500);
    EXPECT_FLOAT_EQ(u.hazeExtinction, 12);
    EXPECT_FLOAT_EQ(u.hazeScaleHeight, 0.0025f);
    EXPECT_FLOAT_EQ(u.detailPeriod, 0.05f);
    EXPECT_FLOAT_EQ(u.detailStrength, 0.25f);
    EXPECT_FLOAT_EQ(u.minnaertK, 0.9f);
    EXPECT_EQ(u.noDataColor, glm::vec4(0.18f, 0.18f, 0.18f, 0));
    EXPECT_EQ(u.one, 1.0f);
    EXPECT_EQ(u.flags, 0u);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(u.colorMatrix[j][j], 1.0f);

    // The matrix's rows become columns; malformed matrices and short colours keep the defaults.
    const auto m = withConfig(R"({"noDataColor": [0.5, 0.5], "minnaertK": 0.8,
        "enhanced": {"colorMatrix": [[1, 2, 3], [4, 5, 6], [7, 8, 9]], "minnaertK": 0.7, "albedoGain": 2}})");
    u = composeGiantUniforms(m, f, {});
    // The matrix sits in the enhanced block but applies in the real look too, unlike minnaertK and
    // albedoGain beside it, which wait for f.enhanced.
    EXPECT_EQ(u.colorMatrix[0], glm::vec4(1, 4, 7, 0));
    EXPECT_EQ(u.colorMatrix[1], glm::vec4(2, 5, 8, 0));
    EXPECT_EQ(u.colorMatrix[2], glm::vec4(3, 6, 9, 0));
    EXPECT_EQ(u.noDataColor.x, 0.18f);
    EXPECT_FLOAT_EQ(u.minnaertK, 0.8f); // the real look
    EXPECT_FLOAT_EQ(u.albedoGain, 1);
    // One matrix has two rows, the other a first row of four numbers. Column 1 of the identity
    // shows that the whole matrix is refused: copying the usable part would have put 2 and 5
    // there.
    for (const char* bad : {R"({"enhanced": {"colorMatrix": [[1, 2, 3], [4, 5, 6]]}})",
                            R"({"enhanced": {"colorMatrix": [[1, 2, 3, 4], [4, 5, 6], [7, 8, 9]]}})"})
        EXPECT_EQ(composeGiantUniforms(withConfig(bad), f, {}).colorMatrix[1], glm::vec4(0, 1, 0, 0)) << bad;
    f.enhanced = true;
    u = composeGiantUniforms(m, f, {});
    EXPECT_FLOAT_EQ(u.minnaertK, 0.7f);
    EXPECT_FLOAT_EQ(u.albedoGain, 2);

    // The settings win; detail tier 0 has no detail; the disc gain scales albedo and haze alone.
    GiantSettings s;
    s.timeLapse = 10;
    s.detail = 0.9;
    s.flow = 0;
    s.debugLayers = true;
    f.diskGain = 0.5;
    u = composeGiantUniforms(m, f, s);
    EXPECT_FLOAT_EQ(u.timeLapse, 10);
    EXPECT_FLOAT_EQ(u.detailStrength, 0.9f);
    // The config's gain of 2 times the disc gain of 0.5 gives 1.
    EXPECT_FLOAT_EQ(u.albedoGain, 1);
    EXPECT_FLOAT_EQ(u.hazeStrength, 0.25f);
    EXPECT_EQ(u.flags, gpu::NBGiantFlags::flowOff | gpu::NBGiantFlags::debugLayers);
    // The tier beats even an explicit setting: s still asks for a detail of 0.9.
    f.detailTier = 0;
    EXPECT_EQ(composeGiantUniforms(m, f, s).detailStrength, 0.0f);
}

TEST(GiantUniforms, VorticesAndHexagon) {
    const auto a = withConfig(R"({"vortices": [
        {"lon": 190, "lat": -22, "semiLonDeg": 12, "semiLatDeg": 6, "periodHours": 10},
        {"lon": 180, "lat": 0, "semiLonDeg": 1, "semiLatDeg": 1, "periodHours": -10, "core": 0.3, "edge": 2},
        {"lon": -190, "lat": 0, "semiLonDeg": 1, "semiLatDeg": 1, "periodHours": 0},
        {"lon": 0, "lat": 0, "semiLonDeg": 1, "semiLatDeg": 1, "periodHours": 1},
        {"lon": 50, "lat": 0, "semiLonDeg": 1, "semiLatDeg": 1, "periodHours": 1}],
        "hexagon": {"colatDeg": 12}})");
    const auto u = composeGiantUniforms(a, frameAt(0, 0, 1e7), {});
    // Five vortices are given, but only the first four are kept.
    EXPECT_EQ(u.vortexCount, 4u);
    // Longitudes are wrapped to -180 up to but not including 180: 190 becomes -170, 180 becomes
    // -180 and -190 becomes 170.
    EXPECT_EQ(u.vortices[0].shape, glm::vec4(-170, -22, 12, 6));
    // The rate is in radians per second: 2 * pi / (10 * 3600) = 0.000174533. A negative period
    // reverses the turn.
    EXPECT_NEAR(u.vortices[0].motion.x, 0.00017453292, 1e-12);
    EXPECT_FLOAT_EQ(u.vortices[0].motion.y, 0.6f);
    EXPECT_FLOAT_EQ(u.vortices[0].motion.z, 1.4f);
    EXPECT_EQ(u.vortices[1].shape.x, -180);
    EXPECT_LT(u.vortices[1].motion.x, 0);
    EXPECT_EQ(u.vortices[1].motion.y, 0.3f);
    EXPECT_EQ(u.vortices[2].shape.x, 170);
    // A period of 0 stands still rather than turning infinitely fast.
    EXPECT_EQ(u.vortices[2].motion.x, 0.0f);
    EXPECT_TRUE(std::isfinite(u.vortices[2].motion.x));
    EXPECT_EQ(u.flags, gpu::NBGiantFlags::hexagon);
    EXPECT_EQ(u.hexagonColatDeg, 12);
    EXPECT_EQ(u.hexagonWidthDeg, 5);
    EXPECT_EQ(u.hexagonOrientationDeg, 0);
}

TEST(GiantUniforms, LowPassLevelOfEachLayer) {
    GiantAssets a;
    // Both layers have the same texel size, so their levels can differ only through maxLod.
    for (float maxLod : {13.0f, 4.0f}) {
        gpu::NBGiantLayer l;
        l.texelDeg = {0.0439453125f, 0.0439453125f};
        l.maxLod = maxLod;
        a.layers.push_back({l, nullptr});
    }
    auto u = composeGiantUniforms(a, frameAt(0, 0, 1e7), {});
    EXPECT_EQ(u.layerCount, 2u);
    // The level is log2 of the low-pass width over the texel size: a default width of 2 degrees
    // gives log2(2 / 0.0439453) = 5.508. The second layer is clamped to its last level, 4.
    EXPECT_NEAR(u.layers[0].lowLod, 5.508, 1e-3);
    EXPECT_EQ(u.layers[1].lowLod, 4);
    EXPECT_EQ(u.layers[2].maxLod, 0); // beyond the count: zero

    a.config = platform::json::decode<GiantConfig>(R"({"enhanced": {"lowpassDeg": 0.01}})");
    u = composeGiantUniforms(a, frameAt(0, 0, 1e7), {});
    // A width of 0.01 degrees is finer than a texel, so the logarithm is negative and is clamped
    // to 0.
    EXPECT_EQ(u.layers[0].lowLod, 0);
}

TEST(GiantUniforms, RingsWithoutALitProfileAreNotDrawn) {
    GiantAssets a = withConfig(R"({"ringOpacity": 0.5})");
    a.rings = platform::json::decode<GiantRings>(
        R"({"innerRadius": 2e7, "outerRadius": 4e7, "profile": "lit.nbt", "tauScale": 3, "normalPole": [0, 0, 2]})");
    GiantFrame f = frameAt(0, 0, 1e7);
    f.ringsHandedOver = true;
    // The config names a profile, but the assets hold no loaded one. The rings then stay off even
    // though they are handed over, and their radii and pole stay zero; only the opacity is still
    // copied.
    const auto u = composeGiantUniforms(a, f, {});
    EXPECT_EQ(u.flags, 0u);
    EXPECT_EQ(giantPipelineIndex(u, false), 0);
    EXPECT_EQ(giantPipelineIndex(u, true), 2);
    EXPECT_EQ(u.ringRadii, glm::vec2(0));
    EXPECT_EQ(u.ringPole, glm::vec4(0));
    EXPECT_FLOAT_EQ(u.ringOpacity, 0.5f);
}

} // namespace
} // namespace giants
