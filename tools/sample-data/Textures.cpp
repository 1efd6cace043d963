// Synthetic textures for the sample worlds: small NBTX files with full mip chains, so that a world's
// planet resources load for real. Every file a planet.json names for its layers, detail tiles and
// cloud block is written, and every file the layers of a tour's sites name. A terrain world's layers
// sample one relief of its kind (Relief) and colour it by height; the surface-detail tiles are noise
// that repeats without stripes; the rest is smooth patterns and a palette per world, the same on every
// run; a canyon's walls show its rock layers. Where the root may use them, the installed public planet
// pictures give the colour layers and the Earth's global clouds instead, and the night picture tells
// where city lights are scattered.

#include "CityLights.hpp"
#include "Imagery.hpp"
#include "NbtxWriter.hpp"
#include "Relief.hpp"
#include "SampleRootWriters.hpp"
#include "Strata.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>

namespace sample {

namespace {

using nbtx::r8Unorm;
using nbtx::r16Unorm;
using nbtx::rgba8Unorm;
using nbtx::rgba8Unorm_sRGB;

/// Relief in 0..1 at a position given in turns (u across, v down), shifted per world.
double relief(double u, double v, double seed) {
    const double pi2 = 2 * M_PI;
    const double h = 0.5 + 0.22 * std::sin(3 * pi2 * u + seed) * std::cos(2 * pi2 * v) +
                     0.12 * std::sin(11 * pi2 * u + 7 * pi2 * v + 2 * seed) + 0.05 * std::sin(29 * pi2 * u - 17 * pi2 * v);
    return std::clamp(h, 0.0, 1.0);
}

/// A hash of a lattice point in 0..1.
double latticeValue(int x, int y, int octave, int seed) {
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(octave) * 83492791u ^
                      std::uint32_t(seed) * 2654435761u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return double(h & 0xffffff) / double(0xffffff);
}

/// Smooth value noise on a lattice of `cells` x `cells` cells per turn, repeating every turn.
double periodicNoise(double u, double v, int cells, int octave, int seed) {
    const double x = u * cells, y = v * cells;
    const int ix = int(std::floor(x)), iy = int(std::floor(y));
    auto smooth = [](double t) { return t * t * (3 - 2 * t); };
    const double fx = smooth(x - ix), fy = smooth(y - iy);
    auto at = [&](int i, int j) {
        return latticeValue(((ix + i) % cells + cells) % cells, ((iy + j) % cells + cells) % cells, octave, seed);
    };
    const double top = at(0, 0) + (at(1, 0) - at(0, 0)) * fx, bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * fx;
    return top + (bottom - top) * fy;
}

/// Relief in 0..1 for a surface-detail tile, which the ground repeats side by side: noise of every scale
/// from a quarter of the tile down to two texels of a mip level `texels` wide, with no direction of its
/// own, so that the repeated tile shows no stripes (a few plane waves would line up into them).
double tileRelief(double u, double v, std::uint32_t texels, double seed) {
    double sum = 0, weight = 0, amplitude = 1;
    int octave = 0;
    for (int cells = 4; 2u * std::uint32_t(cells) <= std::max(texels, 8u); cells *= 2, amplitude *= 0.6, ++octave) {
        sum += amplitude * (periodicNoise(u, v, cells, octave, int(seed * 100)) - 0.5);
        weight += amplitude;
    }
    return std::clamp(0.5 + 1.8 * sum / weight, 0.0, 1.0);
}

/// Gradient noise in -0.5..0.5 on a lattice of `cells` x `cells` cells per turn, repeating every turn,
/// its lattice shifted by a fraction of a cell of its own.
double periodicGradientNoise(double u, double v, int cells, int octave, int seed) {
    const double shift = latticeValue(octave, 7, octave, seed);
    const double x = u * cells + shift, y = v * cells + 0.61 * shift;
    const int ix = int(std::floor(x)), iy = int(std::floor(y));
    const double fx = x - ix, fy = y - iy;
    auto fade = [](double t) { return t * t * t * (t * (t * 6 - 15) + 10); };
    auto corner = [&](int i, int j) {
        const int column = ((ix + i) % cells + cells) % cells, row = ((iy + j) % cells + cells) % cells;
        const double angle = 2 * M_PI * latticeValue(column, row, octave, seed);
        return std::cos(angle) * (fx - i) + std::sin(angle) * (fy - j);
    };
    const double top = corner(0, 0) + (corner(1, 0) - corner(0, 0)) * fade(fx);
    const double bottom = corner(0, 1) + (corner(1, 1) - corner(0, 1)) * fade(fx);
    return 0.7 * (top + (bottom - top) * fade(fy));
}

/// Relief in 0..1 for the Earth's surface-detail tiles, which the ground repeats side by side: noise
/// of every scale from an eighth of the tile down to two texels, each a little weaker than the one
/// before. Value noise flattens along its lattice's lines and every octave's lattice lies on the
/// coarsest one's: under a low Sun a grid of lines a quarter of the tile apart shows, and the repeated
/// tiles read as a lattice of squares. Gradient noise with each octave's lattice shifted has neither,
/// and without broad patches of its own the tile's repeats do not line up into rows across the ground.
double scatteredTileRelief(double u, double v, std::uint32_t texels, double seed) {
    double sum = 0, power = 0, amplitude = 1;
    int octave = 0;
    for (int cells = 8; 2u * std::uint32_t(cells) <= std::max(texels, 16u); cells *= 2, amplitude *= 0.7, ++octave) {
        sum += amplitude * periodicGradientNoise(u, v, cells, octave, int(seed * 100));
        power += amplitude * amplitude;
    }
    return std::clamp(0.5 + 1.4 * sum / std::sqrt(std::max(power, 1.0)), 0.0, 1.0);
}

double seedOf(const std::string& text) {
    unsigned sum = 0;
    for (unsigned char c : text) sum = sum * 31 + c;
    return double(sum % 1000) / 100.0;
}

/// The world's base colour (linear 0..1).
std::array<double, 3> palette(const std::string& world) {
    if (world == "moon") return {0.55, 0.54, 0.52};
    if (world == "venus") return {0.85, 0.62, 0.35};
    if (world == "earth") return {0.25, 0.45, 0.30};
    if (world == "jupiter") return {0.80, 0.68, 0.52};
    if (world == "saturn") return {0.82, 0.74, 0.56};
    return {0.6, 0.6, 0.6};
}

std::vector<std::uint8_t> heightMap(const std::string& name, std::uint32_t w, std::uint32_t h, std::uint32_t levels) {
    const double seed = seedOf(name);
    return nbtx::encode(nbtx::mipChain(r16Unorm, 2, w, h, levels, [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const std::uint32_t lw = std::max(w >> l, 1u), lh = std::max(h >> l, 1u);
        const auto v = std::uint16_t(relief((x + 0.5) / lw, (y + 0.5) / lh, seed) * 65535.0);
        t[0] = std::uint8_t(v), t[1] = std::uint8_t(v >> 8);
    }));
}

/// The Earth's ground cover at a place: patches of denser and thinner growth from a few kilometres
/// down to a few hundred metres, a brightness factor about 1, with the patches finer than a texel
/// (`footprintDeg`) left out; so that a plain seen from near by is not one flat colour.
double groundMottle(double lonDeg, double latDeg, double footprintDeg) {
    const double u = (lonDeg + 180) / 360, v = (90 - latDeg) / 180;
    double sum = 0, weight = 0;
    int octave = 0;
    for (const auto& [cellDeg, amplitude] : {std::pair{0.05, 1.0}, std::pair{0.016, 0.8}, std::pair{0.005, 0.6}}) {
        if (cellDeg > 3 * footprintDeg) {
            sum += amplitude * (periodicNoise(u, v, int(std::lround(360 / cellDeg)), octave, 41) - 0.5);
            weight += amplitude;
        }
        ++octave;
    }
    return weight > 0 ? 1 + 0.9 * sum / weight : 1;
}

/// A layer's heights in metres at its texel centres, every mip level, each sampled for its own texel.
struct LayerHeights {
    Region region;
    std::uint32_t width, height;
    std::vector<std::vector<float>> levels;

