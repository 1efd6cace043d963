// The comet's frame values: the sky rotation it needs, the record the fragment function gets (the image
// plane seen from the camera's east-north-up frame, the fallbacks of short arrays, saturation, rod gains
// and extinction), the light it adds to the eye's background grid, and the test comet's file.

#include "giants/CometFrame.hpp"
#include "giants/CometRenderer.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace giants {
namespace {

/// A comet due north on the horizon of longitude 0, latitude 0 with the identity sky: its image plane's
/// u runs east and v up, the wide image over [-0.5, 0.5]², the inner one over [-0.1, 0.1]².
const char* const kComet = R"({"id": "c1", "centre": [0, 0, 1], "axisX": [0, 1, 0], "axisY": [1, 0, 0],
  "wide": {"file": "w.nbt", "rect": [-0.5, 0.5, -0.5, 0.5]}, "inner": {"file": "i.nbt", "rect": [-0.1, 0.1, -0.1, 0.1]},
  "scale": 2, "dustColour": [1, 0, 0], "gasColour": [0, 1, 0], "ionColour": [0, 0, 1]})";

data::CometSky comet(const char* json = kComet) { return platform::json::decode<data::CometSky>(json); }

data::CometSky with(const std::string& extra) {
    std::string json = kComet;
    json.insert(json.size() - 1, ", " + extra);
    return comet(json.c_str());
}

const SkyRotation identity{glm::dvec3(1, 0, 0), glm::dvec3(0, 1, 0), glm::dvec3(0, 0, 1)};

gpu::NBComet record(const data::CometSky& c, const CometSettings& settings = {}, const SkyRotation& rotation = identity,
                    const atmosphere::EyeFrame* eye = nullptr) {
    return cometRecord(c, rotation, data::CameraPose{}, 0.5, glm::vec4(0.3f, 0.2f, 0.1f, 9), eye, settings);
}

TEST(CometFrame, NeedsASkyOfExactlyThreeFullRows) {
    using Rows = std::vector<std::vector<double>>;
    const struct {
        const char* what;
        std::optional<Rows> rows;
        bool usable;
    } cases[] = {
        {"absent", std::nullopt, false},
        {"two rows", Rows{{1, 0, 0}, {0, 1, 0}}, false},
        {"four rows", Rows{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}, false},
        {"a short row", Rows{{1, 0, 0}, {0, 1}, {0, 0, 1}}, false},
        {"three rows", Rows{{0, 1, 0, 7}, {0, 0, 1}, {1, 0, 0}}, true},
    };
    for (const auto& c : cases) {
        data::Tour::Sky sky;
        sky.icrfToBody = c.rows;
        const auto rotation = skyRotation(&sky);
        EXPECT_EQ(rotation.has_value(), c.usable) << c.what;
        if (rotation) {
            EXPECT_EQ((*rotation)[0], glm::dvec3(0, 1, 0)) << "a row's first three numbers";
        }
    }
    EXPECT_FALSE(skyRotation(nullptr));
}

