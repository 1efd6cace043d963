// The mesh bodies: the comet world's irregular nucleus (an ellipsoid roughened by deterministic noise,
// with craters and one tall ridge) in three levels of detail, two jets and a coma, and a small
// elongated asteroid of one level strewn with boulders.

#include "SampleRootWriters.hpp"

#include "NbmbWriter.hpp"

#include <cmath>
#include <cstdint>

namespace sample {

namespace {

float hash3(int x, int y, int z) {
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(z) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return float(h & 0xffffff) / float(0xffffff);
}

/// Smooth value noise in 0..1.
float noise(float x, float y, float z) {
    const int ix = int(std::floor(x)), iy = int(std::floor(y)), iz = int(std::floor(z));
    auto smooth = [](float t) { return t * t * (3 - 2 * t); };
    const float fx = smooth(x - float(ix)), fy = smooth(y - float(iy)), fz = smooth(z - float(iz));
    auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
    float c[2][2][2];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k) c[i][j][k] = hash3(ix + i, iy + j, iz + k);
    return lerp(lerp(lerp(c[0][0][0], c[1][0][0], fx), lerp(c[0][1][0], c[1][1][0], fx), fy),
                lerp(lerp(c[0][0][1], c[1][0][1], fx), lerp(c[0][1][1], c[1][1][1], fx), fy), fz);
}

struct Crater {
    nbmb::Vec3 centre;
    float angle; ///< radius in radians
    float depth; ///< metres
};

/// The nucleus' radius along the unit direction d: an ellipsoid, two octaves of noise, craters and a
/// ridge along the equator's eastern quarter that shadows the plain beside it at low sun.
float nucleusRadius(const nbmb::Vec3& d) {
    const float a = 170, b = 130, c = 110;
    float r = 1.0f / std::sqrt(d[0] * d[0] / (a * a) + d[1] * d[1] / (b * b) + d[2] * d[2] / (c * c));
    r += 14 * (noise(d[0] * 3 + 5, d[1] * 3 + 7, d[2] * 3 + 11) - 0.5f);
    r += 5 * (noise(d[0] * 9 + 1, d[1] * 9 + 2, d[2] * 9 + 3) - 0.5f);
    static const Crater craters[] = {
        {{0.8f, 0.5f, 0.33f}, 0.35f, 14}, {{-0.5f, 0.7f, -0.5f}, 0.28f, 10}, {{0.2f, -0.9f, 0.4f}, 0.22f, 9},
        {{-0.7f, -0.4f, 0.6f}, 0.3f, 12}, {{0.1f, 0.2f, -0.97f}, 0.25f, 8}, {{0.95f, -0.2f, -0.2f}, 0.18f, 7},
    };
    for (const Crater& k : craters) {
        const float l = std::sqrt(k.centre[0] * k.centre[0] + k.centre[1] * k.centre[1] + k.centre[2] * k.centre[2]);
        const float cosine = (d[0] * k.centre[0] + d[1] * k.centre[1] + d[2] * k.centre[2]) / l;
        const float x = std::acos(std::fmax(-1.0f, std::fmin(1.0f, cosine))) / k.angle;
        if (x < 1) r -= k.depth * (1 - x * x);
        else if (x < 1.4f) r += 0.3f * k.depth * (1 - (x - 1) / 0.4f); // the raised rim
    }
    // A ridge running north-south at longitude 45 degrees east, 30 m tall.
    const float lon = std::atan2(d[1], d[0]);
    const float across = (lon - 0.785f) / 0.06f;
    if (std::fabs(d[2]) < 0.6f) r += 30 * std::exp(-across * across) * (1 - std::fabs(d[2]) / 0.6f);
    return r;
}

/// The asteroid's radius along d: an elongated rock with a saddle across its middle and lumpy noise.
float asteroidRadius(const nbmb::Vec3& d) {
    const float a = 820, b = 430, c = 380;
    float r = 1.0f / std::sqrt(d[0] * d[0] / (a * a) + d[1] * d[1] / (b * b) + d[2] * d[2] / (c * c));
    r -= 70 * std::exp(-d[0] * d[0] / 0.1f); // the saddle
    r += 40 * (noise(d[0] * 4 + 13, d[1] * 4 + 17, d[2] * 4 + 19) - 0.5f);
    r += 12 * (noise(d[0] * 12 + 3, d[1] * 12 + 5, d[2] * 12 + 7) - 0.5f);
    return r;
}

/// A unit vector at a longitude and latitude in degrees.
nbmb::Vec3 direction(float lonDeg, float latDeg) {
    const float lon = lonDeg * 0.0174533f, lat = latDeg * 0.0174533f;
    return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

/// Boulders on the asteroid: lumpy, flattened rocks sunk a third into the ground, most of them in the
/// field the site's camera descends to, a few strewn elsewhere; sizes from a few metres to a few tens.
void addBoulders(nbmb::Mesh& rock) {
    constexpr int count = 40;
    for (int k = 0; k < count; ++k) {
        const bool field = k < 32;
        const float lon = field ? 110 + 40 * hash3(k, 1, 7) : 360 * hash3(k, 2, 7);
        const float lat = field ? -20 + 30 * hash3(k, 3, 7) : -60 + 120 * hash3(k, 4, 7);
        const nbmb::Vec3 up = direction(lon, lat);
        const float size = 5 + 25 * std::pow(hash3(k, 5, 7), 3.0f);
        const float ground = asteroidRadius(up);
        nbmb::Mesh boulder = nbmb::sphere(6, 12, [&](const nbmb::Vec3& d) {
            return size * (0.75f + 0.5f * noise(d[0] * 2 + float(k), d[1] * 2 + 3, d[2] * 2 + 5));
        });
        const std::uint32_t base = std::uint32_t(rock.positions.size());
        for (auto& p : boulder.positions) {
            // Flattened along the ground's up, then set on the ground.
            const float along = p[0] * up[0] + p[1] * up[1] + p[2] * up[2];
            for (int i = 0; i < 3; ++i) p[std::size_t(i)] += up[std::size_t(i)] * (ground + 0.3f * size - 0.35f * along);
        }
        boulder.normals.clear();
        nbmb::computeNormals(boulder);
        rock.positions.insert(rock.positions.end(), boulder.positions.begin(), boulder.positions.end());
        rock.normals.insert(rock.normals.end(), boulder.normals.begin(), boulder.normals.end());
        for (const auto& t : boulder.triangles) rock.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
    }
}

std::vector<std::uint8_t> asBytes(const std::string& s) { return {s.begin(), s.end()}; }

} // namespace

void addMeshBodies(SampleRoot& root) {
    const struct {
        const char* file;
        int rings;
    } levels[] = {{"nucleus_lod0.nbmb", 96}, {"nucleus_lod1.nbmb", 48}, {"nucleus_lod2.nbmb", 24}};
    Json lods = Json::array();
    for (const auto& level : levels) {
        const nbmb::Mesh mesh = nbmb::sphere(level.rings, 2 * level.rings, nucleusRadius);
        root.bytes(std::string("comet/") + level.file, asBytes(nbmb::write(mesh, 256)));
        lods.push_back({{"file", level.file}, {"triangles", mesh.triangles.size()}});
    }
    // Each jet carries a share of the coma's outflow; the activity, 300 cm of Afrho on the site's date
    // and rising a hundredfold over ten days, is in proportion to a nucleus of 150 m: the coma's light
    // falls as 1 / b from its core, and from a few hundred metres a livelier coma would fill the sky.
    Json& planet = root.json("comet/planet.json");
    planet["mesh"] = {
        {"lods", lods},
        {"colour", {0.95, 0.92, 0.88}},
        {"shadowMapSize", 2048},
        {"jets", Json::parse(R"([
          {"name": "north vent", "source": [30, 20, 105], "normal": [0.2, 0.1, 0.97], "axis": [0.3, 0.1, 0.95],
           "widthDeg": 12, "strength": 0.25},
          {"name": "east vent", "source": [150, 40, 20], "normal": [0.95, 0.25, 0.1], "axis": [0.9, 0.4, 0.15],
           "strength": 0.2}
        ])")},
        {"coma", Json::parse(R"({"afRho": [["2024-01-01", "30"], ["2024-01-11", "3000"]],
                                 "asymmetry": 0.6, "samples": 24})")},
    };
    // A small irregular body of one level, with its boulders: no jets, no coma.
    nbmb::Mesh rock = nbmb::sphere(64, 128, asteroidRadius);
    addBoulders(rock);
    root.bytes("asteroid/rock.nbmb", asBytes(nbmb::write(rock, 256)));
    root.json("asteroid/planet.json")["mesh"] = {{"lods", {{{"file", "rock.nbmb"}}}}, {"albedo", 0.12},
                                                 {"colour", {0.85, 0.8, 0.74}}, {"shadowMapSize", 2048}};
}

} // namespace sample
