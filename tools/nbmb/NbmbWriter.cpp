/*
 * Turns an indexed triangle mesh into a file of small clusters that carry their own bounds, and
 * generates spheres to feed it. The writer cuts the triangle list into runs in the order given, so
 * neighbouring triangles should be close together in the list for the bounds to be tight; the
 * sphere orders its triangles in patches for that reason. Each run renumbers its vertices from
 * zero, which lets indices take 16 bits. The file holds the header, the cluster records, the
 * vertices and the indices, in that order.
 */
#include "NbmbWriter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace nbmb {

namespace {

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float length(const Vec3& a) { return std::sqrt(dot(a, a)); }
// A zero vector stays zero instead of dividing by zero, so a triangle without area adds nothing to
// a sum of normals.
Vec3 normalized(const Vec3& a) {
    const float l = length(a);
    return l > 0 ? Vec3{a[0] / l, a[1] / l, a[2] / l} : Vec3{0, 0, 0};
}

void appendU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}
void appendF32(std::string& out, float f) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    appendU32(out, v);
}
void appendVec3(std::string& out, const Vec3& v) {
    for (float f : v) appendF32(out, f);
}
// Clamping first keeps a component slightly over 1 from overflowing the byte; results span -127 to
// 127, and 0.5 becomes 64.
std::int8_t snorm8(float v) { return std::int8_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 127.0f)); }

// The starts count entries in the file's vertex and index lists, not bytes, and the indices of a
// cluster count from its own vertexStart.
struct Cluster {
    Vec3 center{};
    float radius = 0;
    Vec3 axis{};
    float cutoff = 2;
    std::uint32_t vertexStart = 0, vertexCount = 0, indexStart = 0, indexCount = 0;
};

/// The bounding sphere and normal cone of a run of triangles.
void bound(Cluster& c, const Mesh& mesh, std::size_t first, std::size_t count) {
    Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    Vec3 sum{0, 0, 0};
    std::vector<Vec3> normals;
    for (std::size_t t = first; t < first + count; ++t) {
        const auto& tri = mesh.triangles[t];
        for (std::uint32_t i : tri)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], mesh.positions[i][a]);
                hi[a] = std::max(hi[a], mesh.positions[i][a]);
            }
        // Unit normals give each triangle the same say in the cone's axis whatever its area,
        // unlike the vertex normals below.
        const Vec3 n = normalized(cross(sub(mesh.positions[tri[1]], mesh.positions[tri[0]]),
                                        sub(mesh.positions[tri[2]], mesh.positions[tri[0]])));
        normals.push_back(n);
        for (int a = 0; a < 3; ++a) sum[a] += n[a];
    }
    c.center = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    // The centre is the middle of the box, known only after the first loop, so the radius takes a
    // second one.
    for (std::size_t t = first; t < first + count; ++t)
        for (std::uint32_t i : mesh.triangles[t]) c.radius = std::max(c.radius, length(sub(mesh.positions[i], c.center)));
    // Normals that cancel out leave a zero axis; every dot product is then 0 and the cut-off
    // becomes 2.
    c.axis = normalized(sum);
    // The smallest dot product is the cosine of the widest angle between the axis and a normal:
    // 0.8 gives a cut-off of 0.6. At 0.1 or less, from about 84 degrees on, the cut-off is 2, and
    // a single triangle without area has the same effect.
    float minDot = 1;
    for (const Vec3& n : normals) minDot = std::min(minDot, dot(n, c.axis));
    // The cone's cut-off is the sine of its half-angle; a cone wider than a half-space never culls.
    c.cutoff = minDot > 0.1f ? std::sqrt(1 - minDot * minDot) : 2.0f;
}

} // namespace

// Replaces whatever normals the mesh had. The cross products are summed at full length, twice the
// triangle's area, so large faces weigh more. Only triangles that share an index are averaged:
// equal positions under different indices keep separate normals, and a position no triangle uses
// gets a zero one.
void computeNormals(Mesh& mesh) {
    mesh.normals.assign(mesh.positions.size(), Vec3{0, 0, 0});
    for (const auto& tri : mesh.triangles) {
        const Vec3 n = cross(sub(mesh.positions[tri[1]], mesh.positions[tri[0]]),
                             sub(mesh.positions[tri[2]], mesh.positions[tri[0]]));
        for (std::uint32_t i : tri)
            for (int a = 0; a < 3; ++a) mesh.normals[i][a] += n[a];
    }
    for (Vec3& n : mesh.normals) n = normalized(n);
}

