// The sky folder: the photometric constants, the star catalogue, the Earth seen from space and the
// drawing hints of the bodies the sample tours show in their skies.
//
// The star catalogue comes from the Bright Star Catalogue of the system's xplanet package when it is
// installed (declination, right ascension and magnitude of about 9,100 stars; it carries no colours,
// so every star is white), else from a built-in table of the brightest stars with a deterministic
// field of fainter ones. The Earth from space and the bodies take their colours from the installed
// public planet pictures when the root may use them.

#include "Imagery.hpp"
#include "NbtxWriter.hpp"
#include "SampleRootWriters.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

namespace sample {

namespace {

using nbtx::rgba8Unorm;
using nbtx::rgba8Unorm_sRGB;
const char* const brightStarCatalogue = "/usr/share/xplanet/stars/BSC";

struct Star {
    double decDeg;
    double raHours;
    double vmag;
    std::array<float, 3> colour;
};

/// The brightest stars (J2000), Orion's among them, with colour weights from their spectral types.
const Star brightStars[] = {
    {-16.7161, 6.7525, -1.46, {0.82f, 0.89f, 1.0f}},  {-52.6958, 6.3992, -0.72, {1.0f, 0.98f, 0.93f}},
    {19.1825, 14.2610, -0.04, {1.0f, 0.78f, 0.55f}},  {-60.8353, 14.6600, -0.01, {1.0f, 0.93f, 0.80f}},
    {38.7836, 18.6156, 0.03, {0.80f, 0.87f, 1.0f}},   {45.9981, 5.2782, 0.08, {1.0f, 0.91f, 0.75f}},
    {-8.2017, 5.2423, 0.12, {0.73f, 0.82f, 1.0f}},    {5.2250, 7.6550, 0.38, {1.0f, 0.97f, 0.92f}},
    {7.4069, 5.9195, 0.50, {1.0f, 0.62f, 0.38f}},     {8.8683, 19.8464, 0.77, {0.93f, 0.95f, 1.0f}},
    {16.5092, 4.5987, 0.85, {1.0f, 0.70f, 0.45f}},    {-26.4319, 16.4901, 0.96, {1.0f, 0.60f, 0.38f}},
    {-11.1614, 13.4199, 0.98, {0.72f, 0.80f, 1.0f}},  {28.0261, 7.7553, 1.14, {1.0f, 0.82f, 0.60f}},
    {-29.6222, 22.9609, 1.16, {0.88f, 0.92f, 1.0f}},  {45.2803, 20.6905, 1.25, {0.90f, 0.93f, 1.0f}},
    {11.9672, 10.1395, 1.35, {0.78f, 0.85f, 1.0f}},   {6.3497, 5.4189, 1.64, {0.72f, 0.80f, 1.0f}},
    {-1.2019, 5.6036, 1.70, {0.70f, 0.79f, 1.0f}},    {89.2642, 2.5302, 2.02, {1.0f, 0.95f, 0.85f}},
    {-1.9428, 5.6793, 2.05, {0.70f, 0.79f, 1.0f}},    {-9.6697, 5.7959, 2.06, {0.71f, 0.80f, 1.0f}},
    {-0.2992, 5.5334, 2.23, {0.70f, 0.79f, 1.0f}},
};

std::array<float, 3> direction(double decDeg, double raHours) {
    const double dec = decDeg * M_PI / 180, ra = raHours * 15 * M_PI / 180;
    return {float(std::cos(dec) * std::cos(ra)), float(std::cos(dec) * std::sin(ra)), float(std::sin(dec))};
}

void appendFloat(std::vector<std::uint8_t>& out, float value) {
    std::uint8_t b[4];
    std::memcpy(b, &value, 4); // the catalogue is little-endian, as is every machine this runs on
    out.insert(out.end(), b, b + 4);
}

void appendStar(std::vector<std::uint8_t>& out, const Star& s) {
    for (float v : direction(s.decDeg, s.raHours)) appendFloat(out, v);
    appendFloat(out, float(std::pow(10.0, -0.4 * s.vmag)));
    for (float c : s.colour) appendFloat(out, c);
    appendFloat(out, float(s.vmag));
}

/// The installed Bright Star Catalogue's stars, white; empty when it is not installed.
std::vector<Star> installedCatalogue() {
    std::vector<Star> stars;
    std::ifstream file(brightStarCatalogue);
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Star s{0, 0, 0, {1.0f, 1.0f, 1.0f}};
        if (fields >> s.decDeg >> s.raHours >> s.vmag) stars.push_back(s);
    }
    return stars;
}

/// The bright table and 3,000 fainter stars spread evenly over the sphere, the same on every run.
std::vector<Star> builtInCatalogue() {
    std::vector<Star> stars(std::begin(brightStars), std::end(brightStars));
    std::uint32_t state = 20240106;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / double(1u << 24);
    };
    for (int i = 0; i < 3000; ++i) {
        const double z = 2 * next() - 1, ra = 24 * next();
        const double vmag = 6.5 - 3.5 * std::pow(next(), 3.0); // faint stars outnumber bright ones
        const float warm = float(next());
        stars.push_back({std::asin(z) * 180 / M_PI, ra, vmag, {1.0f, 0.85f + 0.15f * (1 - warm), 0.7f + 0.3f * (1 - warm)}});
    }
    return stars;
}

