// Reading mesh level files: what a valid file gives, and every way a damaged or lying file is refused
// before anything reads outside it.

#include "MeshFixtures.hpp"

#include "terrain/MeshFile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace terrain {
namespace {

// A view, not a copy: the string has to outlive the span and must not be resized while it is in
// use.
std::span<const std::byte> bytesOf(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

TEST(MeshFile, AValidFileGivesItsClustersPositionsAndAbsoluteIndices) {
    const std::string file = nbmb::write(mesh_test::cube(10), 5); // clusters of 5, 5 and 2 triangles
    MeshFileLayout layout;
    // The two readers below go by the offsets in the layout, so nothing may be read through it
    // unless the parse reported no problem.
    ASSERT_EQ(parseMeshFile(bytesOf(file), layout), MeshFileProblem::none);
    ASSERT_EQ(layout.clusters.size(), 3u);
    EXPECT_EQ(layout.triangles, 12u);
    EXPECT_EQ(layout.indexCount, 36u);
    EXPECT_EQ(layout.bboxMin, glm::vec3(-10));
    EXPECT_EQ(layout.bboxMax, glm::vec3(10));
    const auto positions = meshPositions(bytesOf(file), layout);
    const auto indices = meshAbsoluteIndices(bytesOf(file), layout);
    ASSERT_EQ(indices.size(), 36u);
    // The second cluster's indices are relative to its own vertices: made absolute they name the same
    // corners of the cube as the mesh did.
    const auto cube = mesh_test::cube(10);
    // k / 3 is the triangle and k % 3 its corner: k = 16 is corner 1 of triangle 5, the first of
    // the second cluster. Positions are compared instead of indices, because each cluster numbers
    // its own vertices.
    for (std::size_t k = 0; k < 36; ++k) {
        const auto& expected = cube.positions[cube.triangles[k / 3][k % 3]];
        EXPECT_EQ(positions[indices[k]], glm::vec3(expected[0], expected[1], expected[2])) << k;
    }
}

TEST(MeshFile, TypicalTriangleEdgeFollowsTheCount) {
    const double oneTriangle = std::sqrt(1.932e8 / std::sqrt(3.0));
    // A count of 0 is treated as 1, which avoids a division by zero.
    EXPECT_DOUBLE_EQ(meshEdgeMetres(0), oneTriangle);
    EXPECT_DOUBLE_EQ(meshEdgeMetres(1), oneTriangle);
    EXPECT_GT(oneTriangle, 10500);
    // The edge shrinks with the square root of the count, as the same area is shared out: four
    // times the triangles halve it.
    EXPECT_NEAR(meshEdgeMetres(4), oneTriangle / 2, 1e-9);
}

// One way to spoil a valid file, with the problem the parser must report for it.
struct Damage {
    const char* what;
    // A std::function, because some cases capture the section offsets and a plain function pointer
    // could not hold them.
    std::function<void(std::string&)> apply;
    MeshFileProblem problem;
};

TEST(MeshFile, DamagedOrLyingFilesAreRefusedWithTheirLine) {
    using mesh_test::clusterCountAt;
    const std::string valid = nbmb::write(mesh_test::cube(10), 5);
    MeshFileLayout validLayout;
    ASSERT_EQ(parseMeshFile(bytesOf(valid), validLayout), MeshFileProblem::none);
    // Section borders come from the valid file's own layout: the clusters end where the vertices
    // begin, and the vertices end where the indices begin. The cuts below then stay in the right
    // section if the fixture changes.
    const std::size_t clustersEnd = validLayout.vertexOffset, verticesEnd = validLayout.indexOffset;
    // Fewer than 64 bytes count as unavailable, a wrong magic or version as a bad header, and
    // everything later as truncated. Several numbers probe the arithmetic: a vertex start of
    // 0xfffffff0 plus 16 vertices wraps to 0 in 32 bits and would seem to fit. Others break one
    // rule by a little, such as 35 indices instead of 36, or 14 in a cluster of 5 triangles. The
    // last case puts 32767, low byte first, into the first index.
    const Damage cases[] = {
        {"empty", [](std::string& f) { f.clear(); }, MeshFileProblem::unavailable},
        {"shorter than a header", [](std::string& f) { f.resize(63); }, MeshFileProblem::unavailable},
        {"wrong magic", [](std::string& f) { f[0] = 'X'; }, MeshFileProblem::badHeader},
        {"version 2", [](std::string& f) { nbmb::putU32(f, 4, 2); }, MeshFileProblem::badHeader},
        {"stride 12", [](std::string& f) { nbmb::putU32(f, mesh_test::strideAt, 12); }, MeshFileProblem::truncated},
        {"cut in the clusters", [&](std::string& f) { f.resize(64 + 48 + 10); }, MeshFileProblem::truncated},
        {"cut in the vertices", [&](std::string& f) { f.resize(clustersEnd + 40); }, MeshFileProblem::truncated},
        {"cut in the indices", [&](std::string& f) { f.resize(f.size() - 2); }, MeshFileProblem::truncated},
        {"counts beyond 32 bits of bytes",
         [](std::string& f) { nbmb::putU32(f, mesh_test::vertexCountAt, 0xffffffffu); }, MeshFileProblem::truncated},
        {"cluster count beyond the file", [](std::string& f) { nbmb::putU32(f, clusterCountAt, 0x10000000u); },
         MeshFileProblem::truncated},
        {"index count not whole triangles",
         [](std::string& f) { nbmb::putU32(f, mesh_test::indexCountAt, 35); }, MeshFileProblem::truncated},
        {"cluster index count not whole triangles",
         [](std::string& f) { nbmb::putU32(f, mesh_test::clusterIndexCountAt, 14); }, MeshFileProblem::truncated},
        {"cluster indices beyond the index data",
         [](std::string& f) { nbmb::putU32(f, mesh_test::clusterIndexStartAt, 30); }, MeshFileProblem::truncated},
        {"cluster vertices beyond the vertex data",
         [](std::string& f) { nbmb::putU32(f, mesh_test::clusterVertexCountAt, 25); }, MeshFileProblem::truncated},
        {"cluster vertex start beyond the vertex data",
         [](std::string& f) { nbmb::putU32(f, mesh_test::clusterVertexStartAt, 0xfffffff0u); },
         MeshFileProblem::truncated},
        {"an index naming a vertex past the end",
         [&](std::string& f) { f[verticesEnd] = char(0xff), f[verticesEnd + 1] = char(0x7f); },
         MeshFileProblem::truncated},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        // Each case starts from a fresh copy, so damage does not add up and the reported problem
        // belongs to this case alone.
        std::string file = valid;
        d.apply(file);
        MeshFileLayout layout;
        // An expectation and not an assertion, so one failing case does not hide those after it.
        EXPECT_EQ(parseMeshFile(bytesOf(file), layout), d.problem);
    }
    // The wording is compared exactly. Only the line for an unavailable file has no colon after
    // the name.
    EXPECT_EQ(meshFileProblemLine(MeshFileProblem::unavailable, "a.nbmb"), "mesh a.nbmb unavailable");
    EXPECT_EQ(meshFileProblemLine(MeshFileProblem::badHeader, "a.nbmb"), "mesh a.nbmb: bad header");
    EXPECT_EQ(meshFileProblemLine(MeshFileProblem::truncated, "a.nbmb"), "mesh a.nbmb: truncated");
}

} // namespace
} // namespace terrain
