#include "SampleRootWriters.hpp"

#include "NbtxWriter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace sample {

namespace {

using Vec = std::array<double, 3>;

Vec add(const Vec& a, const Vec& b, double s) { return {a[0] + b[0] * s, a[1] + b[1] * s, a[2] + b[2] * s}; }

/// Body-fixed east, north and up at a longitude and latitude (degrees).
std::array<Vec, 3> enu(double lonDeg, double latDeg) {
    const double l = lonDeg * std::numbers::pi / 180, p = latDeg * std::numbers::pi / 180;
    return {Vec{-std::sin(l), std::cos(l), 0}, Vec{-std::sin(p) * std::cos(l), -std::sin(p) * std::sin(l), std::cos(p)},
            Vec{std::cos(p) * std::cos(l), std::cos(p) * std::sin(l), std::sin(p)}};
}

/// A local vector (east, north, up) in body-fixed coordinates.
Json bodyFixed(const std::array<Vec, 3>& basis, const Vec& local) {
    Vec v{0, 0, 0};
    for (int i = 0; i < 3; ++i) v = add(v, basis[std::size_t(i)], local[std::size_t(i)]);
    return Json::array({v[0], v[1], v[2]});
}

/// A comet block whose image plane faces a site's camera at `azimuthDeg` and `elevationDeg` seen from
/// (`lonDeg`, `latDeg`); the site's sky uses the identity for `icrfToBody`, so body-fixed and inertial
/// coincide. axisX points to the right of the view, axisY up.
Json cometFacing(double lonDeg, double latDeg, double azimuthDeg, double elevationDeg) {
    const auto basis = enu(lonDeg, latDeg);
    const double a = azimuthDeg * std::numbers::pi / 180, e = elevationDeg * std::numbers::pi / 180;
    Json comet = Json::parse(R"({
      "id": "c1", "name": "Sample Comet",
      "wide": {"file": "comet_wide.nbt", "rect": [-0.3, 0.3, -0.1, 0.2]},
      "inner": {"file": "comet_inner.nbt", "rect": [-0.03, 0.03, -0.03, 0.03]},
      "scale": 1.5, "dustColour": [1, 0.9, 0.75], "gasColour": [0.55, 0.95, 0.7], "ionColour": [0.45, 0.6, 1],
      "rodGain": [1, 0.8, 0.6], "saturation": 0.9, "magnitude": 2.5
    })");
    comet["centre"] = bodyFixed(basis, {std::sin(a) * std::cos(e), std::cos(a) * std::cos(e), std::sin(e)});
    comet["axisX"] = bodyFixed(basis, {std::cos(a), -std::sin(a), 0});
    comet["axisY"] = bodyFixed(basis, {-std::sin(e) * std::sin(a), -std::sin(e) * std::cos(a), std::cos(e)});
    return comet;
}

/// The comet's light at image-plane point (u, v): a coma about the head at (0, 0), a broad curved dust
/// tail and a narrow straight ion tail up and to the right (dust, gas and ion in red, green and blue).
std::array<float, 3> cometLight(double u, double v) {
    const double r = std::hypot(u, v);
    auto tail = [&](double angleDeg, double width0, double spread, double length, double bend, double gain) {
        const double a = angleDeg * std::numbers::pi / 180;
        const double along = u * std::cos(a) + v * std::sin(a), across = -u * std::sin(a) + v * std::cos(a);
        if (along <= 0) return 0.0;
        const double w = width0 + spread * along, offset = across + bend * along * along;
        return gain * std::exp(-along / length) * std::exp(-(offset * offset) / (w * w)) * (1 - std::exp(-along / 0.01));
    };
    const double dust = 0.9 * std::exp(-r / 0.006) + tail(32, 0.006, 0.22, 0.12, 0.8, 0.45);
    const double gas = 2.5 * std::exp(-r / 0.004) + 0.4 * std::exp(-r / 0.02);
    const double ion = tail(45, 0.002, 0.03, 0.15, 0, 0.35);
    return {float(dust), float(gas), float(ion)};
}

/// 1 inside the wide image, falling smoothly to 0 over its outer tenth, so that no tail ends at an edge.
double edgeFade(double u, double v) {
    const auto fade = [](double x, double lo, double hi) {
        const double m = 0.1 * (hi - lo), a = std::clamp((x - lo) / m, 0.0, 1.0), b = std::clamp((hi - x) / m, 0.0, 1.0);
        return a * a * (3 - 2 * a) * b * b * (3 - 2 * b);
    };
    return fade(u, -0.3, 0.3) * fade(v, -0.1, 0.2);
}

/// An RG11B10 image of the comet over `rect` (uMin, uMax, vMin, vMax), its top row at vMax.
std::vector<std::uint8_t> cometImage(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                                     const std::array<double, 4>& rect) {
    return nbtx::encode(nbtx::mipChain(nbtx::rg11b10Float, 4, width, height, levels,
                                       [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const std::uint32_t w = std::max(width >> l, 1u), h = std::max(height >> l, 1u);
        const double u = rect[0] + (x + 0.5) / w * (rect[1] - rect[0]);
        const double v = rect[3] - (y + 0.5) / h * (rect[3] - rect[2]);
        const auto c = cometLight(u, v);
        const auto f = float(edgeFade(u, v));
        const std::uint32_t word = nbtx::packRG11B10(c[0] * f, c[1] * f, c[2] * f);
        for (int i = 0; i < 4; ++i) t[i] = std::uint8_t(word >> (8 * i));
    }));
}

Json& siteOf(SampleRoot& root, const std::string& tour, const std::string& id) {
    for (auto& s : root.json(tour)["sites"])
        if (s["id"] == id) return s;
    throw std::logic_error("sample data: no site " + id + " in " + tour);
}

void addCometImages(SampleRoot& root, const std::string& world) {
    root.bytes(world + "/comet_wide.nbt", cometImage(256, 128, 4, {-0.3, 0.3, -0.1, 0.2}));
    root.bytes(world + "/comet_inner.nbt", cometImage(64, 64, 3, {-0.03, 0.03, -0.03, 0.03}));
}

} // namespace

void addComets(SampleRoot& root) {
    // Over the Moon's crater rim, low in the north where the camera looks.
    Json& rim = siteOf(root, "moon/tour.json", "rim");
    rim["comet"] = cometFacing(-10, 20, 355, 6);
    addCometImages(root, "moon");
    // Over Io's plume vent, seen through its haze, which dims it towards the horizon.
    Json& vent = siteOf(root, "io/tour.json", "vent");
    vent["sky"] = Json::parse(R"({"epoch": "2024-05-03T09:05:07Z", "sunDir": [0.3, 0.2, 0.93], "sunDistanceAU": 5.2,
                                  "sunAngularRadiusDeg": 0.051, "icrfToBody": [[1, 0, 0], [0, 1, 0], [0, 0, 1]]})");
    vent["comet"] = cometFacing(-2, -1, 48, 10);
    vent["comet"]["extinction"] = {0.05, 0.08, 0.12};
    addCometImages(root, "io");
}

} // namespace sample