TEST(CometFrame, RecordTurnsTheCameraFrameIntoTheImagePlane) {
    // Identity sky: east, north and up at (0, 0) are body y, z and x, so the comet's axes give u = east,
    // v = up, w = north.
    auto r = record(comet());
    EXPECT_EQ(r.enuToTex[0], glm::vec4(1, 0, 0, 0));
    EXPECT_EQ(r.enuToTex[1], glm::vec4(0, 0, 1, 0));
    EXPECT_EQ(r.enuToTex[2], glm::vec4(0, 1, 0, 0));
    // A sky whose rows take inertial x to body z: the inertial vectors are the body ones turned back by
    // the transpose, so the same comet now stands at the zenith.
    const SkyRotation turned{glm::dvec3(0, 0, 1), glm::dvec3(1, 0, 0), glm::dvec3(0, 1, 0)};
    r = record(comet(), {}, turned);
    EXPECT_EQ(r.enuToTex[0], glm::vec4(0, 1, 0, 0));
    EXPECT_EQ(r.enuToTex[1], glm::vec4(1, 0, 0, 0));
    EXPECT_EQ(r.enuToTex[2], glm::vec4(0, 0, 1, 0)) << "up maps onto the centre";

    r = record(comet());
    EXPECT_EQ(r.wideRect, glm::vec4(-0.5f, 0.5f, -0.5f, 0.5f));
    EXPECT_EQ(r.innerRect, glm::vec4(-0.1f, 0.1f, -0.1f, 0.1f));
    EXPECT_EQ(r.dust, glm::vec4(1, 0, 0, 2));
    EXPECT_EQ(r.ion, glm::vec4(0, 0, 1, 0));
    EXPECT_EQ(r.extinction, glm::vec4(0.3f, 0.2f, 0.1f, 0.035f)) << "the sky's, without the comet's own";
    EXPECT_EQ(r.params, glm::vec4(0.5f, 0.08f, 1, 0));
    EXPECT_EQ(r.rod, glm::vec4(1, 1, 1, 1));
    EXPECT_EQ(r.mesopic, glm::vec4(0));

    CometSettings settings;
    settings.gain = 3;
    settings.rod = false;
    settings.debug = true;
    atmosphere::EyeFrame eye;
    eye.enabled = true;
    eye.cdm2PerUnit = 100;
    eye.adaptation = 0.25;
    r = record(comet(), settings, identity, &eye);
    EXPECT_EQ(r.dust.w, 6) << "scale x cometGain";
    EXPECT_EQ(r.rod.w, 0);
    EXPECT_EQ(r.params.w, 1);
    EXPECT_EQ(r.mesopic, glm::vec4(100, 0.25f, 1, 0));
    eye.enabled = false;
    EXPECT_EQ(record(comet(), {}, identity, &eye).mesopic, glm::vec4(0));
}

TEST(CometFrame, ShortArraysSaturationRodGainsAndExtinctionFallBack) {
    auto r = record(comet(R"({"id": "c", "centre": [0, 0], "axisX": [], "axisY": [0, 0, 1, 5],
      "wide": {"file": "w", "rect": [1, 2, 3]}, "inner": {"file": "i", "rect": [1, 2, 3, 4, 5]}, "scale": 1,
      "dustColour": [1], "gasColour": [0.5, 0.5], "ionColour": [1, 1, 1], "rodGain": [0.5],
      "extinction": [0.1, 0.2]})"));
    EXPECT_EQ(r.wideRect, glm::vec4(0)) << "three numbers cover nothing";
    EXPECT_EQ(r.innerRect, glm::vec4(1, 2, 3, 4));
    EXPECT_EQ(r.dust, glm::vec4(0, 0, 1, 1)) << "a short colour reads (0, 0, 1)";
    EXPECT_EQ(glm::vec3(r.gas), glm::vec3(0, 0, 1));
    EXPECT_EQ(r.rod, glm::vec4(0.5f, 1, 1, 1));
    EXPECT_EQ(r.extinction, glm::vec4(0.3f, 0.2f, 0.1f, 0.035f)) << "two numbers: the sky's";
    EXPECT_EQ(record(with(R"("extinction": [0.1, 0.2, 0.4, 9])")).extinction, glm::vec4(0.1f, 0.2f, 0.4f, 0.035f));
    // A short centre and axes read (0, 0, 1): every column is the same vector.
    EXPECT_EQ(r.enuToTex[0], glm::vec4(0, 0, 0, 0));
    EXPECT_EQ(r.enuToTex[1], glm::vec4(1, 1, 1, 0));

    const struct {
        const char* block;
        std::optional<double> setting;
        float saturation;
    } saturations[] = {
        {"", std::nullopt, 1},
        {R"("saturation": -0.5)", std::nullopt, 0},
        {R"("saturation": 0.4)", std::nullopt, 0.4f},
        {R"("saturation": 2)", std::nullopt, 1.5f},
        {R"("saturation": 2)", 0.7, 0.7f},
        {"", 0.7, 0.7f},
        {R"("saturation": 0.4)", -1.0, 0},
    };
    for (const auto& s : saturations) {
        CometSettings settings;
        settings.saturation = s.setting;
        const auto block = *s.block ? with(s.block) : comet();
        EXPECT_FLOAT_EQ(record(block, settings).gas.w, s.saturation) << s.block << " / " << s.setting.value_or(-99);
    }
}

