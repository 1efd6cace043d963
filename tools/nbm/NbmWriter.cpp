/*
 * Builds triangle levels out of boxes and cones and serialises them into one little-endian byte
 * string. The shape methods append to a level and number their indices from the vertex count they
 * find, so shapes can be stacked in one level in sequence. Writing takes one pass over the
 * vertices for the bounding box and a second for the radius around its centre. The level table is
 * reserved ahead of the data and filled in as each level's offsets become known.
 */
#include "NbmWriter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nbm {

namespace {

// Copying the bytes keeps the float's exact bit pattern without reading it through a pointer of
// another type.
void putF32(std::string& bytes, std::size_t at, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    putU32(bytes, at, bits);
}

void appendU32(std::string& bytes, std::uint32_t value) {
    bytes.resize(bytes.size() + 4);
    putU32(bytes, bytes.size() - 4, value);
}

void appendF32(std::string& bytes, float value) {
    bytes.resize(bytes.size() + 4);
    putF32(bytes, bytes.size() - 4, value);
}

} // namespace

// Overwrites four bytes that must already exist, since the string is not grown here; the lowest
// byte goes first, so 0x01020304 is stored as 04 03 02 01.
void putU32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[at + std::size_t(k)] = char((value >> (8 * k)) & 0xff);
}

void Level::box(const Vec3& lo, const Vec3& hi, bool bottom) {
    // Each face: the axis it faces along, its sign, and its four corners counter-clockwise from outside.
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            // Axis 2 on the low side is the face looking towards -z.
            if (axis == 2 && side == 0 && !bottom) continue;
            // Taking the next two axes in cyclic order makes u cross v point along +axis, which
            // the winding below relies on.
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            // Faces share no vertices because their normals differ: a full box adds 24 vertices
            // and 36 indices, one without its bottom 20 and 30.
            const auto first = std::uint32_t(vertices.size());
            Vec3 normal{};
            normal[std::size_t(axis)] = side ? 1.0f : -1.0f;
            const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (int c = 0; c < 4; ++c) {
                // The low side swaps the two coordinates, so its corners run (0,0), (0,1), (1,1),
                // (1,0) and the face stays counter-clockwise when seen from the opposite
                // direction.
                const int cu = side ? int(corners[c][0]) : int(corners[c][1]);
                const int cv = side ? int(corners[c][1]) : int(corners[c][0]);
                Vertex vertex;
                vertex.position[std::size_t(axis)] = side ? hi[std::size_t(axis)] : lo[std::size_t(axis)];
                vertex.position[std::size_t(u)] = cu ? hi[std::size_t(u)] : lo[std::size_t(u)];
                vertex.position[std::size_t(v)] = cv ? hi[std::size_t(v)] : lo[std::size_t(v)];
                vertex.normal = normal;
                vertex.uv = {float(cu), float(cv)};
                vertices.push_back(vertex);
            }
            indices.insert(indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
        }
}

void Level::cone(const Vec3& base, float radius, float height, int segments, bool closed) {
    const auto tip = std::uint32_t(vertices.size());
    vertices.push_back({{base[0], base[1], base[2] + height}, {0, 0, 1}, {0.5f, 0.5f}});
    const auto centre = std::uint32_t(vertices.size());
    vertices.push_back({{base[0], base[1], base[2]}, {0, 0, -1}, {0.5f, 0.5f}});
    const auto ring = std::uint32_t(vertices.size());
    // The side's normal is perpendicular to the line from rim to tip: radius 3 and height 4 give
    // 0.6 upwards and 0.8 outwards. The lower limit avoids dividing by zero when both are zero.
    const float slope = radius / std::max(std::hypot(radius, height), 1e-6f);
    const float lift = height / std::max(std::hypot(radius, height), 1e-6f);
    for (int k = 0; k < segments; ++k) {
        const float a = 2 * 3.14159265f * float(k) / float(segments);
        vertices.push_back({{base[0] + radius * std::cos(a), base[1] + radius * std::sin(a), base[2]},
                            {std::cos(a) * lift, std::sin(a) * lift, slope},
                            {0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a)}});
    }
    for (int k = 0; k < segments; ++k) {
        // The remainder joins the last step to the first ring vertex.
        const auto a = ring + std::uint32_t(k), b = ring + std::uint32_t((k + 1) % segments);
        indices.insert(indices.end(), {a, b, tip});
        if (closed) indices.insert(indices.end(), {b, a, centre});
    }
}

std::string write(const std::vector<Level>& levels) {
    // The box starts inside out so that the first vertex sets both ends. Without vertices it is
    // written that way, with a radius of 0.
    Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (const Level& l : levels)
        for (const Vertex& v : l.vertices)
            for (std::size_t k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v.position[k]), hi[k] = std::max(hi[k], v.position[k]);
    const Vec3 c{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    float radius = 0;
    // Needs the finished box, as distances are taken from its centre; the sphere holds every
    // vertex but need not be the smallest that does.
    for (const Level& l : levels)
        for (const Vertex& v : l.vertices)
            radius = std::max(radius, std::hypot(v.position[0] - c[0], v.position[1] - c[1], v.position[2] - c[2]));
    std::string bytes = "NBM1";
    appendU32(bytes, 1);
    appendU32(bytes, std::uint32_t(levels.size()));
    appendU32(bytes, 0);
    for (float f : lo) appendF32(bytes, f);
    for (float f : hi) appendF32(bytes, f);
    appendF32(bytes, radius);
    appendU32(bytes, 0);
    // The header ends at byte 48, so the table starts there.
    const std::size_t table = bytes.size();
    bytes.resize(table + 16 * levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const Level& l = levels[i];
        // Offsets count bytes from the start of the file. With a single level the vertices begin
        // at 64, and 24 of them at 32 bytes each put the indices at 832.
        const auto vertexOffset = std::uint32_t(bytes.size());
        for (const Vertex& v : l.vertices) {
            for (float f : v.position) appendF32(bytes, f);
            for (float f : v.normal) appendF32(bytes, f);
            for (float f : v.uv) appendF32(bytes, f);
        }
        const auto indexOffset = std::uint32_t(bytes.size());
        for (std::uint32_t index : l.indices) appendU32(bytes, index);
        putU32(bytes, table + 16 * i, vertexOffset);
        putU32(bytes, table + 16 * i + 4, std::uint32_t(l.vertices.size()));
        putU32(bytes, table + 16 * i + 8, indexOffset);
        putU32(bytes, table + 16 * i + 12, std::uint32_t(l.indices.size()));
    }
    return bytes;
}

} // namespace nbm
