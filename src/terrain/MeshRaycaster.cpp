/*
 * Tells whether a ray hits a triangle mesh, using a uniform grid to avoid testing each triangle.
 * Construction lists every triangle in the cells its bounding box overlaps, then packs those lists
 * into `items_`, with `start_` marking where each cell's part begins. A query clips the ray to the
 * grid's box, walks from cell to cell along it and tests the triangles listed there, stopping at
 * the first acceptable hit. Its working state is local, and the grid is not changed after
 * construction.
 */
#include "terrain/MeshRaycaster.hpp"

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace terrain {

namespace {

constexpr float parallelDirection = 1e-12f;
// Lies below any distance threshold, so `hit` needs no separate test for a miss.
constexpr float missed = -std::numeric_limits<float>::infinity();

} // namespace

// Returns null for input that cannot form a grid. Indices are not checked: each must be below the
// number of positions, as meshAbsoluteIndices gives for a file that parsed without a problem.
std::unique_ptr<MeshRaycaster> MeshRaycaster::make(std::vector<glm::vec3> positions, std::vector<std::uint32_t> indices,
                                                   int resolution) {
    // The grid needs finite bounds to number its cells.
    if (positions.empty() || resolution < 1) return nullptr;
    glm::vec3 lo = positions.front(), hi = positions.front();
    for (const glm::vec3& p : positions) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return nullptr;
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    // An extent beyond single precision gives cells of no usable size.
    const glm::vec3 extent = hi - lo + glm::vec3(2);
    if (!std::isfinite(extent.x) || !std::isfinite(extent.y) || !std::isfinite(extent.z)) return nullptr;
    return std::unique_ptr<MeshRaycaster>(new MeshRaycaster(std::move(positions), std::move(indices), resolution));
}

MeshRaycaster::MeshRaycaster(std::vector<glm::vec3> positions, std::vector<std::uint32_t> indices, int resolution)
    : p_(std::move(positions)), tri_(std::move(indices)), n_(resolution) {
    glm::vec3 lo = p_.front(), hi = p_.front();
    for (const glm::vec3& p : p_) {
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    // One unit of margin on each side keeps vertices off the outer faces and gives a flat mesh
    // cells of nonzero thickness. Positions from 0 to 8 at resolution 5 give an origin of -1 and
    // cells 2 wide.
    lo_ = lo - glm::vec3(1);
    cell_ = (hi - lo + glm::vec3(2)) / float(n_);
    std::vector<std::vector<std::int32_t>> cells(std::size_t(n_) * n_ * n_);
    const std::size_t triangles = tri_.size() / 3;
    for (std::size_t k = 0; k < triangles; ++k) {
        const glm::vec3 &a = p_[tri_[3 * k]], &b = p_[tri_[3 * k + 1]], &c = p_[tri_[3 * k + 2]];
        // The bounding box may cover cells the triangle itself does not touch; that costs extra
        // tests but loses no hit.
        const glm::ivec3 c0 = cellIndex(glm::min(a, glm::min(b, c)));
        const glm::ivec3 c1 = cellIndex(glm::max(a, glm::max(b, c)));
        for (int z = c0.z; z <= c1.z; ++z)
            for (int y = c0.y; y <= c1.y; ++y)
                for (int x = c0.x; x <= c1.x; ++x) cells[std::size_t(flat({x, y, z}))].push_back(std::int32_t(k));
    }
    start_.reserve(cells.size() + 1);
    for (const auto& list : cells) {
        start_.push_back(std::int32_t(items_.size()));
        items_.insert(items_.end(), list.begin(), list.end());
    }
    // The closing entry lets the last cell use the same start-to-next-start range as the others.
    // Lists of 2, 0 and 3 triangles give 0, 2, 2, 5.
    start_.push_back(std::int32_t(items_.size()));
}

glm::ivec3 MeshRaycaster::cellIndex(const glm::vec3& p) const {
    const glm::vec3 f = (p - lo_) / cell_;
    glm::ivec3 c;
    for (int a = 0; a < 3; ++a) {
        // Clamp in floating point first: a point far outside (or not a number) must not reach the
        // integer conversion.
        c[a] = f[a] >= 0 ? (f[a] < float(n_ - 1) ? int(f[a]) : n_ - 1) : 0;
    }
    return c;
}

// The coordinates must lie in 0 to n_ - 1; unlike cellIndex, this does not clamp them.
std::vector<std::int32_t> MeshRaycaster::cellTriangles(int x, int y, int z) const {
    const int c = flat({x, y, z});
    return {items_.begin() + start_[std::size_t(c)], items_.begin() + start_[std::size_t(c) + 1]};
}

// Möller–Trumbore test. The result is the ray parameter in multiples of `d`, and may be negative
// for a triangle behind the origin.
float MeshRaycaster::intersect(std::int32_t k, const glm::vec3& o, const glm::vec3& d) const {
    const glm::vec3& v0 = p_[tri_[3 * std::size_t(k)]];
    const glm::vec3 e1 = p_[tri_[3 * std::size_t(k) + 1]] - v0, e2 = p_[tri_[3 * std::size_t(k) + 2]] - v0;
    const glm::vec3 q = glm::cross(d, e2);
    const float det = glm::dot(e1, q);
    // A determinant near zero means a ray parallel to the triangle or a triangle without area. Its
    // sign is not tested, so both faces can be hit.
    if (std::abs(det) < 1e-9f) return missed;
    const glm::vec3 s = o - v0;
    const float u = glm::dot(s, q) / det;
    if (u < 0 || u > 1) return missed;
    const glm::vec3 r = glm::cross(s, e1);
    const float v = glm::dot(d, r) / det;
    if (v < 0 || u + v > 1) return missed;
    return glm::dot(e2, r) / det;
}

bool MeshRaycaster::hit(const glm::dvec3& origin, const glm::dvec3& direction, double maxT) const {
    const glm::vec3 o(origin), d(direction);
    const glm::vec3 g0 = lo_, g1 = lo_ + float(n_) * cell_;
    float tEnter = 0, tExit = float(maxT);
    for (int a = 0; a < 3; ++a) {
        // Dividing by such a component is unusable; the ray stays between this axis's two faces or
        // never enters.
        if (std::abs(d[a]) < parallelDirection) {
            if (o[a] < g0[a] || o[a] > g1[a]) return false;
            continue;
        }
        const float t1 = (g0[a] - o[a]) / d[a], t2 = (g1[a] - o[a]) / d[a];
        tEnter = std::max(tEnter, std::min(t1, t2));
        tExit = std::min(tExit, std::max(t1, t2));
        if (tExit < tEnter) return false;
    }
    // The small step past the entry point picks the cell being entered instead of leaving the
    // choice to rounding on the face.
    glm::ivec3 c = cellIndex(o + d * (tEnter + 0.001f));
    glm::ivec3 step{0};
    glm::vec3 tNext(std::numeric_limits<float>::infinity()), tDelta(0);
    for (int a = 0; a < 3; ++a) {
        if (std::abs(d[a]) < parallelDirection) continue;
        step[a] = d[a] >= 0 ? 1 : -1;
        // `tNext` is where the ray meets the next face on this axis, `tDelta` the spacing between
        // faces. With cells 2 wide from -1, an origin at -1 and direction 0.5, both are 4. An axis
        // skipped above keeps infinity, so one with a finite crossing goes first.
        const float boundary = g0[a] + float(d[a] >= 0 ? c[a] + 1 : c[a]) * cell_[a];
        tNext[a] = (boundary - o[a]) / d[a];
        tDelta[a] = cell_[a] / std::abs(d[a]);
    }
    // The triangles this query has tested: a short list, since a ray crosses few cells.
    std::vector<std::int32_t> tested;
    for (;;) {
        const int cellNumber = flat(c);
        for (std::int32_t i = start_[std::size_t(cellNumber)]; i < start_[std::size_t(cellNumber) + 1]; ++i) {
            const std::int32_t k = items_[std::size_t(i)];
            if (std::find(tested.begin(), tested.end(), k) != tested.end()) continue;
            tested.push_back(k);
            const float t = intersect(k, o, d);
            // Hits at 0.5 or nearer are ignored, so a ray starting on the surface does not report
            // the triangle it starts from. The hit may lie outside the current cell, since only
            // its existence matters.
            if (t > 0.5f && t < tExit) return true;
        }
        // Chooses the axis whose face comes next; a tie goes to the later axis, so (4, 4, 6) steps
        // in y.
        int axis = tNext.y <= tNext.x ? 1 : 0;
        if (tNext.z <= tNext[axis]) axis = 2;
        // The ray ends before leaving this cell, so no further cell can matter.
        if (tExit < tNext[axis]) return false;
        c[axis] += step[axis];
        if (c[axis] < 0 || c[axis] >= n_) return false;
        tNext[axis] += tDelta[axis];
    }
}

} // namespace terrain