// The run length must be at least 1, or the loop would not advance. Up to 21845 triangles the
// local numbers are sure to fit 16 bits, even when no vertex is shared.
std::string write(const Mesh& mesh, std::uint32_t clusterTriangles) {
    std::vector<Cluster> clusters;
    std::vector<std::uint32_t> vertexSource; // file vertex -> mesh position
    std::vector<std::uint16_t> indices;
    for (std::size_t first = 0; first < mesh.triangles.size(); first += clusterTriangles) {
        // The last run takes what is left: 600 triangles in runs of 256 make 256, 256 and 88.
        const std::size_t count = std::min<std::size_t>(clusterTriangles, mesh.triangles.size() - first);
        Cluster c;
        c.vertexStart = std::uint32_t(vertexSource.size());
        c.indexStart = std::uint32_t(indices.size());
        std::map<std::uint32_t, std::uint16_t> local;
        for (std::size_t t = first; t < first + count; ++t)
            for (std::uint32_t i : mesh.triangles[t]) {
                // The size is read before the insertion, so a new vertex gets the next free number
                // and a known one keeps its own. Triangles (5,7,9) and (9,7,4) give the indices 0
                // 1 2 2 1 3 and add 5, 7, 9, 4 to the vertex list.
                auto [it, added] = local.emplace(i, std::uint16_t(local.size()));
                if (added) vertexSource.push_back(i);
                indices.push_back(it->second);
            }
        c.vertexCount = std::uint32_t(local.size());
        c.indexCount = std::uint32_t(count * 3);
        bound(c, mesh, first, count);
        clusters.push_back(c);
    }
    // Covers all positions, used by a triangle or not; starting from the first one leaves an empty
    // mesh with a box of zeros.
    Vec3 lo{0, 0, 0}, hi{0, 0, 0};
    if (!mesh.positions.empty()) lo = hi = mesh.positions.front();
    for (const Vec3& p : mesh.positions)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    std::string out = "NBMB";
    appendU32(out, 1);
    appendU32(out, std::uint32_t(vertexSource.size()));
    appendU32(out, std::uint32_t(indices.size()));
    appendU32(out, std::uint32_t(clusters.size()));
    appendU32(out, 16);
    appendVec3(out, lo);
    appendVec3(out, hi);
    appendU32(out, std::uint32_t(mesh.triangles.size()));
    // Fills the header up to 64 bytes; each cluster record after it takes 48.
    out.append(12, '\0');
    for (const Cluster& c : clusters) {
        appendVec3(out, c.center);
        appendF32(out, c.radius);
        appendVec3(out, c.axis);
        appendF32(out, c.cutoff);
        for (std::uint32_t v : {c.vertexStart, c.vertexCount, c.indexStart, c.indexCount}) appendU32(out, v);
    }
    // A vertex takes 16 bytes and is written once for each cluster that uses it.
    for (std::uint32_t source : vertexSource) {
        appendVec3(out, mesh.positions[source]);
        const Vec3 n = source < mesh.normals.size() ? mesh.normals[source] : Vec3{0, 0, 0};
        out.push_back(char(snorm8(n[0])));
        out.push_back(char(snorm8(n[1])));
        out.push_back(char(snorm8(n[2])));
        out.push_back(char(source < mesh.shade.size() ? mesh.shade[source] : 128));
    }
    for (std::uint16_t i : indices) {
        out.push_back(char(i & 0xff));
        out.push_back(char(i >> 8));
    }
    return out;
}

// Stores rings + 1 rows of positions, with a whole row at each pole. A full patch away from the
// poles has 8 x 16 x 2 = 256 triangles, the writer's default run, while one touching a single pole
// has 16 fewer, so the runs after it straddle patches.
Mesh sphere(int rings, int segments, const std::function<float(const Vec3&)>& radius) {
    Mesh mesh;
    const double pi = 3.14159265358979323846;
    for (int r = 0; r <= rings; ++r) {
        // Rows run from the north pole at +90 degrees down to the south pole at -90.
        const double lat = pi / 2 - pi * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double lon = 2 * pi * s / segments;
            const Vec3 d{float(std::cos(lat) * std::cos(lon)), float(std::cos(lat) * std::sin(lon)), float(std::sin(lat))};
            const float k = radius(d);
            mesh.positions.push_back({d[0] * k, d[1] * k, d[2] * k});
        }
    }
    // The remainder closes the seam: the step after the last column uses column 0 again, so
    // normals are averaged across it.
    auto at = [&](int r, int s) { return std::uint32_t(r * segments + (s % segments)); };
    // Patches of 8 bands by 16 steps, one after the other, so that runs of triangles (and the clusters
    // made of them) cover compact pieces of the surface whose normals agree.
    for (int r0 = 0; r0 < rings; r0 += 8)
        for (int s0 = 0; s0 < segments; s0 += 16)
            for (int r = r0; r < std::min(r0 + 8, rings); ++r)
                for (int s = s0; s < std::min(s0 + 16, segments); ++s) {
                    // Counter-clockwise seen from outside: north is up, east to the right.
                    if (r > 0) mesh.triangles.push_back({at(r, s), at(r + 1, s), at(r, s + 1)});
                    // A pole's row is a single point, so one triangle of each pair would collapse
                    // there: the top band keeps only this one, the bottom band only the one above.
                    if (r + 1 < rings) mesh.triangles.push_back({at(r, s + 1), at(r + 1, s), at(r + 1, s + 1)});
                }
    // Has to follow the triangles, since the normals come from the displaced faces and not from
    // the directions.
    computeNormals(mesh);
    return mesh;
}

// Overwrites in place, so the four bytes from `at` on must already exist.
void putU32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + std::size_t(i)] = char((value >> (8 * i)) & 0xff);
}

void putF32(std::string& bytes, std::size_t at, float value) {
    std::uint32_t v;
    std::memcpy(&v, &value, 4);
    putU32(bytes, at, v);
}

} // namespace nbmb
