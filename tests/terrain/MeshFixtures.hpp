#pragma once

#include "NbmbWriter.hpp"

#include <string>

namespace mesh_test {

/// A cube of edge 2 x `half` centred at the origin, counter-clockwise from outside.
inline nbmb::Mesh cube(float half) {
    nbmb::Mesh m;
    for (int i = 0; i < 8; ++i)
        m.positions.push_back({(i & 1) ? half : -half, (i & 2) ? half : -half, (i & 4) ? half : -half});
    // Two triangles per face, wound outwards.
    m.triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                   {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    nbmb::computeNormals(m);
    return m;
}

/// A round body of `radius` metres.
inline nbmb::Mesh ball(float radius, int rings = 16) {
    return nbmb::sphere(rings, 2 * rings, [radius](const nbmb::Vec3&) { return radius; });
}

// Offsets of the header fields of a level file.
constexpr std::size_t vertexCountAt = 8, indexCountAt = 12, clusterCountAt = 16, strideAt = 20, trianglesAt = 48;
// Offsets within the first cluster record.
constexpr std::size_t clusterVertexStartAt = 64 + 32, clusterVertexCountAt = 64 + 36, clusterIndexStartAt = 64 + 40,
                      clusterIndexCountAt = 64 + 44;

} // namespace mesh_test
