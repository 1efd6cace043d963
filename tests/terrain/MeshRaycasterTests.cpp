// The ray caster that hides labels behind mesh bodies: clipping to its grid, the walk through the
// cells and the hit range.

#include "MeshFixtures.hpp"

#include "terrain/MeshRaycaster.hpp"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cmath>

namespace terrain {
namespace {

std::unique_ptr<MeshRaycaster> caster(const nbmb::Mesh& mesh, int resolution = 40) {
    std::vector<glm::vec3> p;
    for (const auto& v : mesh.positions) p.emplace_back(v[0], v[1], v[2]);
    std::vector<std::uint32_t> tri;
    for (const auto& t : mesh.triangles) tri.insert(tri.end(), t.begin(), t.end());
    return MeshRaycaster::make(std::move(p), std::move(tri), resolution);
}

TEST(MeshRaycaster, GridCoversTheMeshWithAMetreToSpare) {
    const auto c = caster(mesh_test::cube(10));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->gridOrigin(), glm::vec3(-11));
    EXPECT_EQ(c->cellSize(), glm::vec3(22.0f / 40));
    // A triangle is listed in every cell its bounds touch, in increasing order: at a corner, the six
    // triangles that reach it.
    EXPECT_EQ(c->cellTriangles(1, 1, 1), (std::vector<std::int32_t>{0, 1, 4, 5, 8, 9}));
    EXPECT_TRUE(c->cellTriangles(20, 20, 20).empty());
}

TEST(MeshRaycaster, HitsOnlyWithinItsRangeAndInsideTheGrid) {
    const auto c = caster(mesh_test::cube(10));
    ASSERT_TRUE(c);
    struct Case {
        const char* what;
        glm::dvec3 origin;
        glm::dvec3 dir;
        double maxT;
        bool hit;
    };
    const Case cases[] = {
        {"straight at it", {100, 0, 0}, {-1, 0, 0}, 200, true},
        {"slanting at it", {100, 50, 30}, glm::normalize(glm::dvec3(-100, -45, -28)), 200, true},
        {"from inside the grid", {10.8, 3, 3}, {-1, 0, 0}, 5, true},
        {"stopping short of it", {100, 0, 0}, {-1, 0, 0}, 85, false},
        {"missing the grid", {100, 50, 0}, glm::normalize(glm::dvec3(-1, 0, 1)), 500, false},
        {"parallel outside the slab", {100, 50, 0}, {-1, 0, 0}, 500, false},
        {"passing beside it", {100, 10.5, 0}, {-1, 0, 0}, 500, false},
        {"closer than half a metre", {10.3, 1, 1}, {-1, 0, 0}, 15, false},
        {"just beyond half a metre", {10.6, 1, 1}, {-1, 0, 0}, 15, true},
        {"looking away", {100, 0, 0}, {1, 0, 0}, 500, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(c->hit(k.origin, k.dir, k.maxT), k.hit);
    }
}

TEST(MeshRaycaster, FarSideOfARoundBodyIsHiddenAndTheNearSideIsNot) {
    const auto c = caster(mesh_test::ball(100, 24));
    ASSERT_TRUE(c);
    const glm::dvec3 camera(1000, 0, 0);
    auto hidden = [&](glm::dvec3 anchor, double margin) {
        const glm::dvec3 v = anchor - camera;
        return c->hit(camera, glm::normalize(v), glm::length(v) - margin);
    };
    EXPECT_TRUE(hidden({-100, 0, 0}, 40));
    EXPECT_TRUE(hidden({-70, 70, 0}, 40));
    EXPECT_FALSE(hidden({100, 0, 0}, 40));
    EXPECT_FALSE(hidden({70, 70, 0}, 40));
}

TEST(MeshRaycaster, NoGridWithoutFiniteBoundsAndNoHitWithoutAFiniteRay) {
    EXPECT_FALSE(MeshRaycaster::make({}, {}, 40));
    EXPECT_FALSE(MeshRaycaster::make({{0, 0, 0}, {NAN, 0, 0}, {1, 1, 1}}, {0, 1, 2}, 40));
    EXPECT_FALSE(MeshRaycaster::make({{0, 0, 0}, {INFINITY, 0, 0}, {1, 1, 1}}, {0, 1, 2}, 40));
    EXPECT_FALSE(MeshRaycaster::make({{-3e38f, 0, 0}, {3e38f, 0, 0}, {1, 1, 1}}, {0, 1, 2}, 40)) << "extent overflows";
    // One point: a grid two metres wide, nothing to hit.
    const auto point = MeshRaycaster::make({{5, 5, 5}}, {}, 40);
    ASSERT_TRUE(point);
    EXPECT_FALSE(point->hit({100, 5, 5}, {-1, 0, 0}, 500));
    // A camera that is not a number sees nothing hidden, and the walk ends.
    const auto cube = caster(mesh_test::cube(10));
    EXPECT_FALSE(cube->hit({NAN, 0, 0}, {-1, 0, 0}, 500));
    EXPECT_FALSE(cube->hit({100, 0, 0}, {NAN, NAN, NAN}, 500));
}

} // namespace
} // namespace terrain