    LayerHeights(const Relief& relief, const Region& r, std::uint32_t w, std::uint32_t h, std::uint32_t count)
        : region(r), width(w), height(h) {
        for (std::uint32_t l = 0; l < count; ++l) {
            const std::uint32_t lw = std::max(w >> l, 1u), lh = std::max(h >> l, 1u);
            std::vector<float>& level = levels.emplace_back(std::size_t(lw) * lh);
            for (std::uint32_t y = 0; y < lh; ++y)
                for (std::uint32_t x = 0; x < lw; ++x)
                    level[std::size_t(y) * lw + x] = float(relief.height(
                        r.west + r.wide * (x + 0.5) / lw, r.north - r.tall * (y + 0.5) / lh, r.tall / lh));
        }
    }
    /// The heights the texels of `heights` give at the centres of texels `w` x `h` over the same
    /// region, every mip level from the level of `heights` whose texels are as fine or the finest,
    /// blended as a bilinear filter blends them: the ground the terrain is drawn on, not the relief
    /// itself, which lies tens of metres above or below it on a cliff a few texels wide.
    LayerHeights(const LayerHeights& heights, std::uint32_t w, std::uint32_t h, std::uint32_t count)
        : region(heights.region), width(w), height(h) {
        const std::uint32_t finer = std::uint32_t(std::max(std::lround(std::log2(double(w) / heights.width)), 0l));
        for (std::uint32_t l = 0; l < count; ++l) {
            const std::uint32_t lw = std::max(w >> l, 1u), lh = std::max(h >> l, 1u);
            const std::uint32_t from = std::min(l > finer ? l - finer : 0u, std::uint32_t(heights.levels.size()) - 1);
            const double sw = std::max(heights.width >> from, 1u), sh = std::max(heights.height >> from, 1u);
            std::vector<float>& level = levels.emplace_back(std::size_t(lw) * lh);
            for (std::uint32_t y = 0; y < lh; ++y)
                for (std::uint32_t x = 0; x < lw; ++x)
                    level[std::size_t(y) * lw + x] =
                        float(heights.blended(from, (x + 0.5) / lw * sw - 0.5, (y + 0.5) / lh * sh - 0.5));
        }
    }
    float at(std::uint32_t l, std::uint32_t x, std::uint32_t y) const {
        return levels[l][std::size_t(y) * std::max(width >> l, 1u) + x];
    }
    /// Level l's heights blended between its texels at (u, v) texels from the first one's centre, its
    /// edge texels reaching beyond it.
    double blended(std::uint32_t l, double u, double v) const {
        const int lw = int(std::max(width >> l, 1u)), lh = int(std::max(height >> l, 1u));
        const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
        const double fx = u - x0, fy = v - y0;
        const auto texel = [&](int x, int y) {
            return double(at(l, std::uint32_t(std::clamp(x, 0, lw - 1)), std::uint32_t(std::clamp(y, 0, lh - 1))));
        };
        const double top = texel(x0, y0) + (texel(x0 + 1, y0) - texel(x0, y0)) * fx;
        const double bottom = texel(x0, y0 + 1) + (texel(x0 + 1, y0 + 1) - texel(x0, y0 + 1)) * fx;
        return top + (bottom - top) * fy;
    }
    /// `colour` at texel (x, y) of level l, darker on the lava flows and lighter between them.
    std::array<double, 3> withFlows(std::array<double, 3> colour, const Relief& relief, std::uint32_t l,
                                    std::uint32_t x, std::uint32_t y) const {
        const std::uint32_t lw = std::max(width >> l, 1u), lh = std::max(height >> l, 1u);
        const double k = 1 + 0.35 * relief.flows(region.west + region.wide * (x + 0.5) / lw,
                                                 region.north - region.tall * (y + 0.5) / lh, region.tall / lh);
        for (double& channel : colour) channel *= k;
        return colour;
    }
    /// `colour` at texel (x, y) of level l, mottled by the ground cover of an Earth world.
    std::array<double, 3> withCover(std::array<double, 3> colour, const std::string& world, std::uint32_t l,
                                    std::uint32_t x, std::uint32_t y) const {
        if (world != "earth") return colour;
        const std::uint32_t lw = std::max(width >> l, 1u), lh = std::max(height >> l, 1u);
        const double k = groundMottle(region.west + region.wide * (x + 0.5) / lw, region.north - region.tall * (y + 0.5) / lh,
                                      region.tall / lh);
        for (double& channel : colour) channel *= k;
        return colour;
    }
    /// `colour` at texel (x, y) of level l, or the rock a canyon exposes there.
    std::array<double, 3> withRock(const std::array<double, 3>& colour, const Relief& relief, std::uint32_t l,
                                   std::uint32_t x, std::uint32_t y) const {
        const std::uint32_t lw = std::max(width >> l, 1u), lh = std::max(height >> l, 1u);
        return exposeRock(colour, relief, region.west + region.wide * (x + 0.5) / lw,
                          region.north - region.tall * (y + 0.5) / lh, region.tall / lh, at(l, x, y), span(l, x, y));
    }
    /// The range of heights texel (x, y) of level l takes in: its rise across one texel, from its neighbours.
    double span(std::uint32_t l, std::uint32_t x, std::uint32_t y) const {
        const std::uint32_t lw = std::max(width >> l, 1u), lh = std::max(height >> l, 1u);
        const auto rise = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
            return std::abs(double(at(l, x1, y1)) - double(at(l, x0, y0))) / std::max(double(x1 - x0 + y1 - y0), 1.0);
        };
        const double across = rise(x > 0 ? x - 1 : x, y, std::min(x + 1, lw - 1), y);
        const double along = rise(x, y > 0 ? y - 1 : y, x, std::min(y + 1, lh - 1));
        return std::hypot(across, along);
    }
};

std::vector<std::uint8_t> reliefHeightMap(const LayerHeights& heights, const Json& layer) {
    const double scale = layer.value("heightScale", 1.0), offset = layer.value("heightOffset", 0.0);
    return nbtx::encode(nbtx::mipChain(r16Unorm, 2, heights.width, heights.height, std::uint32_t(heights.levels.size()),
                                       [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const double v = std::clamp((heights.at(l, x, y) - offset) / scale, 0.0, 1.0);
        const auto q = std::uint16_t(std::lround(v * 65535.0));
        t[0] = std::uint8_t(q), t[1] = std::uint8_t(q >> 8);
    }));
}

/// Colour by height: bright highlands and dark plains on cratered worlds; green lowlands, brown slopes
/// and pale crests on the others.
std::array<double, 3> reliefColour(const std::string& world, const Relief& relief, double h) {
    const double t = std::clamp((h - relief.low()) / (relief.high() - relief.low()), 0.0, 1.0);
    const auto mix = [](std::array<double, 3> a, std::array<double, 3> b, double k) {
        return std::array<double, 3>{a[0] + (b[0] - a[0]) * k, a[1] + (b[1] - a[1]) * k, a[2] + (b[2] - a[2]) * k};
    };
    if (world == "moon") return mix({0.30, 0.30, 0.29}, {0.68, 0.67, 0.64}, std::clamp((t - 0.45) / 0.4, 0.0, 1.0));
    if (world == "venus") return mix({0.55, 0.36, 0.18}, {0.92, 0.74, 0.50}, t);
    // Dark sand on the dunes, paler ground between them.
    if (world == "titan") return mix({0.42, 0.34, 0.24}, {0.16, 0.12, 0.09}, std::clamp((t - 0.42) / 0.3, 0.0, 1.0));
    if (t < 0.45) return mix({0.16, 0.34, 0.16}, {0.42, 0.38, 0.24}, t / 0.45);
    return mix({0.42, 0.38, 0.24}, {0.85, 0.84, 0.82}, std::clamp((t - 0.45) / 0.45, 0.0, 1.0));
}

std::vector<std::uint8_t> reliefColourMap(const std::string& world, const Relief& relief, const LayerHeights& heights,
                                          std::uint32_t format) {
    return nbtx::encode(nbtx::mipChain(format, 4, heights.width, heights.height, std::uint32_t(heights.levels.size()),
                                       [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        auto c = heights.withRock(heights.withCover(reliefColour(world, relief, heights.at(l, x, y)), world, l, x, y),
                                  relief, l, x, y);
        if (world == "venus") c = heights.withFlows(c, relief, l, x, y);
        for (std::size_t i = 0; i < 3; ++i) t[i] = std::uint8_t(std::lround(std::clamp(c[i], 0.0, 1.0) * 255.0));
        t[3] = 255;
    }));
}

/// A colour map of `region` from an installed picture, every mip level averaged from the picture itself.
std::vector<std::uint8_t> pictureMap(const Imagery& picture, const Region& region, std::uint32_t format,
                                     std::uint32_t w, std::uint32_t h, std::uint32_t levels) {
    return nbtx::encode(nbtx::mipChain(format, 4, w, h, levels, [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const auto c = picture.texel(region, x, y, std::max(w >> l, 1u), std::max(h >> l, 1u));
        for (std::size_t i = 0; i < 3; ++i) t[i] = srgbCode(c[i]);
        t[3] = 255;
    }));
}

/// A terrain layer's colour map from an installed picture, with the Earth's ground cover and the rock of
/// any canyon its relief cuts.
std::vector<std::uint8_t> pictureReliefMap(const std::string& world, const Imagery& picture, const Relief& relief,
                                           const LayerHeights& heights, std::uint32_t format) {
    return nbtx::encode(nbtx::mipChain(format, 4, heights.width, heights.height, std::uint32_t(heights.levels.size()),
                                       [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const auto linear = picture.texel(heights.region, x, y, std::max(heights.width >> l, 1u),
                                          std::max(heights.height >> l, 1u));
        std::array<double, 3> c;
        for (std::size_t i = 0; i < 3; ++i) c[i] = srgbCode(linear[i]) / 255.0;
        c = heights.withRock(heights.withCover(c, world, l, x, y), relief, l, x, y);
        for (std::size_t i = 0; i < 3; ++i) t[i] = std::uint8_t(std::lround(std::clamp(c[i], 0.0, 1.0) * 255.0));
        t[3] = 255;
    }));
}

/// A one-channel map of a whole picture's luminance as sRGB codes (night lights, cloud cover).
std::vector<std::uint8_t> pictureGreyMap(const Imagery& picture, std::uint32_t w, std::uint32_t h, std::uint32_t levels) {
    return nbtx::encode(nbtx::mipChain(r8Unorm, 1, w, h, levels, [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        t[0] = greyCode(picture.texel(Region{}, x, y, std::max(w >> l, 1u), std::max(h >> l, 1u)));
    }));
}

std::vector<std::uint8_t> colourMap(const std::string& world, const std::string& name, std::uint32_t format,
                                    std::uint32_t w, std::uint32_t h, std::uint32_t levels) {
    const double seed = seedOf(name);
    const auto base = palette(world);
    const bool banded = world == "jupiter" || world == "saturn";
    return nbtx::encode(nbtx::mipChain(format, 4, w, h, levels, [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const std::uint32_t lw = std::max(w >> l, 1u), lh = std::max(h >> l, 1u);
        const double v = (y + 0.5) / lh;
        const double shade = banded ? 0.7 + 0.3 * std::sin(14 * M_PI * v) : 0.6 + 0.4 * relief((x + 0.5) / lw, v, seed);
        for (int c = 0; c < 3; ++c) t[c] = std::uint8_t(std::clamp(base[std::size_t(c)] * shade, 0.0, 1.0) * 255.0);
        t[3] = 255;
    }));
}

/// The relief of a world's surface-detail tiles: scattered gradient noise on the Earth, value noise on
/// the other worlds.
double worldTileRelief(const std::string& world, double u, double v, std::uint32_t texels, double seed) {
    return world == "earth" ? scatteredTileRelief(u, v, texels, seed) : tileRelief(u, v, texels, seed);
}

/// A square surface-detail height tile of `n` texels, each mip level from the relief its size can hold.
std::vector<std::uint8_t> detailHeightTile(const std::string& world, const std::string& name, std::uint32_t n,
                                           std::uint32_t levels) {
    const double seed = seedOf(name);
    return nbtx::encode(nbtx::mipChain(r16Unorm, 2, n, n, levels, [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const std::uint32_t ln = std::max(n >> l, 1u);
        const auto v = std::uint16_t(worldTileRelief(world, (x + 0.5) / ln, (y + 0.5) / ln, ln, seed) * 65535.0);
        t[0] = std::uint8_t(v), t[1] = std::uint8_t(v >> 8);
    }));
}

/// A square surface-detail albedo tile of `n` texels: the world's colour, lighter and darker in patches.
std::vector<std::uint8_t> detailAlbedoTile(const std::string& world, const std::string& name, std::uint32_t n,
                                           std::uint32_t levels) {
    const double seed = seedOf(name);
    // The Earth's colour layers carry its ground's colour: its tiles only lighten and darken it, about
    // a neutral mean.
    const auto base = world == "earth" ? std::array<double, 3>{0.62, 0.62, 0.62} : palette(world);
    return nbtx::encode(nbtx::mipChain(rgba8Unorm, 4, n, n, levels, [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const std::uint32_t ln = std::max(n >> l, 1u);
        const double shade = 0.6 + 0.4 * worldTileRelief(world, (x + 0.5) / ln, (y + 0.5) / ln, ln, seed);
        for (int c = 0; c < 3; ++c) t[c] = std::uint8_t(std::clamp(base[std::size_t(c)] * shade, 0.0, 1.0) * 255.0);
        t[3] = 255;
    }));
}

std::vector<std::uint8_t> greyMap(const std::string& name, std::uint32_t w, std::uint32_t h, std::uint32_t levels) {
    const double seed = seedOf(name);
    return nbtx::encode(nbtx::mipChain(r8Unorm, 1, w, h, levels, [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const std::uint32_t lw = std::max(w >> l, 1u), lh = std::max(h >> l, 1u);
        t[0] = std::uint8_t(relief((x + 0.5) / lw, (y + 0.5) / lh, seed) * 255.0);
    }));
}

/// The markings of a cloud deck's tops: broad light and dark belts that run along the parallels,
/// broken into streaks and cells down to some 150 km on a Venus-sized world (a texel is some 18 km
/// wide), so that a view of a few hundred kilometres of the deck holds several of them. Each mip
/// level keeps only the scales it can hold (a cell eight texels wide or more), so that its texels do
/// not alias.
std::vector<std::uint8_t> deckMarkingsMap(const std::string& name, std::uint32_t w, std::uint32_t h,
                                          std::uint32_t levels) {
    const int seed = int(seedOf(name) * 100);
    return nbtx::encode(nbtx::mipChain(r8Unorm, 1, w, h, levels, [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const std::uint32_t lw = std::max(w >> l, 1u), lh = std::max(h >> l, 1u);
        const double u = (x + 0.5) / lw, v = (y + 0.5) / lh;
        // Belts: a slow wave across the latitudes, bent by a slow noise so that they are not straight.
        double sum = 0.55 * std::sin(2 * M_PI * (5 * v + 0.6 * (periodicNoise(u, v, 3, 9, seed) - 0.5)));
        double weight = 0.55;
        // Streaks: noise in cells four times wider than tall (v counts half a turn, so twice the cells).
        // Every scale as strong as the next, so that a view of a small part of the map still sees some.
        for (int cells = 4, octave = 0; 8u * std::uint32_t(cells) <= std::max(lw, 8u); cells *= 2, ++octave) {
            sum += (periodicNoise(u, std::fmod(2 * v, 1.0), cells, octave, seed) - 0.5) * 2;
            weight += 1;
        }
        t[0] = std::uint8_t(std::clamp(0.5 + 1.6 * sum / weight, 0.0, 1.0) * 255.0);
    }));
}

/// A raw 16 x 16 x 16 RGBA8 noise cube, x fastest.
std::vector<std::uint8_t> noiseCube() {
    constexpr std::uint32_t n = 16;
    std::vector<std::uint8_t> bytes(std::size_t(n) * n * n * 4);
    std::uint32_t state = 12345;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = std::uint8_t(state >> 24);
    }
    return bytes;
}

