#pragma once

#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace terrain {

/// Answers whether a ray meets a triangle mesh, for hiding labels behind a mesh body. The triangles
/// sit in a uniform grid of `resolution`³ cells one metre larger than the mesh on every side; a ray is
/// clipped to the grid and walks its cells in order, testing each triangle at most once. Read-only once
/// made, so it may be built on one thread and queried on another.
class MeshRaycaster {
public:
    /// None when the positions give no usable grid: no vertices, a position that is not finite, or a
    /// resolution below 1.
    static std::unique_ptr<MeshRaycaster> make(std::vector<glm::vec3> positions, std::vector<std::uint32_t> indices,
                                               int resolution);

    /// Whether the mesh is hit between 0.5 m and `maxT` along the ray from `origin` in the unit
    /// direction `dir` (body-fixed metres). Stops at the first cell holding a hit.
    bool hit(const glm::dvec3& origin, const glm::dvec3& dir, double maxT) const;

    int resolution() const { return n_; }
    const glm::vec3& gridOrigin() const { return lo_; }
    const glm::vec3& cellSize() const { return cell_; }
    /// The triangles listed in the cell (x, y, z), increasing.
    std::vector<std::int32_t> cellTriangles(int x, int y, int z) const;

private:
    MeshRaycaster(std::vector<glm::vec3> positions, std::vector<std::uint32_t> indices, int resolution);
    glm::ivec3 cellIndex(const glm::vec3& p) const;
    /// The ray parameter where it meets triangle k (single precision, may be negative), or a negative
    /// infinity when it misses.
    float intersect(std::int32_t k, const glm::vec3& o, const glm::vec3& d) const;
    int flat(const glm::ivec3& c) const { return (c.z * n_ + c.y) * n_ + c.x; }

    std::vector<glm::vec3> p_;
    std::vector<std::uint32_t> tri_;
    int n_ = 0;
    glm::vec3 lo_{0};
    glm::vec3 cell_{0};
    std::vector<std::int32_t> start_;
    std::vector<std::int32_t> items_;
};

} // namespace terrain
