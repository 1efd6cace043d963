// The sky block each frame's record receives, and the Sun's visible fraction it uses.

#include "SkyTestSupport.hpp"

#include <cstring>

namespace atmosphere {
namespace {

using testing::Frame;
using testing::SkyTest;
using testing::star;
using testing::starFile;
using testing::towards;

class SkyFill : public SkyTest {
protected:
    void SetUp() override {
        SkyTest::SetUp();
        folder.write("stars.bin", starFile({star(0, 90, 0.03f), star(10, 100, 2), star(-5, 80, 4)}));
        folder.write("earth_day.nbt", testing::plainMap(40, 80, 160));
        folder.write("earth_aux.nbt", testing::plainMap(0, 60, 0));
        sky = makeSky();
        ASSERT_TRUE(sky);
        sky->sunVisibleOverride = 1.0; // until a test measures it
    }

    gpu::NBFrameUniforms fill(Frame& frame, const std::optional<EyeFrame>& eye = std::nullopt, double exposure = 2) {
        frame.header(exposure);
        sky->fill(frame.uniforms, frame.input, frame.manifest, frame.height, frame.width, frame.viewProj, frame.altitude,
                  0, eye);
        return frame.uniforms;
    }

    /// An eye frame of `columns` x `rows` cells of `background` cd/m², `values` of them.
    static EyeFrame eyeFrame(int columns, int rows, std::size_t values, float background, double sunLux = 0) {
        EyeFrame eye;
        eye.enabled = true;
        eye.gridSize = {columns, rows};
        eye.background.assign(values, background);
        eye.sunIlluminance = sunLux;
        return eye;
    }