/// City lights: scattered bright texels (about one in seven), dark elsewhere.
std::vector<std::uint8_t> lightsMap(const std::string& name, std::uint32_t w, std::uint32_t h, std::uint32_t levels) {
    const auto seed = std::uint32_t(seedOf(name) * 100);
    return nbtx::encode(nbtx::mipChain(r8Unorm, 1, w, h, levels, [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        // Coarser levels keep a texel of their first finer texel's block, so that lights stay lights.
        std::uint32_t hash = ((x << l) * 73856093u) ^ ((y << l) * 19349663u) ^ seed;
        hash = (hash ^ (hash >> 13)) * 1274126177u;
        t[0] = (hash >> 8) % 7 == 0 ? std::uint8_t(128 + (hash >> 24) % 128) : 0;
    }));
}

/// The night lights of a site's window (west, north, width, height in degrees): the Earth's lights
/// and the night site's town, finely where a night site looks at them, coarsely elsewhere.
std::vector<std::uint8_t> siteLights(const SampleRoot& root, const std::string& name, const Json& window) {
    static const std::map<std::string, std::uint32_t> fine = {{"town_night.nbt", 512}, {"north_night.nbt", 512}};
    const auto it = fine.find(name);
    const std::uint32_t size = it == fine.end() ? 64 : it->second;
    Region region;
    if (window.is_array() && window.size() == 4)
        region = {window[0].get<double>(), window[1].get<double>(), window[2].get<double>(), window[3].get<double>()};
    const LightDensity land = earthLights(root.imagery("earth-night")), town = nightSiteTown();
    const auto both = [&](double lon, double lat, double footprint) {
        return std::max(land(lon, lat, footprint), town(lon, lat, footprint));
    };
    return cityLightsMap(region, size, size, std::uint32_t(std::log2(size)) + 1, both, std::uint32_t(seedOf(name) * 100));
}