std::vector<std::uint8_t> starFile(const std::vector<Star>& stars) {
    std::vector<std::uint8_t> out{'N', 'B', 'S', 'T', 'A', 'R', 'S', '1'};
    for (std::uint32_t word : {std::uint32_t(stars.size()), 32u})
        for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(word >> (8 * i)));
    for (const Star& s : stars) appendStar(out, s);
    return out;
}

/// A map of the whole sphere (longitude across, latitude down from the north) with every texel from
/// `texel` at (longitude, latitude) in radians.
std::vector<std::uint8_t> sphereMap(std::uint32_t format, std::uint32_t w, std::uint32_t h,
                                    const std::function<std::array<double, 4>(double, double)>& texel) {
    return nbtx::encode(nbtx::mipChain(format, 4, w, h, 1, [&](std::uint32_t, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const double lon = ((x + 0.5) / w - 0.5) * 2 * M_PI, lat = (0.5 - (y + 0.5) / h) * M_PI;
        const auto v = texel(lon, lat);
        for (int c = 0; c < 4; ++c) t[c] = std::uint8_t(std::clamp(v[std::size_t(c)], 0.0, 1.0) * 255.0);
    }));
}

/// Land where a few smooth bumps rise above the sea, the same on every run.
double land(double lon, double lat) {
    return std::sin(2 * lon) * std::cos(lat) + 0.6 * std::sin(3 * lat + lon) - 0.3;
}

/// City lights at (longitude, latitude) in radians: scattered towns on the land of the lower latitudes,
/// one texel of the 128 x 64 map in six lit with its own strength, never a whole continent aglow.
double townLights(double lon, double lat) {
    if (!(land(lon, lat) > 0.4 && std::abs(lat) < 1.0)) return 0;
    const auto x = std::uint32_t(std::lround(lon * 64 / M_PI + 64));
    const auto y = std::uint32_t(std::lround(lat * 64 / M_PI + 32));
    std::uint32_t hash = (x * 73856093u) ^ (y * 19349663u);
    hash = (hash ^ (hash >> 13)) * 1274126177u;
    return (hash >> 8) % 6 == 0 ? 0.3 + 0.5 * double((hash >> 24) % 64) / 63.0 : 0.0;
}

