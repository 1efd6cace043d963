// The giant worlds' own blocks and files: Jupiter's cloud layers over its base map, its wind profile,
// one great oval and a noise cube. Everything is made from fixed formulas, the same on every run.

#include "NbtxWriter.hpp"
#include "Parts.hpp"

#include <algorithm>
#include <cmath>

namespace sample {

namespace {

/// Deterministic value noise in 0..1 over a wrapped lattice of `cells` cells across u and v.
double latticeNoise(double u, double v, int cells, std::uint32_t seed) {
    const auto hash = [&](int x, int y) {
        std::uint32_t h = std::uint32_t((x % cells + cells) % cells) * 73856093u ^ std::uint32_t(y) * 19349663u ^ seed;
        h = (h ^ (h >> 13)) * 1274126177u;
        return double((h >> 8) & 0xffff) / 65535.0;
    };
    const double x = u * cells, y = v * cells;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double a = hash(x0, y0) + (hash(x0 + 1, y0) - hash(x0, y0)) * sx;
    const double b = hash(x0, y0 + 1) + (hash(x0 + 1, y0 + 1) - hash(x0, y0 + 1)) * sx;
    return a + (b - a) * sy;
}

std::uint8_t code(double linear) { return std::uint8_t(std::clamp(std::pow(std::clamp(linear, 0.0, 1.0), 1 / 2.2), 0.0, 1.0) * 255.0 + 0.5); }

/// Turbulent belts and zones between 40° south and 40° north, fading to transparent at the edges.
std::vector<std::uint8_t> bandMap(std::uint32_t w, std::uint32_t h, std::uint32_t levels) {
    return nbtx::encode(nbtx::mipChain(nbtx::rgba8Unorm_sRGB, 4, w, h, levels,
                                       [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const std::uint32_t lw = std::max(w >> l, 1u), lh = std::max(h >> l, 1u);
        const double u = (x + 0.5) / lw, v = (y + 0.5) / lh;
        const double wobble = 0.06 * (latticeNoise(u, v, 16, 7) - 0.5) + 0.02 * (latticeNoise(u, v, 48, 11) - 0.5);
        const double band = std::sin(2 * M_PI * 5.5 * (v + wobble));
        const double zone = 0.5 + 0.5 * band;
        t[0] = code(0.30 + 0.45 * zone);
        t[1] = code(0.22 + 0.40 * zone);
        t[2] = code(0.15 + 0.30 * zone);
        t[3] = std::uint8_t(std::clamp(std::min(v, 1 - v) * 12, 0.0, 1.0) * 255);
    }));
}

/// A greenish-grey polar cap with a few swirls.
std::vector<std::uint8_t> capMap(std::uint32_t n, std::uint32_t levels) {
    return nbtx::encode(nbtx::mipChain(nbtx::rgba8Unorm_sRGB, 4, n, n, levels,
                                       [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const std::uint32_t ln = std::max(n >> l, 1u);
        const double u = (x + 0.5) / ln, v = (y + 0.5) / ln;
        const double swirl = latticeNoise(u, v, 12, 23);
        t[0] = code(0.30 + 0.15 * swirl);
        t[1] = code(0.30 + 0.12 * swirl);
        t[2] = code(0.28 + 0.10 * swirl);
        t[3] = 255;
    }));
}

/// A raw n³ RGBA8 noise cube, x fastest.
std::vector<std::uint8_t> rawNoiseCube(std::uint32_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(std::size_t(n) * n * n * 4);
    std::uint32_t state = seed;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = std::uint8_t(state >> 24);
    }
    return bytes;
}

/// Alternating jets every 10° of latitude, strongest near 23° north, south pole first.
Json windProfile() {
    Json u = Json::array();
    for (int k = 0; k <= 36; ++k) {
        const double lat = -90 + 5 * k;
        const double jet = 110 * std::cos(lat * M_PI / 180) * std::sin(lat * M_PI / 10) +
                           60 * std::exp(-std::pow((lat - 23) / 3, 2));
        u.push_back(std::round(jet));
    }
    return {{"latStepDeg", 5}, {"u", u}};
}

} // namespace

void addGiantWorlds(SampleRoot& root) {
    Json& jupiter = root.json("jupiter/planet.json");
    jupiter["giant"] = {
        {"layers", Json::array({{{"id", "bands"}, {"color", "jupiter_bands.nbt"}, {"originDeg", {-180, 40}},
                                 {"sizeDeg", {360, 80}}, {"blendMargin", 0.1}},
                                {{"id", "north"}, {"kind", "polarNorth"}, {"color", "jupiter_north.nbt"},
                                 {"maxColatDeg", 25}, {"coverage", true}}})},
        {"minnaertK", 0.85},
        {"wind", windProfile()},
        {"vortices", Json::array({{{"name", "Great Oval"}, {"lon", 20}, {"lat", -22}, {"semiLonDeg", 11},
                                   {"semiLatDeg", 6}, {"periodHours", 6}}})},
        {"noise", "jupiter_noise.raw"},
        {"enhanced", {{"detailStrength", 0.2}, {"hazeStrength", 0.4}}}};
    root.bytes("jupiter/jupiter_bands.nbt", bandMap(256, 64, 9));
    root.bytes("jupiter/jupiter_north.nbt", capMap(64, 7));
    root.bytes("jupiter/jupiter_noise.raw", rawNoiseCube(16, 4242));
}

} // namespace sample