std::string text(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

} // namespace

void addTextures(SampleRoot& root) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    std::set<std::string> written;
    const auto add = [&](const std::string& path, std::vector<std::uint8_t> bytes) {
        if (written.insert(path).second) files.emplace_back(path, std::move(bytes));
    };

    // The files of one surface layer of a world: height, colour (with the colours of both modes) and
    // residual. Terrain worlds take both from their relief; the others keep a pattern.
    const auto addLayer = [&](const std::string& world, const Json& layer) {
        const std::string folder = world + "/";
        const bool global = layer.value("global", false);
        const Json& manifest = root.documents().at(folder + "planet.json");
        const bool terrain = manifest.value("kind", std::string("terrain")) == "terrain";
        std::vector<std::string> colours = {text(layer.value("color", Json()))};
        for (const char* mode : {"real", "enhanced"})
            if (layer.contains(mode)) colours.push_back(text(layer[mode].value("color", Json())));
        // Every colour layer of a world with an installed picture samples it, so that a regional layer
        // matches the global one around it.
        const Imagery* picture = root.imagery(world);
        const Region region = regionOf(layer);
        if (terrain) {
            const Relief relief = reliefOf(world, manifest);
            const LayerTexels texels = layerTexels(relief, layer), colourSize = colourTexels(relief, layer);
            const auto heightName = text(layer.value("height", Json()));
            std::optional<LayerHeights> drawn;
            if (!heightName.empty()) {
                drawn.emplace(relief, region, texels.width, texels.height, texels.levels);
                add(folder + heightName, reliefHeightMap(*drawn, layer));
            }
            // The colour by the heights at its own texels, of the ground as the height layer draws it:
            // the rock a canyon exposes follows its cliffs and benches as the viewer sees them.
            const auto [cw, ch, cl] = colourSize;
            const LayerHeights heights =
                drawn ? LayerHeights(*drawn, cw, ch, cl) : LayerHeights(relief, region, cw, ch, cl);
            for (const auto& name : colours)
                if (!name.empty())
                    add(folder + name, picture ? pictureReliefMap(world, *picture, relief, heights, rgba8Unorm_sRGB)
                                               : reliefColourMap(world, relief, heights, rgba8Unorm_sRGB));
        } else {
            const std::uint32_t w = global ? 64 : 32, h = 32, levels = global ? 7 : 6;
            if (const auto name = text(layer.value("height", Json())); !name.empty())
                add(folder + name, heightMap(name, w, h, levels));
            for (const auto& name : colours)
                if (!name.empty())
                    add(folder + name, picture ? pictureMap(*picture, region, rgba8Unorm_sRGB, w, h, levels)
                                               : colourMap(world, name, rgba8Unorm_sRGB, w, h, levels));
        }
        if (const auto name = text(layer.value("residual", Json())); !name.empty())
            add(folder + name, greyMap(name, 32, 32, 6));
    };

    for (const auto& [path, document] : root.documents()) {
        const auto slash = path.find('/');
        if (slash == std::string::npos) continue;
        const std::string world = path.substr(0, slash);
        // A tour file: the layers its sites add while they play.
        if (document.contains("sites")) {
            for (const Json& site : document["sites"]) {
                for (const Json& layer : site.value("layers", Json::array())) addLayer(world, layer);
                const Json earth = site.value("earth", Json::object());
                if (const auto name = text(earth.value("clouds", Json())); !name.empty())
                    add(world + "/" + name, greyMap(name, 32, 32, 6));
                if (const auto name = text(earth.value("nightLights", Json())); !name.empty())
                    add(world + "/" + name, siteLights(root, name, earth.value("nightWindow", Json::array())));
                if (earth.contains("strata")) add(world + "/" + text(earth["strata"].value("table", Json())), strataTable(earthCanyon(), 256, 9));
            }
        }
        if (path.substr(slash + 1) != "planet.json") continue;
        const Json& manifest = document;
        const std::string folder = world + "/";

        for (const Json& layer : manifest.value("layers", Json::array())) addLayer(world, layer);
        if (manifest.contains("detail")) {
            const Json& detail = manifest["detail"];
            for (const char* key : {"terrainHeight", "regolithHeight"})
                if (const auto name = text(detail.value(key, Json())); !name.empty())
                    add(folder + name, detailHeightTile(world, name, 128, 8));
            for (const char* key : {"terrainAlbedo", "regolithAlbedo"})
                if (const auto name = text(detail.value(key, Json())); !name.empty())
                    add(folder + name, detailAlbedoTile(world, name, 128, 8));
        }
        if (manifest.contains("earth")) {
            const Json& earth = manifest["earth"];
            const Imagery* clouds = root.imagery("earth-clouds");
            const Imagery* night = root.imagery("earth-night");
            if (const auto name = text(earth.value("clouds", Json())); !name.empty())
                add(folder + name, clouds ? pictureGreyMap(*clouds, 128, 64, 8) : greyMap(name, 128, 64, 8));
            // Without the picture the global map keeps its even scatter of bright texels: the eye's
            // tests of the aurora site are tuned to the light it gives the ground.
            if (const auto name = text(earth.value("nightLights", Json())); !name.empty())
                add(folder + name, night ? cityLightsMap(Region{}, 1024, 512, 11, earthLights(night), std::uint32_t(seedOf(name) * 100))
                                         : lightsMap(name, 512, 256, 10));
        }
        if (manifest.contains("clouds")) {
            const Json& clouds = manifest["clouds"];
            if (const auto name = text(clouds.value("texture", Json())); !name.empty())
                add(folder + name, deckMarkingsMap(name, 2048, 1024, 12));
            if (const auto name = text(clouds.value("noiseTexture", Json())); !name.empty()) add(folder + name, noiseCube());
        }
    }
    for (auto& [path, bytes] : files) root.bytes(path, std::move(bytes));
}

} // namespace sample