/// A texel of `picture` at (longitude, latitude) in radians for a map `rows` texels tall, as 0..1 sRGB.
std::array<double, 4> pictureTexel(const Imagery& picture, double lon, double lat, std::uint32_t rows) {
    const auto c = picture.at(lon * 180 / M_PI, lat * 180 / M_PI, 180.0 / rows);
    // Half a code up, as sphereMap truncates.
    const auto code = [](double linear) { return (srgbCode(linear) + 0.5) / 255.0; };
    return {code(c[0]), code(c[1]), code(c[2]), 1};
}

/// The mean linear value and the mean sRGB code (0..1) of a picture's channels, over a 64 x 32 map of it.
std::pair<double, double> means(const Imagery& picture) {
    constexpr std::uint32_t w = 64, h = 32;
    double linear = 0, code = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (double c : picture.texel(Region{}, x, y, w, h)) {
                linear += c;
                code += srgbCode(c) / 255.0;
            }
    const double n = 3.0 * w * h;
    // Rounded, so that the document stays readable.
    return {std::round(linear / n * 1000) / 1000, std::round(code / n * 1000) / 1000};
}

void addEarthFromSpace(SampleRoot& root) {
    if (const Imagery* day = root.imagery("earth"))
        root.bytes("sky/earth_day.nbt", sphereMap(rgba8Unorm_sRGB, 128, 64, [&](double lon, double lat) {
            return pictureTexel(*day, lon, lat, 64);
        }));
    else root.bytes("sky/earth_day.nbt", sphereMap(rgba8Unorm_sRGB, 128, 64, [](double lon, double lat) {
        const bool ice = std::abs(lat) > 1.2;
        if (ice) return std::array<double, 4>{0.9, 0.92, 0.95, 1};
        if (land(lon, lat) > 0) return std::array<double, 4>{0.35, 0.42, 0.22, 1};
        return std::array<double, 4>{0.05, 0.12, 0.3, 1};
    }));
    // Red: city lights on land; green: cloud cover in bands.
    const Imagery* night = root.imagery("earth-night");
    const Imagery* cloudCover = root.imagery("earth-clouds");
    root.bytes("sky/earth_aux.nbt", sphereMap(rgba8Unorm, 128, 64, [&](double lon, double lat) {
        const double lights = night ? pictureTexel(*night, lon, lat, 64)[0] : townLights(lon, lat);
        const double clouds = cloudCover ? pictureTexel(*cloudCover, lon, lat, 64)[0]
                                         : std::clamp(0.5 + 0.5 * std::sin(5 * lat + 2 * std::sin(3 * lon)), 0.0, 1.0) * 0.6;
        return std::array<double, 4>{lights, clouds, 0, 1};
    }));
}