TEST(CometFrame, FiniteRecordsOnly) {
    EXPECT_TRUE(finiteRecord(record(comet())));
    auto huge = comet();
    huge.dustColour = {1e300, 0, 0}; // beyond single precision
    EXPECT_FALSE(finiteRecord(record(huge)));
    huge = comet();
    huge.centre = {0, 0, std::nan("")};
    EXPECT_FALSE(finiteRecord(record(huge)));
}

/// Images of one texel value each: the wide one dust 1, the inner one dust 3.
CometImages flatImages() {
    CometImages images;
    images.wide = {2, 2, std::vector<std::array<float, 3>>(4, {1, 0, 0})};
    images.inner = {2, 2, std::vector<std::array<float, 3>>(4, {3, 0, 0})};
    return images;
}

atmosphere::EyeFrame eyeGrid() {
    atmosphere::EyeFrame eye;
    eye.enabled = true;
    eye.cdm2PerUnit = 1000;
    eye.background.assign(16 * 9, 0.0f);
    return eye;
}

/// The camera at (0, 0) looking north along the horizon with a 60-degree field of view.
data::CameraPose northward(double headingDeg = 0) {
    data::CameraPose camera;
    camera.headingDeg = headingDeg;
    camera.fovYDeg = 60;
    return camera;
}

TEST(CometFrame, EyeLightTakesTheInnerImageFirstDimmedAtTheHorizon) {
    const auto c = with(R"("extinction": [0, 0.07, 0])");
    const auto r = record(c);
    auto eye = eyeGrid();
    addCometLight(eye, r, c, flatImages(), northward(), 16.0 / 9.0);
    // Row 4 looks along the horizon: the elevation floor gives exp(-0.07 / 0.035). Dust 1 in red has the
    // luminance 0.2126, times the scale 2.
    const double unit = 1000 * std::exp(-2.0) * 0.2126 * 2;
    const auto at = [&](int row, int column) { return eye.background[std::size_t(row * 16 + column)]; };
    EXPECT_NEAR(at(4, 7), 3 * unit, 1e-3) << "inside both images: the inner one";
    EXPECT_NEAR(at(4, 8), 3 * unit, 1e-3);
    EXPECT_NEAR(at(4, 5), unit, 1e-3) << "the wide image alone";
    EXPECT_GT(at(3, 5), at(4, 5)) << "higher up, less air";
    EXPECT_EQ(at(4, 0), 0) << "off both images";

    auto behind = eyeGrid();
    addCometLight(behind, r, c, flatImages(), northward(180), 16.0 / 9.0);
    EXPECT_EQ(behind.background, eyeGrid().background) << "behind the camera: no third value above 0.05";

    auto disabled = eyeGrid();
    disabled.enabled = false;
    addCometLight(disabled, r, c, flatImages(), northward(), 16.0 / 9.0);
    auto mismatched = eyeGrid();
    mismatched.gridSize.rows = 8;
    addCometLight(mismatched, r, c, flatImages(), northward(), 16.0 / 9.0);
    EXPECT_EQ(disabled.background, eyeGrid().background);
    EXPECT_EQ(mismatched.background, eyeGrid().background);
}

TEST(CometFrame, TestCometComesOnlyFromAPlainFileName) {
    const testing_support::TempFolder root;
    root.write("earth/comets/good.json", kComet);
    root.write("earth/comets/bad.json", R"({"id": "c"})");
    root.write("earth/outside.json", kComet);
    testing_support::LogCapture log;
    EXPECT_EQ(loadTestComet(root.path(), "good")->id, "c1");
    for (const char* name : {"missing", "../outside", "../comets/good", "sub/good", ""})
        EXPECT_FALSE(loadTestComet(root.path(), name)) << name;
    EXPECT_TRUE(log.system().empty()) << "a name that is not there, or reaches outside, is not logged";
    EXPECT_FALSE(loadTestComet(root.path(), "bad"));
    ASSERT_EQ(log.system().size(), 1u);
    EXPECT_EQ(log.system()[0].rfind("Nimbrel: -cometTest bad: ", 0), 0u) << log.system()[0];
    EXPECT_EQ(cometTextureKey("moon", comet()), "moon/c1/w.nbt");
}

} // namespace
} // namespace giants
