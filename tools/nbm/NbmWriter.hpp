#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace nbm {

using Vec3 = std::array<float, 3>;

/// One vertex record as the model shaders read it (32 bytes).
struct Vertex {
    Vec3 position{};
    Vec3 normal{0, 0, 1};
    std::array<float, 2> uv{};
};

/// One level of detail: a triangle list whose indices count from the level's first vertex.
struct Level {
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;

    /// Appends an axis-aligned box from `lo` to `hi`, faces outward with their own normals; without its
    /// bottom face when `bottom` is false.
    void box(const Vec3& lo, const Vec3& hi, bool bottom = true);
    /// Appends a cone (a dish when shallow) around the z axis moved to `base`, of `radius` at z = base
    /// and its tip `height` above, in `segments` steps; closed by its base disc unless `closed` is false.
    void cone(const Vec3& base, float radius, float height, int segments, bool closed = true);
};

/// The levels (finest first) as an NBM1 model file: the header with the bounding box of every level's
/// vertices and the radius of the sphere around its centre that holds them, the level table, then each
/// level's vertices and indices.
std::string write(const std::vector<Level>& levels);

/// Little-endian writes into a file's bytes, for tests that break files on purpose.
void putU32(std::string& bytes, std::size_t at, std::uint32_t value);

} // namespace nbm