void addBodies(SampleRoot& root) {
    const auto banded = [](double, double lat) {
        const double band = 0.75 + 0.25 * std::sin(14 * lat);
        return std::array<double, 4>{0.82 * band, 0.72 * band, 0.52 * band, 1};
    };
    const auto grey = [](double lon, double lat) {
        const double shade = 0.55 + 0.2 * std::sin(3 * lon) * std::cos(2 * lat);
        return std::array<double, 4>{shade, shade, shade * 0.97, 1};
    };
    const auto body = [&](const char* name, const std::function<std::array<double, 4>(double, double)>& synthetic) {
        const Imagery* picture = root.imagery(name);
        root.bytes(std::string("sky/bodies/") + name + ".nbt",
                   picture ? sphereMap(rgba8Unorm_sRGB, 64, 32, [&](double lon, double lat) { return pictureTexel(*picture, lon, lat, 32); })
                           : sphereMap(rgba8Unorm_sRGB, 64, 32, synthetic));
    };
    body("saturn", banded);
    body("moon", grey);
    // Jupiter as its own world draws it: a small map for a far disc and a close-up (named from the data
    // root) for a flight past.
    const auto jupiter = [](double lon, double lat) {
        const auto c = jupiterLook(lon * 180 / M_PI, lat * 180 / M_PI);
        return std::array<double, 4>{srgbCode(c[0]) / 255.0 + 0.001, srgbCode(c[1]) / 255.0 + 0.001,
                                     srgbCode(c[2]) / 255.0 + 0.001, 1};
    };
    root.bytes("sky/bodies/jupiter.nbt", sphereMap(rgba8Unorm_sRGB, 64, 32, jupiter));
    root.bytes("sky/bodies/jupiter_closeup.nbt", sphereMap(rgba8Unorm_sRGB, 512, 256, jupiter));
    // Mars: ochre plains, dark uplands and white polar caps.
    const auto mars = [](double lon, double lat) {
        const double dark = std::clamp(0.5 + 0.5 * std::sin(2 * lon + 1) * std::cos(3 * lat) + 0.3 * std::sin(5 * lon - 2 * lat), 0.0, 1.0);
        std::array<double, 3> c{0.62 - 0.3 * dark, 0.33 - 0.17 * dark, 0.18 - 0.08 * dark};
        if (std::abs(lat) > 1.3) c = {0.85, 0.84, 0.82};
        return std::array<double, 4>{srgbCode(c[0]) / 255.0 + 0.001, srgbCode(c[1]) / 255.0 + 0.001,
                                     srgbCode(c[2]) / 255.0 + 0.001, 1};
    };
    root.bytes("sky/bodies/mars.nbt", sphereMap(rgba8Unorm_sRGB, 128, 64, mars));
    Json& bodies = root.json("sky/bodies.json");
    bodies = Json::parse(R"({
      "bodies": {
        "earth": {"albedo": 0.3, "colour": [0.6, 0.7, 0.9], "kind": "terrain"},
        "moon": {"texture": "moon.nbt", "meanLinear": 0.21, "meanCode": 0.32, "albedo": 0.12, "kind": "terrain"},
        "saturn": {"texture": "saturn.nbt", "meanLinear": 0.38, "albedo": 0.47, "kind": "giant", "minnaertK": 0.9},
        "jupiter": {"texture": "jupiter.nbt", "closeup": "sky/bodies/jupiter_closeup.nbt", "albedo": 0.5, "kind": "giant",
                    "minnaertK": 0.85},
        "mars": {"texture": "mars.nbt", "albedo": 0.25, "kind": "terrain"}
      }
    })");
    // A textured body's brightness is normalised by its map's mean linear value.
    for (const auto& [name, look] : {std::pair<const char*, std::function<std::array<double, 4>(double, double)>>{"jupiter", jupiter},
                                     {"mars", mars}}) {
        double sum = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) {
                const auto c = look(((x + 0.5) / 64 - 0.5) * 2 * M_PI, (0.5 - (y + 0.5) / 32) * M_PI);
                for (int k = 0; k < 3; ++k) sum += std::pow(c[std::size_t(k)], 2.2);
            }
        bodies["bodies"][name]["meanLinear"] = std::round(sum / (3 * 64 * 32) * 1000) / 1000;
    }
    // The means the brightness of the bodies is normalised by follow the pictures: the map's mean linear
    // value, and for the Moon the mean code of its ground, which has the same colours.
    for (const char* name : {"saturn", "moon"})
        if (const Imagery* picture = root.imagery(name)) {
            const auto [linear, code] = means(*picture);
            bodies["bodies"][name]["meanLinear"] = linear;
            if (bodies["bodies"][name].contains("meanCode")) bodies["bodies"][name]["meanCode"] = code;
        }
}

} // namespace

void addSky(SampleRoot& root) {
    root.json("sky/sky.json") = Json::parse(R"({
      "earthCloudAlbedo": 0.8, "moonMeanCode": 0.32, "earthAlbedoScale": 4.0, "sunV": -26.76,
      "earthLightsRadiance": 6e-6
    })");
    const auto installed = installedCatalogue();
    root.bytes("sky/stars.bin", starFile(installed.empty() ? builtInCatalogue() : installed));
    addEarthFromSpace(root);
    addBodies(root);
}

} // namespace sample
