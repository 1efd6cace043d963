#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nbmb {

using Vec3 = std::array<float, 3>;

/// A closed triangle mesh in body-fixed metres, triangles counter-clockwise seen from outside.
struct Mesh {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;        ///< unit, one per position (computed from the faces when empty)
    std::vector<std::uint8_t> shade;  ///< brightness variation per position (128 when empty)
    std::vector<std::array<std::uint32_t, 3>> triangles;
};

/// The mesh as an NBMB level file: triangles in runs of at most `clusterTriangles` per cluster, each
/// cluster with its own copy of the vertices it uses, its bounding sphere and its normal cone.
std::string write(const Mesh& mesh, std::uint32_t clusterTriangles = 256);

/// A sphere of `rings` latitude bands and `segments` longitude steps whose radius in each direction
/// (a unit vector) is `radius(direction)`, normals from the faces.
Mesh sphere(int rings, int segments, const std::function<float(const Vec3&)>& radius);

/// Vertex normals averaged from the faces around each vertex.
void computeNormals(Mesh& mesh);

/// Little-endian writes into a file's bytes, for tests that break files on purpose.
void putU32(std::string& bytes, std::size_t at, std::uint32_t value);
void putF32(std::string& bytes, std::size_t at, float value);

} // namespace nbmb
