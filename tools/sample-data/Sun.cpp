// The Sun world's images: every texture its star block names, small and the same on every run. Maps
// placed by longitude and latitude carry sunspots (dark umbrae in lighter penumbrae) and bright faculae
// round them; images on a plane (sheets) and the H-alpha view are limb-darkened discs with the same
// spots and a faint corona; sequence frames turn the spots with the Sun from frame to frame;
// granulation frames are cells that change from frame to frame; the look-up table holds one colour ramp
// per channel row.

#include "NbtxWriter.hpp"
#include "SampleRootWriters.hpp"

#include <algorithm>
#include <cmath>

namespace sample {

namespace {

using nbtx::r8Unorm;
using nbtx::rgba8Unorm_sRGB;

struct Spot {
    double lonDeg, latDeg, radiusDeg;
};
constexpr Spot spots[] = {{20, 15, 6}, {-35, -12, 4}, {60, 22, 3}, {-10, -25, 5}};

/// Surface brightness at a point of the Sun, 0..1 (the quiet photosphere 0.8, which the star block's
/// wlMax of 1.25 makes the photosphere's own brightness), the spots turned by `turnDeg` of longitude.
/// A spot is a dark umbra (a quarter of the photosphere's brightness) in a penumbra (three quarters)
/// with a ragged outline, in a faint patchy brightening of faculae that fades out over two and a half
/// of its radii; a bright ring close round a dark disc would read as the rim of a hole. The umbra and
/// penumbra edges ramp over a tenth of the spot's radius or more, so that a map texel straddling one
/// holds a value between them rather than a step that the linear filter draws as a jagged outline.
double surface(double lonDeg, double latDeg, double turnDeg) {
    const auto ramp = [](double d, double edge, double width) {
        return std::clamp((edge + width - d) / (2 * width), 0.0, 1.0);
    };
    double b = 0.8;
    for (const Spot& s : spots) {
        double dLon = std::remainder(lonDeg - s.lonDeg - turnDeg, 360.0) * std::cos(latDeg * M_PI / 180);
        const double angle = std::atan2(latDeg - s.latDeg, dLon);
        const double ragged = 1 + 0.12 * std::sin(3 * angle + s.lonDeg) + 0.07 * std::sin(5 * angle - s.latDeg);
        const double d = std::hypot(dLon, latDeg - s.latDeg) / (s.radiusDeg * ragged);
        const double umbra = ramp(d, 0.45, 0.1), penumbra = ramp(d, 1, 0.15);
        const double patches = 0.6 + 0.4 * std::sin(7 * angle + 2 * d + s.latDeg);
        const double facula = 0.04 * patches * std::clamp(2.5 - d, 0.0, 1.0) * (1 - penumbra);
        const double v = 0.8 - 0.2 * penumbra - 0.4 * umbra + facula;
        if (v < 0.8) b = std::min(b, v);
        else if (v > 0.8) b = std::max(b, v);
    }
    return b;
}

std::uint8_t byte(double v) { return std::uint8_t(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); }

/// A map over the layer's longitudes and latitudes, about 0.7 degrees a texel: fine enough that the
/// smallest umbra spans a few texels and stays round on a disc that fills the view (at a few degrees a
/// texel a spot is a texel or two, which the linear filter draws as a cross or a diamond).
std::vector<std::uint8_t> surfaceMap(const Json& layer, double turnDeg) {
    const double ox = layer["originDeg"][0], oy = layer["originDeg"][1];
    const double sx = layer["sizeDeg"][0], sy = layer["sizeDeg"][1];
    const auto texels = [](double degrees) {
        return std::max(8u, std::uint32_t(std::lround(degrees * 512 / 360)));
    };
    const std::uint32_t w = texels(sx), h = texels(sy);
    std::uint32_t levels = 1;
    for (std::uint32_t s = std::max(w, h); s > 1; s /= 2) ++levels;
    return nbtx::encode(nbtx::mipChain(r8Unorm, 1, w, h, levels, [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const std::uint32_t lw = std::max(w >> l, 1u), lh = std::max(h >> l, 1u);
        const double lon = ox + sx * (x + 0.5) / lw;
        const double lat = oy + sy * (1 - (y + 0.5) / lh); // row 0 is the top, the northern edge
        t[0] = byte(surface(lon, lat, turnDeg));
    }));
}

/// A disc seen face-on on a plane of `rect` (solar radii), limb-darkened, with a faint corona outside.
std::vector<std::uint8_t> discImage(const Json& rect, std::uint32_t size) {
    const double ox = rect[0], oy = rect[1], sx = rect[2], sy = rect[3];
    std::uint32_t levels = 1;
    for (std::uint32_t s = size; s > 1; s /= 2) ++levels;
    return nbtx::encode(nbtx::mipChain(r8Unorm, 1, size, size, levels, [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const std::uint32_t n = std::max(size >> l, 1u);
        const double px = ox + sx * (x + 0.5) / n, py = oy + sy * (1 - (y + 0.5) / n);
        const double r = std::hypot(px, py);
        if (r >= 1) {
            t[0] = byte(0.25 * std::pow(r, -3.0));
            return;
        }
        const double mu = std::sqrt(1 - r * r);
        const double lat = std::asin(py) * 180 / M_PI;
        const double lon = std::atan2(px, mu) * 180 / M_PI;
        t[0] = byte(surface(lon, lat, 0) * (0.4 + 0.6 * mu));
    }));
}

/// Bright cells with dark lanes, their pattern shifted per frame.
std::vector<std::uint8_t> granulationFrame(int frame, std::uint32_t size) {
    std::uint32_t levels = 1;
    for (std::uint32_t s = size; s > 1; s /= 2) ++levels;
    return nbtx::encode(nbtx::mipChain(r8Unorm, 1, size, size, levels, [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const double n = std::max(size >> l, 1u);
        const double u = 2 * M_PI * (x + 0.5) / n, v = 2 * M_PI * (y + 0.5) / n;
        const double cells = std::sin(4 * u + frame) * std::sin(4 * v + 0.7 * frame) + 0.5 * std::sin(7 * (u + v) - frame);
        t[0] = byte(0.5 + 0.3 * cells);
    }));
}

/// One colour ramp per row: row 0 golden, row 1 green-blue, rows further down grey. The table is stored
/// in sRGB codes, as the colours of a display are: a faint glow that reads the table's dark end then
/// climbs through codes a fraction of a percent apart, where codes of linear values would step from
/// black to 1/255 and 2/255 and draw its outer part in bands.
std::vector<std::uint8_t> lookUpTable(std::uint32_t rows) {
    const auto code = [](double linear) {
        return byte(linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055);
    };
    return nbtx::encode(nbtx::mipChain(rgba8Unorm_sRGB, 4, 256, rows, 1, [&](std::uint32_t, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const double v = x / 255.0;
        const double tint[3][3] = {{1.0, 0.75, 0.3}, {0.4, 0.9, 1.0}, {1, 1, 1}};
        const auto& c = tint[std::min<std::uint32_t>(y, 2)];
        for (int i = 0; i < 3; ++i) t[i] = code(std::pow(v, 1.0 / c[i]));
        t[3] = 255;
    }));
}

} // namespace

void addSunTextures(SampleRoot& root) {
    const Json& star = root.json("sun/planet.json")["star"];
    const auto add = [&](const Json& name, std::vector<std::uint8_t> bytes) {
        root.bytes("sun/" + name.get<std::string>(), std::move(bytes));
    };
    for (const Json& layer : star["whiteLight"]) add(layer["texture"], surfaceMap(layer, 0));
    add(star["filaments"]["texture"], surfaceMap(star["filaments"], 90));
    for (const Json& channel : star["channels"]) {
        for (const Json& layer : channel["layers"]) add(layer["texture"], surfaceMap(layer, 0));
        if (!channel.contains("sheets")) continue;
        for (const Json& sheet : channel.at("sheets")) add(sheet["texture"], discImage(sheet["rect"], 64));
    }
    for (const Json& sequence : star["sequences"]) {
        int frame = 0;
        for (const Json& name : sequence["frames"]) add(name, surfaceMap(sequence, 2.0 * frame++));
    }
    int frame = 0;
    for (const Json& name : star["granulation"]["frames"]) add(name, granulationFrame(frame++, 32));
    add(star["lut"], lookUpTable(2));
    const Json& halpha = star["filtered"]["halpha"];
    add(halpha["texture"], discImage(halpha["rect"], 64));
}

} // namespace sample