    std::unique_ptr<SkyRenderer> sky;
};

TEST_F(SkyFill, ASiteWithoutASkyBlock) {
    Frame frame(90, 5, towards(90, 10), 60, false);
    const auto u = fill(frame);
    EXPECT_FLOAT_EQ(u.sun.x, 0.0046251225f);
    EXPECT_FLOAT_EQ(u.sun.y, float(1 / (0.8 * 0.0046251225177849735 * 0.0046251225177849735)));
    EXPECT_FLOAT_EQ(u.sun.z, 1.0f) << "glare strength L x min(sqrt 2, 1) in an airless sky";
    EXPECT_FLOAT_EQ(u.sun.w, 1.0f);
    EXPECT_EQ(u.skyFlags, gpu::NBSkyFlags::sunDisc | gpu::NBSkyFlags::sunGlare) << "no stars, no Earth";
    EXPECT_EQ(u.starRotation[0], glm::vec4(0));
    EXPECT_EQ(u.stars, glm::vec4(0));
    EXPECT_EQ(u.earthDisc, glm::vec4(0));
    EXPECT_FLOAT_EQ(u.angle14Deg, 0.24434609f);
}

TEST_F(SkyFill, TheCloudTopBoundaryIsStrict) {
    for (double above : {2000.0, 2000.5}) {
        Frame frame(90, 5, towards(90, 10));
        frame.manifest = testing::world(R"("clouds": {"topAltitude": 70000})");
        frame.altitude = 70000 + above;
        const auto u = fill(frame);
        EXPECT_EQ(u.skyFlags != 0, above > 2000) << above;
    }
}

TEST_F(SkyFill, GlareFollowsTheSunsDistanceAndVisibility) {
    struct Case {
        double au;
        double visible;
        float glare;
        std::uint32_t flags;
    };
    const Case cases[] = {
        {8, 1, 0.5f, 10}, {0.5, 1, 1.0f, 10}, {2, 1, 1.0f, 10}, {1, 0.001, 0.001f, 2}, {1, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.au);
        sky->sunVisibleOverride = c.visible;
        Frame frame(90, 5, towards(90, 10));
        data::Tour::Sky block;
        block.sunDistanceAU = c.au;
        frame.setSky(block);
        const auto u = fill(frame);
        EXPECT_FLOAT_EQ(u.sun.z, c.glare);
        EXPECT_EQ(u.skyFlags & 10u, c.flags);
    }
}

TEST_F(SkyFill, StarsNeedTheEyesGridInTheEyeModel) {
    sky->config.cameraStarModel = false;
    const auto dark = [](int columns, int rows, std::size_t values, float background) {
        return eyeFrame(columns, rows, values, background);
    };
    struct Case {
        const char* what;
        std::optional<EyeFrame> eye;
        bool stars;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"a dark 16 x 9 grid", dark(16, 9, 144, 1e-4f), true},
        {"143 values for 16 x 9", dark(16, 9, 143, 1e-4f), false},
        {"no eye frame", std::nullopt, false},
        {"a grid above 1024 cells", dark(40, 30, 1200, 1e-4f), false},
        {"a daylight background", dark(16, 9, 144, 5000.0f), false},
        // Cells that are not numbers or not above the floor count as the floor, never as NaN.
        {"NaN and zero cells", dark(4, 2, 8, nan), true},
        {"zero cells", dark(4, 2, 8, 0.0f), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frame frame(90, 20, towards(270, -30));
        const auto u = fill(frame, c.eye);
        EXPECT_EQ((u.skyFlags & gpu::NBSkyFlags::stars) != 0, c.stars);
        const bool usable = c.eye && c.eye->background.size() >= 144 && c.eye->background.size() <= 1024;
        if (!c.stars && !usable) {
            EXPECT_EQ(u.stars, glm::vec4(0));
            EXPECT_EQ(u.eyeGrid, glm::vec4(0));
            EXPECT_EQ(u.starRotation[0], glm::vec4(0));
        }
    }
}

TEST_F(SkyFill, TheCameraModelWithoutStarsClearsTheStarFields) {
    folder.write("stars.bin", starFile({}, 0));
    sky = makeSky();
    Frame frame(90, 20, towards(270, -30));
    const auto u = fill(frame);
    EXPECT_EQ(u.skyFlags & gpu::NBSkyFlags::stars, 0u);
    EXPECT_EQ(u.stars, glm::vec4(0));
    EXPECT_EQ(u.skyExtinction, glm::vec4(0));
}

TEST_F(SkyFill, TheSkyBodiesSettingClearsTheFlagsButWritesTheBlock) {
    sky->config.skyBodies = false;
    Frame frame(90, 5, towards(90, 10));
    const auto u = fill(frame);
    EXPECT_EQ(u.skyFlags, 0u);
    EXPECT_GT(u.sun.x, 0);
    EXPECT_GT(u.drawable.x, 0);
}

/// One frame's whole block: a camera 1000 m over an airless world of 1000 km at longitude and latitude
/// 0, looking east 80 degrees up with a 60 degree view over 160 x 90 pixels, the Earth 400,000 km
/// away overhead, the stars of the camera model at an exposure of 10^4.
TEST_F(SkyFill, TheWholeBlockOfAKnownFrame) {
    Frame frame(90, 20, towards(270, -30));
    data::Tour::Sky block;
    block.sunDistanceAU = 1.5;
    block.sunAngularRadiusDeg = 0.2;
    block.icrfToBody = std::vector<std::vector<double>>{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    data::Tour::Sky::Body earth;
    earth.name = "earth";
    earth.positionM = {4.01e8, 0, 0};
    earth.radiusKm = 6371;
    earth.sunDir = {0, 3, 4};
    earth.bodyToFrame = std::vector<std::vector<double>>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    block.bodies = std::vector{earth};
    frame.setSky(block);
    frame.input.camera.pitchDeg = 80; // the Earth stands high in the east
    const auto u = fill(frame, std::nullopt, 1e4);

    // East, north and up at longitude and latitude 0 are body y, z and x.
    const double pixel = 2 * std::tan(std::numbers::pi / 6) / 90;
    const double radiance = 1.5 * 1.5 * std::pow(10, 0.4 * -26.76) * std::numbers::pi / (pixel * pixel) * 1e4;
    const double distance = 4.01e8 - 1.001e6, angular = std::asin(6.371e6 / distance);
    const auto near = [](glm::vec4 a, glm::vec4 b) { return glm::all(glm::lessThan(glm::abs(a - b), glm::vec4(1e-5f * (1 + glm::length(b))))); };
    // Column j of the star matrix: the ENU components of the j-th column of icrfToBody.
    EXPECT_TRUE(near(u.starRotation[0], {-1, 0, 0, 0}));
    EXPECT_TRUE(near(u.starRotation[1], {0, 0, 1, 0}));
    EXPECT_TRUE(near(u.starRotation[2], {0, 1, 0, 0}));
    EXPECT_TRUE(near(u.earthRotation[0], {0, 0, 1, 0}));
    EXPECT_TRUE(near(u.earthDisc, {0, 0, float(distance / 6.371e6), float(angular)}));
    EXPECT_TRUE(near(u.earthSun, {0.6f, 0.8f, 0, 4}));
    EXPECT_TRUE(near(u.sun, {0.0034906585f, float(1 / (0.8 * 0.0034906585 * 0.0034906585)), 1, 1}));
    EXPECT_TRUE(near(u.stars, {float(radiance), 0.8f, 0.00025f, 0}));
    EXPECT_EQ(u.skyExtinction, glm::vec4(0)) << "no atmosphere";
    EXPECT_TRUE(near(u.drawable, {160, 90, float(pixel), 6e-6f}));
    EXPECT_EQ(u.skyFlags, 1u | 2u | 4u | 8u);
    EXPECT_FLOAT_EQ(u.earthCloudAlbedo, 0.8f);
    EXPECT_FLOAT_EQ(u.earthMoonTerm, float(0.32 / 0.12));
    EXPECT_EQ(u.eyeStarTest, glm::vec4(0));
    EXPECT_EQ(u.eyeGrid, glm::vec4(0));
    // Nothing outside the block changes but the cloud flags (none on an airless world).
    gpu::NBFrameUniforms before = frame.uniforms;
    frame.header(1e4);
    EXPECT_EQ(std::memcmp(&before, &frame.uniforms, 1248), 0);
}

TEST_F(SkyFill, ASpaceFramesVisibilityHoldsForThatFrameOnly) {
    Frame frame(90, 2, towards(90, 2), 2);
    frame.header(0.01);
    sky->sunVisibleOverride.reset();
    draw(*sky, frame);
    EXPECT_NEAR(sky->sunVisible(), 1.0, 0.05) << "measured: the whole square is visible";
    sky->sunVisibleOverride = 0.0; // a space frame behind a planet
    EXPECT_EQ(sky->sunVisible(), 0.0);
    sky->sunVisibleOverride.reset(); // the next terrain frame
    EXPECT_NEAR(sky->sunVisible(), 1.0, 0.05);
}

} // namespace
} // namespace atmosphere
