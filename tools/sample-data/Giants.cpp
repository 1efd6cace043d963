// The giant worlds' own blocks and files: Jupiter's cloud layers over its base map, its wind profile,
// one great oval and a noise cube; Saturn with its polar hexagon, haze and rings (radial profiles with
// gaps and a fine structure of ringlets), a view from above the rings and a flight through them. Everything is made from fixed formulas, the same on every run.

#include "Imagery.hpp"
#include "NbtxWriter.hpp"
#include "SampleRootWriters.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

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

/// The belts and zones at (u, v) of the band map (40° north at v = 0, 40° south at v = 1): linear colour
/// and coverage, which fades to nothing at the map's edges.
std::array<double, 4> jupiterBand(double u, double v) {
    const double wobble = 0.06 * (latticeNoise(u, v, 16, 7) - 0.5) + 0.02 * (latticeNoise(u, v, 48, 11) - 0.5);
    const double zone = 0.5 + 0.5 * std::sin(2 * M_PI * 5.5 * (v + wobble));
    return {0.30 + 0.45 * zone, 0.22 + 0.40 * zone, 0.15 + 0.30 * zone, std::clamp(std::min(v, 1 - v) * 12, 0.0, 1.0)};
}

/// Turbulent belts and zones between 40° south and 40° north, fading to transparent at the edges.
std::vector<std::uint8_t> bandMap(std::uint32_t w, std::uint32_t h, std::uint32_t levels) {
    return nbtx::encode(nbtx::mipChain(nbtx::rgba8Unorm_sRGB, 4, w, h, levels,
                                       [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const std::uint32_t lw = std::max(w >> l, 1u), lh = std::max(h >> l, 1u);
        const auto band = jupiterBand((x + 0.5) / lw, (y + 0.5) / lh);
        for (std::size_t c = 0; c < 3; ++c) t[c] = code(band[c]);
        t[3] = std::uint8_t(band[3] * 255);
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

/// A float as an IEEE half (round to nearest, no subnormals needed for these values).
std::uint16_t toHalf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const std::uint32_t sign = (bits >> 16) & 0x8000;
    const int exponent = int((bits >> 23) & 0xff) - 127 + 15;
    if (exponent <= 0) return std::uint16_t(sign);
    if (exponent >= 31) return std::uint16_t(sign | 0x7c00);
    const std::uint32_t mantissa = (bits >> 13) & 0x3ff;
    const std::uint32_t rounded = (std::uint32_t(exponent) << 10 | mantissa) + ((bits >> 12) & 1);
    return std::uint16_t(sign | rounded);
}

/// Texels of four half floats, `count` in rows of `width`, from `texel(i)`.
std::vector<std::uint8_t> half4Map(std::uint32_t width, std::uint32_t count, const std::function<std::array<float, 4>(std::uint32_t)>& texel) {
    const std::uint32_t height = (count + width - 1) / width;
    return nbtx::encode(nbtx::mipChain(115, 8, width, height, 1, [&](std::uint32_t, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const std::uint32_t i = y * width + x;
        const auto v = i < count ? texel(i) : std::array<float, 4>{0, 0, 0, 0};
        for (int c = 0; c < 4; ++c) {
            const std::uint16_t h = toHalf(v[std::size_t(c)]);
            t[2 * c] = std::uint8_t(h), t[2 * c + 1] = std::uint8_t(h >> 8);
        }
    }));
}

constexpr double saturnRadius = 60268000, ringInner = 7.4658e7, ringOuter = 1.3678e8, fineTexel = 4000;

/// The rings' opacity at a radius: rings B and A dense, ring C faint, with the big division and gaps.
double ringOpacity(double r) {
    const auto within = [&](double a, double b) { return r >= a && r < b; };
    if (within(1.1758e8, 1.2217e8) || within(1.3342e8, 1.3374e8) || within(1.3659e8, ringOuter)) return 0.05;
    const double ripple = 0.08 * std::sin(r / 1.1e6) + 0.05 * std::sin(r / 2.7e5);
    if (r < 9.2e7) return std::clamp(0.18 + ripple, 0.0, 1.0);
    if (r < 1.1758e8) return std::clamp(0.85 + ripple, 0.0, 1.0);
    return std::clamp(0.55 + ripple, 0.0, 1.0);
}

void addSaturn(SampleRoot& root) {
    Json global = {{"id", "global"}, {"originDeg", {-180, 90}}, {"sizeDeg", {360, 180}}, {"global", true},
                   {"color", "saturn_c.nbt"}};
    root.json("saturn/planet.json") = {
        {"id", "saturn"}, {"name", "Saturn"}, {"radius", saturnRadius}, {"flattening", 0.09796},
        {"minHeight", 0}, {"maxHeight", 0}, {"layers", Json::array({global})}, {"tour", "tour.json"},
        {"kind", "giant"},
        {"giant", {{"hexagon", {{"colatDeg", 12}, {"widthDeg", 4}, {"orientationDeg", 10}}},
                   {"wind", {{"latStepDeg", 30}, {"u", {0, 80, 120, 400, 120, 80, 0}}}},
                   {"enhanced", {{"hazeStrength", 0.7}, {"hazeColor", {0.85, 0.8, 0.6}}}}}},
        {"rings", {{"innerRadius", ringInner}, {"outerRadius", ringOuter}, {"profile", "saturn_rings.nbt"},
                   {"unlitProfile", "saturn_rings_unlit.nbt"}, {"fineProfile", "saturn_rings_fine.nbt"},
                   {"fineTexelMetres", fineTexel}, {"thicknessMetres", 15}}}};
    constexpr std::uint32_t coarse = 512;
    const auto radiusOf = [&](std::uint32_t i) { return ringInner + (i + 0.5) / coarse * (ringOuter - ringInner); };
    // The demo's root colours the rings from the public ring picture (inner edge on the left).
    const Imagery* picture = root.imagery("saturn-rings");
    root.bytes("saturn/saturn_rings.nbt", half4Map(coarse, coarse, [&](std::uint32_t i) {
        const double r = radiusOf(i);
        const float opacity = float(ringOpacity(r));
        if (picture) {
            const auto c = picture->at(-180 + 360 * (i + 0.5) / coarse, 0, 180.0 / coarse);
            return std::array<float, 4>{float(c[0]), float(c[1]), float(c[2]), opacity};
        }
        const float tint = float(0.08 * std::sin(r / 3.1e6));
        return std::array<float, 4>{0.62f + tint, 0.55f + tint, 0.44f + tint, opacity};
    }));
    root.bytes("saturn/saturn_rings_unlit.nbt", half4Map(coarse, coarse, [&](std::uint32_t i) {
        const float t = float(ringOpacity(radiusOf(i)));
        const float through = t * (1 - t) * 0.8f; // light scattered through thin parts of the rings
        return std::array<float, 4>{through * 0.9f, through * 0.8f, through * 0.65f, t};
    }));
    const auto fineCount = std::uint32_t((ringOuter - ringInner) / fineTexel);
    root.bytes("saturn/saturn_rings_fine.nbt", half4Map(128, fineCount, [&](std::uint32_t i) {
        const double r = ringInner + (i + 0.5) * fineTexel;
        const double ringlets = 0.5 + 0.3 * std::sin(r / 9000.0) + 0.2 * std::sin(r / 23000.0);
        return std::array<float, 4>{float(std::clamp(ringlets, 0.0, 1.0) * ringOpacity(r) / 0.85), 0.8f, 0.2f, 0.2f};
    }));
    root.json("saturn/tour.json") = Json::parse(R"({
      "planet": "saturn",
      "sites": [
        {"id": "rings", "name": "Above the Rings", "description": "The rings and their shadow from above.",
         "keyframes": [{"t": 0, "lon": 0, "lat": 35, "alt": 2.2e8, "heading": 180, "pitch": -88},
                       {"t": 30, "lon": 8, "lat": 33, "alt": 2.1e8, "heading": 180, "pitch": -88}],
         "pois": []},
        {"id": "ringflight", "name": "Skimming the Rings", "description": "Among the ring particles.",
         "keyframes": [{"t": 0, "lon": 60, "lat": 0.00002, "alt": 4.97e7, "heading": 90, "pitch": -40, "roll": 90},
                       {"t": 40, "lon": 60.5, "lat": 0.00002, "alt": 4.97e7, "heading": 90, "pitch": -40, "roll": 90}],
         "pois": [],
         "ring": {"refRadius": 1.1e8, "lon0": 60, "omegaFrame": 1.68e-4, "omegaK": 1.68e-4, "wakeWavelength": 60}}
      ]
    })");
    // An entry spelled out as an object: a braced list handed to insert() would become four two-element
    // arrays, and the whole catalogue would no longer decode.
    Json& bodies = root.json("bodies.json")["bodies"];
    bodies.insert(bodies.begin() + 4,
                  Json::object({{"id", "saturn"}, {"name", "Saturn"}, {"system", "sun"}, {"group", "Giants"}}));
}

} // namespace

std::array<double, 3> jupiterLook(double lonDeg, double latDeg) {
    // Under everything the world's own base map: its colour in pale and dark stripes (codes, so decoded).
    const double shade = 0.7 + 0.3 * std::sin(14 * M_PI * (90 - latDeg) / 180);
    std::array<double, 3> colour{};
    const std::array<double, 3> base{0.80, 0.68, 0.52};
    for (std::size_t c = 0; c < 3; ++c) colour[c] = std::pow(std::clamp(base[c] * shade, 0.0, 1.0), 2.2);
    const double u = (lonDeg + 180) / 360, v = (40 - latDeg) / 80;
    if (v > 0 && v < 1) {
        const auto band = jupiterBand(u - std::floor(u), v);
        for (std::size_t c = 0; c < 3; ++c) colour[c] += (band[c] - colour[c]) * band[3];
    }
    // The northern cap above 65°, and the Great Oval with the tint and dark rim the giant draws it with.
    if (latDeg > 65) {
        const double k = std::clamp((latDeg - 65) / 4, 0.0, 1.0);
        for (std::size_t c = 0; c < 3; ++c) colour[c] += (0.29 - colour[c]) * k;
    }
    const double dLon = std::remainder(lonDeg - 20, 360) / 11, dLat = (latDeg + 22) / 6;
    const double inside = std::clamp(1 - std::hypot(dLon, dLat), 0.0, 1.0);
    const double rim = std::exp(-std::pow((std::hypot(dLon, dLat) - 1) / 0.12, 2));
    const std::array<double, 3> tint{1.18, 0.82, 0.66};
    for (std::size_t c = 0; c < 3; ++c)
        colour[c] *= (1 + (tint[c] - 1) * std::min(inside * 2.5, 1.0) * 0.7) * (1 - 0.25 * rim);
    return colour;
}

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
    addSaturn(root);
}

} // namespace sample
