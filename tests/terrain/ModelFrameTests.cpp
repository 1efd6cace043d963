// The models' frame on the CPU: which placements take records, where they stand, which are drawn at
// which level, which flatten the ground and cast shadows, the shared uniforms and the sun's light
// frame for the shadow map.

#include "terrain/ModelFrame.hpp"

#include "data/astronomy/CameraMath.hpp"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cmath>
#include <numbers>

namespace terrain {
namespace {

constexpr double degree = std::numbers::pi / 180;
constexpr double moonRadius = 1737400;
/// Metres north of the camera as latitude degrees on the Moon.
double northDeg(double metres) { return metres / (moonRadius * degree); }

std::shared_ptr<const data::ModelMesh> mesh(float radius, int levels) {
    auto m = std::make_shared<data::ModelMesh>();
    m->boundsMin = {-radius / 2, -radius / 2, 0};
    m->boundsMax = {radius / 2, radius / 2, radius};
    m->radius = radius;
    for (int k = 0; k < levels; ++k) m->lods.push_back({64, 24, 64 + 24 * 32, 36 >> k});
    return m;
}

data::Tour::Spacecraft placement(const std::string& model, double metresNorth, double metresEast = 0) {
    data::Tour::Spacecraft p;
    p.model = model;
    p.lat = 20 + northDeg(metresNorth);
    p.lon = 10 + metresEast / (moonRadius * std::cos(20 * degree) * degree);
    return p;
}

/// A camera 2 m above the Moon at (10, 20) looking north, 256 x 144 pixels, the Sun 30 degrees high in
/// the north-east, and three models: "lander" (3 m, two levels), "flag" (1 m, one level), "tiny"
/// (0.05 m, two levels).
struct Scene {
    data::PlanetManifest manifest;
    render::FrameInput input;
    ModelFrame::Meshes meshes{{"lander", mesh(3, 2)}, {"flag", mesh(1, 1)}, {"tiny", mesh(0.05f, 2)}};
    std::vector<data::Tour::Spacecraft> placements;
    std::vector<Clipmap::LevelInfo> levels;
    std::array<gpu::NBModelInstance, ModelFrame::maxInstances> records{};
    std::optional<double> groundGuess;
    ModelFrame frame;

