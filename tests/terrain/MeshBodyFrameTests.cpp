// The mesh body's per-frame decisions: the spin, the level of detail with its hysteresis, fade and
// triangle budget, the clusters in view, the jets and the sun's shadow projection.

#include "terrain/MeshBodyFrame.hpp"

#include "data/astronomy/CameraMath.hpp"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cmath>
#include <numbers>

namespace terrain {
namespace {

using namespace MeshBodyFrame;

constexpr double degree = std::numbers::pi / 180;

void expectNear(const glm::dvec3& a, const glm::dvec3& b, double tolerance = 1e-9) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

render::FrameInput spinningInput(double degPerSecond, double time) {
    auto sky = std::make_shared<data::Tour::Sky>();
    sky->spin = data::Tour::Sky::Spin{degPerSecond, std::vector<double>{0, 0, 2}};
    sky->sunDir = {1, 0, 0};
    sky->icrfToBody = std::vector<std::vector<double>>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    render::FrameInput input;
    input.sunDirection = {1, 0, 0};
    input.time = time;
    input.sky = sky;
    return input;
}

TEST(MeshBodyFrame, SpinTurnsTheSunAndSkyBackwardsAndLeavesTheRest) {
    const auto input = spinningInput(10, 9);
    const auto spun = applySpin(input);
    expectNear(spun.sunDirection, {0, -1, 0});
    expectNear({spun.sky->sunDir[0], spun.sky->sunDir[1], spun.sky->sunDir[2]}, {0, -1, 0});
    // The identity turned: its first column is the turned x axis.
    const auto& m = *spun.sky->icrfToBody;
    expectNear({m[0][0], m[1][0], m[2][0]}, {0, -1, 0});
    EXPECT_EQ(spun.time, 9);
    EXPECT_EQ(input.sky->sunDir, (std::vector<double>{1, 0, 0})) << "the input's sky is shared, never changed";
    const auto still = applySpin(spinningInput(0, 9));
    EXPECT_EQ(still.sunDirection, glm::dvec3(1, 0, 0));
    render::FrameInput noSky;
    noSky.sunDirection = {0, 1, 0};
    EXPECT_EQ(applySpin(noSky).sunDirection, glm::dvec3(0, 1, 0));
}

/// Levels whose typical edges are `edges` metres, with one cluster of radius 0 at the origin.
std::vector<MeshLevel> levels(std::initializer_list<double> edges) {
    std::vector<MeshLevel> out;
    for (double e : edges) {
        MeshLevel l;
        l.edgeMetres = e;
        l.clusters.push_back(MeshCluster{});
        out.push_back(l);
    }
    return out;
}

TEST(MeshBodyFrame, LevelChoiceTakesTheCoarsestSharpEnoughAndKeepsTheCurrentUpTo115Percent) {
    // 1000 pixels per radian at 1000 m: one pixel per metre of edge; T = 3 pixels.
    const auto lods = levels({1, 3.3, 10});
    const glm::dvec3 camera(1000, 0, 0);
    EXPECT_EQ(chooseLOD(lods, camera, 1.5, 1000, -1, std::nullopt), 0);
    EXPECT_EQ(chooseLOD(lods, camera, 1.5, 1000, 0, std::nullopt), 0);
    EXPECT_EQ(chooseLOD(lods, camera, 1.5, 1000, 1, std::nullopt), 1);
    EXPECT_EQ(chooseLOD(lods, glm::dvec3(4000, 0, 0), 1.5, 1000, -1, std::nullopt), 2);
    // Closer than even the finest level allows: the finest.
    EXPECT_EQ(chooseLOD(lods, glm::dvec3(10, 0, 0), 1.5, 1000, 2, std::nullopt), 0);
    // Pinned levels are clamped; without clusters in the coarsest level the coarsest is chosen.
    EXPECT_EQ(chooseLOD(lods, camera, 1.5, 1000, -1, 7), 2);
    EXPECT_EQ(chooseLOD(lods, camera, 1.5, 1000, -1, -2), 0);
    auto bare = lods;
    bare.back().clusters.clear();
    EXPECT_EQ(chooseLOD(bare, camera, 1.5, 1000, -1, std::nullopt), 2);
    EXPECT_EQ(pinnedLevel(2.9), 2);
    EXPECT_EQ(pinnedLevel(-1.5), -1);
    EXPECT_EQ(pinnedLevel(std::nan("")), std::nullopt);
    EXPECT_EQ(pinnedLevel(INFINITY), std::nullopt);
    EXPECT_EQ(pinnedLevel(std::nullopt), std::nullopt);
}

TEST(MeshBodyFrame, LevelChangesFadeOverTheirTimeAndTheFirstFrameDoesNot) {
    LevelState s;
    EXPECT_EQ(advanceLevel(s, 2, 3, false, 100, 0.8, true).fadeFrom, -1) << "first frame";
    const auto start = advanceLevel(s, 1, 3, false, 101, 0.8, true);
    EXPECT_EQ(start.level, 1);
    EXPECT_EQ(start.fadeFrom, 2);
    EXPECT_FLOAT_EQ(start.progress, 0);
    const auto half = advanceLevel(s, 1, 3, false, 101.4, 0.8, true);
    EXPECT_EQ(half.fadeFrom, 2);
    EXPECT_NEAR(half.progress, 0.5, 1e-6);
    const auto done = advanceLevel(s, 1, 3, false, 101.8, 0.8, true);
    EXPECT_EQ(done.fadeFrom, -1);
    EXPECT_EQ(done.progress, 1);
    // A fade still running when a world of fewer levels comes ends: its outgoing level is not there.
    LevelState carried;
    advanceLevel(carried, 2, 3, false, 200, 0.8, true);
    EXPECT_EQ(advanceLevel(carried, 0, 3, false, 201, 0.8, true).fadeFrom, 2);
    EXPECT_EQ(advanceLevel(carried, 0, 2, false, 201.1, 0.8, true).fadeFrom, -1);
    // Without a fade time, or without a fade pipeline, levels switch at once.
    EXPECT_EQ(advanceLevel(s, 2, 3, false, 102, 0, true).fadeFrom, -1);
    EXPECT_EQ(advanceLevel(s, 0, 3, false, 103, 0.8, false).fadeFrom, -1);
}

TEST(MeshBodyFrame, TriangleBudgetHoldsTheFinestLevelBackWithHysteresis) {
    auto lods = levels({1, 2});
    lods[0].triangles = 2000000;
    lods[1].triangles = 500000;
    LevelState s;
    EXPECT_EQ(advanceLevel(s, 0, 2, true, 0, 0.8, true).level, 0);
    updateBudget(s, 0, 1200000, lods, 1e6);
    EXPECT_TRUE(s.coarseForBudget);
    const auto held = advanceLevel(s, 0, 2, true, 1, 0.8, true);
    EXPECT_EQ(held.level, 1);
    EXPECT_EQ(held.fadeFrom, -1) << "the budget switches at once";
    updateBudget(s, 1, 300000, lods, 1e6); // estimates 1 200 000
    EXPECT_TRUE(s.coarseForBudget);
    updateBudget(s, 1, 230000, lods, 1e6); // 920 000: between 85 % and the budget
    EXPECT_TRUE(s.coarseForBudget);
    updateBudget(s, 1, 200000, lods, 1e6); // 800 000
    EXPECT_FALSE(s.coarseForBudget);
    const auto back = advanceLevel(s, 0, 2, true, 2, 0.8, true);
    EXPECT_EQ(back.level, 0);
    EXPECT_EQ(back.fadeFrom, -1);
    // A frame that is not eligible clears the flag.
    s.coarseForBudget = true;
    EXPECT_EQ(advanceLevel(s, 0, 2, false, 3, 0.8, true).level, 0);
    EXPECT_FALSE(s.coarseForBudget);
}

TEST(MeshBodyFrame, ShadowProjectionAndItsRerenderRule) {
    const glm::dvec3 sun(0, 0, 1);
    const auto p = shadowProjection(sun, glm::vec3(-600, -640, -480), glm::vec3(600, 640, 480), 4096);
    EXPECT_NEAR(p.extent, 1020, 1e-3);
    EXPECT_NEAR(p.texel, 0.498, 5e-4);
    // Along z the auxiliary axis is x: right is +y, up is +x; depth runs from the sun's side.
    auto at = [&](glm::vec3 v) { return glm::vec3(p.matrix * glm::vec4(v, 1)); };
    EXPECT_NEAR(at({0, 1020, 0}).x, 1, 1e-6);
    EXPECT_NEAR(at({1020, 0, 0}).y, 1, 1e-6);
    EXPECT_NEAR(at({0, 0, 1020}).z, 0, 1e-6);
    EXPECT_NEAR(at({0, 0, -1020}).z, 1, 1e-6);
    const glm::dvec3 s(1, 0, 0);
    EXPECT_FALSE(sunTurned({std::cos(0.05 * degree), std::sin(0.05 * degree), 0}, s));
    EXPECT_TRUE(sunTurned({std::cos(0.1 * degree), std::sin(0.1 * degree), 0}, s));
}

MeshConfig::Jet jet(std::vector<double> normal, std::vector<double> axis = {0, 0, 1}) {
    MeshConfig::Jet j;
    j.source = {1, 2, 3};
    j.normal = std::move(normal);
    j.axis = std::move(axis);
    return j;
}

TEST(MeshBodyFrame, JetsAreLitByTheirVentsSunlight) {
    const glm::dvec3 sun(0, 0, 1);
    const double h = 0.25;
    std::vector<MeshConfig::Jet> jets = {
        jet({std::sqrt(1 - h * h), 0, h}),  // activity 0.5^1.5
        jet({0, 0, -1}),                     // night
        jet({0, 0, 0}),                      // no normal
        jet({0, 0, 1}, {0, 0, 0}),           // no axis
        jet({0, 0, 1}, {0, 1}),              // two numbers
        jet({0, 0.6, 0.8}),                  // h 0.8: full activity
    };
    jets.back().widthDeg = 20;
    jets.back().strength = 0.5;
    gpu::NBMeshUniforms record{};
    ASSERT_EQ(packJets(jets, sun, record), 2);
    EXPECT_NEAR(record.jets[0].normal.w, 0.354, 5e-4);
    EXPECT_FLOAT_EQ(record.jets[0].source.w, 0.04f);
    EXPECT_FLOAT_EQ(record.jets[0].axis.w, 0.15707964f);
    EXPECT_EQ(glm::vec3(record.jets[0].source), glm::vec3(1, 2, 3));
    EXPECT_FLOAT_EQ(record.jets[1].normal.w, 1);
    EXPECT_FLOAT_EQ(record.jets[1].axis.w, float(20 * degree));
    EXPECT_FLOAT_EQ(record.jets[1].source.w, 0.5f);
    EXPECT_EQ(record.jets[2].source, glm::vec4(0));
    // Only the first 16 count: sixteen in the night hide the lit ones after them.
    std::vector<MeshConfig::Jet> late(16, jet({0, 0, -1}));
    late.insert(late.end(), 4, jet({0, 0, 1}));
    EXPECT_EQ(packJets(late, sun, record), 0);
}

TEST(MeshBodyFrame, CullingDropsClustersOutsideTheViewOrFacingAway) {
    data::CameraPose camera;
    camera.altitude = 1000; // above longitude 0: looking north, level
    camera.fovYDeg = 60;
    const glm::dvec3 eye = cameraPosition(camera, 100);
    expectNear(eye, {1100, 0, 0});
    const glm::dmat4 viewProj = data::CameraMath::projection(60, 1, 1) * data::CameraMath::viewMatrix(camera) *
                                bodyToENU(camera);
    const auto planes = frustumPlanes(viewProj);
    MeshLevel level;
    auto cluster = [](glm::vec3 centre, glm::vec3 axis, float cutoff) {
        MeshCluster c;
        c.center = centre;
        c.radius = 10;
        c.axis = axis;
        c.cutoff = cutoff;
        c.indexCount = 30;
        return c;
    };
    level.clusters = {
        cluster({1100, 0, 500}, {0, 0, -1}, 0.5f),  // ahead (north), facing the camera
        cluster({1100, 0, -500}, {0, 0, 1}, 0.5f),  // behind
        cluster({1100, 0, 500}, {0, 0, 1}, 0.5f),   // ahead, facing away
        cluster({1100, 0, 500}, {0, 0, 1}, 1.5f),   // ahead, cone disabled
    };
    std::vector<const MeshCluster*> visible;
    EXPECT_EQ(cull(level, eye, planes, visible), 20);
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_EQ(visible[0], &level.clusters[0]);
    EXPECT_EQ(visible[1], &level.clusters[3]);
}

} // namespace
} // namespace terrain
