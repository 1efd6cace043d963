// Synthetic textures for the sample worlds: small NBTX files with full mip chains, so that a world's
// planet resources load for real. Every file a planet.json names for its layers, detail tiles and
// cloud block is written, and every file the layers of a tour's sites name; the content is smooth
// relief and a palette per world, the same on every run.

#include "NbtxWriter.hpp"
#include "Parts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace sample {

namespace {

constexpr std::uint32_t r8Unorm = 10, r16Unorm = 20, rgba8Unorm = 70, rgba8Unorm_sRGB = 71;

/// Relief in 0..1 at a position given in turns (u across, v down), shifted per world.
double relief(double u, double v, double seed) {
    const double pi2 = 2 * M_PI;
    const double h = 0.5 + 0.22 * std::sin(3 * pi2 * u + seed) * std::cos(2 * pi2 * v) +
                     0.12 * std::sin(11 * pi2 * u + 7 * pi2 * v + 2 * seed) + 0.05 * std::sin(29 * pi2 * u - 17 * pi2 * v);
    return std::clamp(h, 0.0, 1.0);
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

std::vector<std::uint8_t> colourMap(const std::string& world, const std::string& name, std::uint32_t format,
                                    std::uint32_t w, std::uint32_t h, std::uint32_t levels) {
    const double seed = seedOf(name);
    const auto base = palette(world);
    const bool banded = world == "jupiter";
    return nbtx::encode(nbtx::mipChain(format, 4, w, h, levels, [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const std::uint32_t lw = std::max(w >> l, 1u), lh = std::max(h >> l, 1u);
        const double v = (y + 0.5) / lh;
        const double shade = banded ? 0.7 + 0.3 * std::sin(14 * M_PI * v) : 0.6 + 0.4 * relief((x + 0.5) / lw, v, seed);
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

/// Rock layers from the bottom (u = 0) to the top (u = 1) of a canyon wall.
std::vector<std::uint8_t> strataTable(std::uint32_t w, std::uint32_t levels) {
    return nbtx::encode(nbtx::mipChain(rgba8Unorm, 4, w, 4, levels, [&](std::uint32_t l, std::uint32_t x, std::uint32_t, std::uint8_t* t) {
        const double u = (x + 0.5) / std::max(w >> l, 1u);
        const double band = 0.5 + 0.5 * std::sin(9 * 2 * M_PI * u);
        t[0] = std::uint8_t((0.55 + 0.35 * band) * 255.0);
        t[1] = std::uint8_t((0.35 + 0.25 * band) * 255.0);
        t[2] = std::uint8_t((0.25 + 0.15 * band) * 255.0);
        t[3] = 255;
    }));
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
    // residual.
    const auto addLayer = [&](const std::string& world, const Json& layer) {
        const std::string folder = world + "/";
        const bool global = layer.value("global", false);
        const std::uint32_t w = global ? 64 : 32, h = 32, levels = global ? 7 : 6;
        if (const auto name = text(layer.value("height", Json())); !name.empty())
            add(folder + name, heightMap(name, w, h, levels));
        std::vector<std::string> colours = {text(layer.value("color", Json()))};
        for (const char* mode : {"real", "enhanced"})
            if (layer.contains(mode)) colours.push_back(text(layer[mode].value("color", Json())));
        for (const auto& name : colours)
            if (!name.empty()) add(folder + name, colourMap(world, name, rgba8Unorm_sRGB, w, h, levels));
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
                    add(world + "/" + name, lightsMap(name, 32, 32, 6));
                if (earth.contains("strata")) add(world + "/" + text(earth["strata"].value("table", Json())), strataTable(64, 7));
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
                    add(folder + name, heightMap(name, 32, 32, 6));
            for (const char* key : {"terrainAlbedo", "regolithAlbedo"})
                if (const auto name = text(detail.value(key, Json())); !name.empty())
                    add(folder + name, colourMap(world, name, rgba8Unorm, 32, 32, 6));
        }
        if (manifest.contains("earth")) {
            const Json& earth = manifest["earth"];
            if (const auto name = text(earth.value("clouds", Json())); !name.empty())
                add(folder + name, greyMap(name, 128, 64, 8));
            if (const auto name = text(earth.value("nightLights", Json())); !name.empty())
                add(folder + name, lightsMap(name, 512, 256, 10));
        }
        if (manifest.contains("clouds")) {
            const Json& clouds = manifest["clouds"];
            if (const auto name = text(clouds.value("texture", Json())); !name.empty())
                add(folder + name, greyMap(name, 64, 32, 7));
            if (const auto name = text(clouds.value("noiseTexture", Json())); !name.empty()) add(folder + name, noiseCube());
        }
    }
    for (auto& [path, bytes] : files) root.bytes(path, std::move(bytes));
}

} // namespace sample