    Scene() {
        manifest.name = "Moon";
        manifest.radius = moonRadius;
        input.camera.lonDeg = 10;
        input.camera.latDeg = 20;
        input.camera.altitude = 2;
        input.camera.fovYDeg = 50;
        setSunElevation(30);
    }
    void setSunElevation(double deg) {
        const auto enu = data::CameraMath::enuBasis(10, 20);
        const double e = deg * degree;
        input.sunDirection = glm::normalize(std::cos(e) * (enu.north + enu.east) / std::sqrt(2.0) + std::sin(e) * enu.up);
    }
    bool prepare(bool missionTime = true, bool shadows = true) {
        ModelFrame::Input in;
        in.placements = &placements;
        in.meshes = &meshes;
        in.missionTime = missionTime;
        in.frame = &input;
        in.manifest = &manifest;
        in.viewProj = data::CameraMath::projection(50, 256.0 / 144.0, 0.5) * data::CameraMath::viewMatrix(input.camera);
        in.drawableHeight = 144;
        in.levels = &levels;
        in.finestCellMetres = 2;
        in.shadowPossible = shadows;
        in.groundGuess = groundGuess;
        return frame.prepare(in, records.data());
    }
};

TEST(ModelFrame, PlacementsBeyondTheSixtyFourthAndMissingModelsTakeNoRecord) {
    Scene s;
    s.placements.push_back(placement("missing", 50));
    for (int k = 0; k < 70; ++k) s.placements.push_back(placement("lander", 50 + k, k % 5));
    EXPECT_TRUE(s.prepare());
    EXPECT_EQ(s.frame.instanceCount, 64);
    // Record 63 is the 64th lander, 113 m north of the camera.
    EXPECT_NEAR(s.records[63].model[3].y, 113, 0.05);
}

TEST(ModelFrame, TheLandersOptionChoosesMissionOrTodayAndBleachesFlagsToday) {
    Scene s;
    auto mission = placement("lander", 40);
    mission.state = "mission";
    auto today = placement("lander", 41);
    today.state = "today";
    auto flag = placement("flag", 42);
    flag.variant = 7;
    s.placements = {mission, today, flag};
    struct Case {
        bool missionTime;
        float firstNorth;
        std::uint32_t flagVariant;
    };
    for (const Case c : {Case{true, 40, 7}, Case{false, 41, 1}}) {
        s.prepare(c.missionTime);
        ASSERT_EQ(s.frame.instanceCount, 2);
        EXPECT_NEAR(s.records[0].model[3].y, c.firstNorth, 0.05);
        EXPECT_EQ(s.records[1].variant, c.flagVariant);
    }
}

TEST(ModelFrame, DistanceDecidesDrawingLevelFlatteningAndShadow) {
    Scene s;
    // A big model 7 km away, a tiny one at 30 m (under a pixel), the lander at 5 m (over 60 pixels),
    // and a one-level flag at about 30 pixels.
    s.meshes["big"] = mesh(200, 2);
    s.placements = {placement("big", 7000), placement("tiny", 30), placement("lander", 5), placement("flag", 6.3)};
    ASSERT_TRUE(s.prepare());
    ASSERT_EQ(s.frame.instanceCount, 4);
    ASSERT_EQ(s.frame.draws.size(), 3u);
    EXPECT_EQ(s.frame.draws[0].instanceIndex, 0); // the far one is drawn, at its coarse level ...
    EXPECT_EQ(s.frame.draws[0].lod, 1);
    EXPECT_EQ(s.frame.draws[1].instanceIndex, 2); // ... the tiny one is not
    EXPECT_EQ(s.frame.draws[1].lod, 0);
    EXPECT_EQ(s.frame.draws[2].lod, 0);           // one level only
    // The far one neither flattens nor casts; the tiny one casts at its coarse level.
    EXPECT_EQ(s.frame.uniforms.flattenCount, 3u);
    ASSERT_EQ(s.frame.casters.size(), 3u);
    EXPECT_EQ(s.frame.casters[0].instanceIndex, 1);
    EXPECT_EQ(s.frame.casters[0].lod, 1);
    EXPECT_EQ(s.frame.casters[2].lod, 0);

    // Nothing drawn at all: no uniforms, no shadow.
    s.placements = {placement("tiny", 30)};
    EXPECT_FALSE(s.prepare());
    EXPECT_FALSE(s.frame.shadowActive);
    EXPECT_EQ(s.frame.casters.size(), 1u);
}

TEST(ModelFrame, ACameraInsideTheModelDrawsItsFinestLevel) {
    Scene s;
    s.placements = {placement("lander", 0.5)};
    ASSERT_TRUE(s.prepare());
    ASSERT_EQ(s.frame.draws.size(), 1u);
    EXPECT_EQ(s.frame.draws[0].lod, 0);
}

TEST(ModelFrame, LongitudesWrapAcrossTheAntimeridian) {
    Scene s;
    s.input.camera.lonDeg = 179.9;
    s.input.camera.latDeg = 0;
    auto p = placement("lander", 0);
    p.lon = -179.9;
    p.lat = 0;
    s.placements = {p};
    s.prepare();
    ASSERT_EQ(s.frame.instanceCount, 1);
    EXPECT_NEAR(s.records[0].deltaLonLatDeg.x, 0.2, 1e-5);
    EXPECT_NEAR(s.records[0].model[3].x, moonRadius * std::sin(0.2 * degree), 1);
}

TEST(ModelFrame, AtMostEightModelsFlattenTheGround) {
    Scene s;
    for (int k = 0; k < 9; ++k) s.placements.push_back(placement("lander", 20 + 8 * k));
    auto unflattened = placement("lander", 15);
    unflattened.flatten = false;
    s.placements.insert(s.placements.begin(), unflattened);
    s.prepare();
    EXPECT_EQ(s.frame.uniforms.flattenCount, 8u);
    EXPECT_NEAR(s.frame.uniforms.flatten[0].y, 20, 0.05);
    EXPECT_NEAR(s.frame.uniforms.flatten[0].w, 3.0 / 2 + 2, 1e-6); // half the footprint plus 2 m
    EXPECT_NEAR(s.frame.uniforms.flatten[7].y, 76, 0.05);
}

TEST(ModelFrame, UniformsFollowTheWorldAndItsAir) {
    Scene s;
    s.placements = {placement("lander", 20)};
    s.prepare();
    EXPECT_FLOAT_EQ(s.frame.uniforms.groundAlbedo, 0.11f);
    EXPECT_FLOAT_EQ(s.frame.uniforms.ambient, 0.1f);
    EXPECT_EQ(s.frame.uniforms.skyLight, glm::vec4(0));
    EXPECT_NEAR(s.frame.uniforms.finestCellDeg, 2 / (moonRadius * degree), 1e-9);

    data::PlanetManifest::Atmosphere air;
    air.fogDensity = 1e-4;
    air.fogColor = {0.5, 0.6, 0.7};
    air.sunColor = {1, 1, 1};
    s.manifest.atmosphere = air;
    s.manifest.name = "Mars";
    s.prepare();
    EXPECT_FLOAT_EQ(s.frame.uniforms.ambient, 0.35f);
    EXPECT_FLOAT_EQ(s.frame.uniforms.groundAlbedo, 0.2f);
    // The Sun 30 degrees high: past the smoothstep's top, k = 0.35.
    EXPECT_NEAR(s.frame.uniforms.skyLight.b, 0.35 * 0.7, 1e-6);

    for (auto [name, albedo] : {std::pair{"MARS", 0.2}, {"The Moon", 0.11}, {"moon", 0.11}, {"Europa", 0.15}})
        EXPECT_DOUBLE_EQ(ModelFrame::groundAlbedo(name), albedo) << name;
}

TEST(ModelFrame, TheFrustumTestIgnoresTheNearPlane) {
    const glm::dmat4 viewProj = data::CameraMath::projection(50, 1, 10) * data::CameraMath::viewMatrix({});
    // The default pose looks north: a sphere 1 m ahead lies before the 10 m near plane but inside the
    // side planes; one far to the east lies outside them.
    EXPECT_TRUE(ModelFrame::isInFrustum({0, 1, 0}, 0.1, viewProj));
    EXPECT_FALSE(ModelFrame::isInFrustum({100, 10, 0}, 1, viewProj));
    EXPECT_TRUE(ModelFrame::isInFrustum({100, 10, 0}, 100, viewProj));
}

TEST(ModelFrame, TheLightFrameFitsTheCastersAroundTheSite) {
    Scene s;
    s.meshes["ball"] = mesh(5, 1);
    s.placements = {placement("ball", 30)};
    s.setSunElevation(30);
    ASSERT_TRUE(s.prepare());
    ASSERT_TRUE(s.frame.shadowActive);
    const auto& light = s.frame.lightFrame;
    EXPECT_NEAR(light[2], 0.5, 1e-4); // s.u, in the frame of the site 30 m away
    EXPECT_NEAR(light[5], 10 + 12, 1e-4);                   // L: the sphere's diameter plus 12 m
    EXPECT_NEAR(s.frame.uniforms.shadowTexel, 22.0 / 2048, 1e-6);
    // dLow = dMin - max(10 / 0.5 + 10, 20) and dHigh = dMax + 20: the range is the diameter plus 50 m.
    EXPECT_NEAR(s.frame.uniforms.shadowDepthRange, 10 + 30 + 20, 1e-3);
    EXPECT_EQ(s.frame.uniforms.shadowFlag, 1u);
    // The square's centre moves in whole texels.
    EXPECT_NEAR(std::remainder(light[3], 22.0 / 2048), 0, 1e-6);

    // A low Sun lengthens the margin with 0.08, not its own sine.
    s.setSunElevation(std::asin(0.02) / degree);
    ASSERT_TRUE(s.prepare());
    EXPECT_NEAR(s.frame.uniforms.shadowDepthRange, 10 + (10 / 0.08 + 10) + 20, 1e-2);

    // Half a degree up: no shadow, and the shadow fields stay zero.
    s.setSunElevation(0.5);
    ASSERT_TRUE(s.prepare());
    EXPECT_FALSE(s.frame.shadowActive);
    EXPECT_EQ(s.frame.uniforms.shadowFlag, 0u);
    EXPECT_EQ(s.frame.uniforms.shadowMatrix, glm::mat4(0));
    EXPECT_EQ(s.frame.uniforms.shadowTexel, 0);
}

TEST(ModelFrame, TheShadowMatrixMapsTheCastersCentreIntoTheMap) {
    Scene s;
    s.placements = {placement("lander", 30), placement("lander", 40, 10)};
    for (double elevation : {90.0, 45.0, 10.0}) {
        s.setSunElevation(elevation);
        ASSERT_TRUE(s.prepare());
        ASSERT_TRUE(s.frame.shadowActive) << elevation;
        for (int k = 0; k < 2; ++k) {
            const glm::vec4 centre = s.records[k].model * glm::vec4(0, 0, 1.5f, 1);
            const glm::vec4 clip = s.frame.uniforms.shadowMatrix * centre;
            EXPECT_LT(std::abs(clip.x), 1) << elevation;
            EXPECT_LT(std::abs(clip.y), 1) << elevation;
            EXPECT_GT(clip.z, 0) << elevation;
            EXPECT_LT(clip.z, 1) << elevation;
        }
        // A point further towards the Sun lies nearer the light (smaller depth).
        const glm::vec4 base = s.records[0].model[3];
        const auto enu = data::CameraMath::enuBasis(10, 20);
        const glm::dvec3 sunCam(glm::dot(s.input.sunDirection, enu.east), glm::dot(s.input.sunDirection, enu.north),
                                glm::dot(s.input.sunDirection, enu.up));
        const glm::vec4 toSun = base + glm::vec4(glm::vec3(sunCam), 0);
        EXPECT_LT((s.frame.uniforms.shadowMatrix * toSun).z, (s.frame.uniforms.shadowMatrix * base).z) << elevation;
    }
    // At the zenith the light's right axis is the site's east: the matrix's x row follows east.
    s.setSunElevation(90);
    s.prepare();
    EXPECT_GT(s.frame.uniforms.shadowMatrix[0][0], 0);
    EXPECT_NEAR(s.frame.uniforms.shadowMatrix[1][0], 0, 1e-6);
}

TEST(ModelFrame, PlacementsBeyondNumbersAreLeftOut) {
    Scene s;
    auto huge = placement("lander", 20);
    huge.scale = 1e300;
    auto far = placement("lander", 20);
    far.height = 1e300;
    s.placements = {huge, far, placement("lander", 25)};
    EXPECT_TRUE(s.prepare());
    EXPECT_EQ(s.frame.instanceCount, 1);
    EXPECT_NEAR(s.records[0].model[3].y, 25, 0.05);
}

TEST(ModelFrame, APlacementWithoutHeightStartsOnTheGroundUnderTheCamera) {
    // The ground lies 300 m under the reference surface and the camera 20 m above it: the lander is
    // drawn where it will stand, not 300 m above the ground; one with a height of its own keeps it.
    Scene s;
    s.input.camera.altitude = -280;
    s.input.camera.pitchDeg = -40;
    auto given = placement("lander", 30);
    given.height = -290;
    s.placements = {placement("lander", 20), given};
    s.prepare();
    EXPECT_NEAR(s.records[0].model[3].z, 280, 0.1);
    EXPECT_TRUE(s.frame.draws.empty() || s.frame.draws[0].instanceIndex != 0);
    s.groundGuess = -300;
    EXPECT_TRUE(s.prepare());
    EXPECT_NEAR(s.records[0].model[3].z, -20, 0.1);
    EXPECT_NEAR(s.records[1].model[3].z, -10, 0.1);
    EXPECT_EQ(s.frame.draws.size(), 2u);
    EXPECT_EQ(s.records[0].height, 0); // the record still carries the placement's own height
}

} // namespace
} // namespace terrain
