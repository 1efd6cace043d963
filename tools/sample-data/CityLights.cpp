#include "CityLights.hpp"

#include "NbtxWriter.hpp"

#include <algorithm>
#include <cmath>

namespace sample {

namespace {

constexpr double metresPerDeg = 111195;

double unitHash(std::uint32_t x, std::uint32_t y, std::uint32_t salt) {
    std::uint32_t h = x * 73856093u ^ y * 19349663u ^ salt * 83492791u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return double(h & 0xffffff) / double(0x1000000);
}

/// Smooth value noise in 0..1 over cells of `cellDeg` degrees of longitude and latitude.
double cellNoise(double lonDeg, double latDeg, double cellDeg, std::uint32_t salt) {
    const double x = (lonDeg + 180) / cellDeg, y = (latDeg + 90) / cellDeg;
    const auto x0 = std::floor(x), y0 = std::floor(y);
    const double fx = x - x0, fy = y - y0, sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const auto columns = std::uint32_t(std::lround(360 / cellDeg));
    const auto corner = [&](double cx, double cy) {
        return unitHash(std::uint32_t(cx) % columns, std::uint32_t(cy), salt);
    };
    const double a = corner(x0, y0) + (corner(x0 + 1, y0) - corner(x0, y0)) * sx;
    const double b = corner(x0, y0 + 1) + (corner(x0 + 1, y0 + 1) - corner(x0, y0 + 1)) * sx;
    return a + (b - a) * sy;
}

double smooth(double edge0, double edge1, double x) {
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

/// Where a land's lights gather at the scales a map's texels resolve: towns some tens of kilometres
/// apart and villages a few kilometres apart, dark land between them. A factor of mean 1 over a
/// region (a smooth noise's fourth power over its mean), so a map keeps its land's light; a scale finer
/// than the texels takes that mean.
double gathered(double lonDeg, double latDeg, double footprintDeg) {
    constexpr double meanFourthPower = 0.1364; // of the noise, whose corners are even in 0..1
    // Cells as wide as they are tall on the ground, not drawn out north to south far from the equator.
    const double eastDeg = lonDeg * std::cos(latDeg * M_PI / 180);
    double factor = 1;
    for (const auto& [cellDeg, salt] : {std::pair{0.4, 21u}, std::pair{0.04, 23u}})
        if (footprintDeg < cellDeg / 2) factor *= std::pow(cellNoise(eastDeg, latDeg, cellDeg, salt), 4) / meanFourthPower;
    return factor;
}

} // namespace

std::vector<std::uint8_t> cityLightsMap(const Region& region, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t levels, const LightDensity& density, std::uint32_t seed) {
    // Level 0 in linear light: a texel is lit with the density's probability, at a brightness of its own.
    std::vector<std::vector<double>> pyramid(1, std::vector<double>(std::size_t(width) * height));
    const double footprint = region.tall / height;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const double lon = region.west + region.wide * (x + 0.5) / width, lat = region.north - footprint * (y + 0.5);
            const bool lit = unitHash(x, y, seed) < density(lon, lat, footprint);
            pyramid[0][std::size_t(y) * width + x] = lit ? std::pow(0.6 + 0.4 * unitHash(x, y, seed + 1), 2.2) : 0;
        }
    for (std::uint32_t l = 1; l < levels; ++l) {
        const std::uint32_t fw = std::max(width >> (l - 1), 1u), fh = std::max(height >> (l - 1), 1u);
        const std::uint32_t lw = std::max(width >> l, 1u), lh = std::max(height >> l, 1u);
        std::vector<double> level(std::size_t(lw) * lh);
        for (std::uint32_t y = 0; y < lh; ++y)
            for (std::uint32_t x = 0; x < lw; ++x) {
                double sum = 0;
                for (std::uint32_t j = 0; j < 2; ++j)
                    for (std::uint32_t i = 0; i < 2; ++i)
                        sum += pyramid[l - 1][std::size_t(std::min(2 * y + j, fh - 1)) * fw + std::min(2 * x + i, fw - 1)];
                level[std::size_t(y) * lw + x] = sum / 4;
            }
        pyramid.push_back(std::move(level));
    }
    return nbtx::encode(nbtx::mipChain(nbtx::r8Unorm, 1, width, height, levels,
                                       [&](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const double linear = pyramid[l][std::size_t(y) * std::max(width >> l, 1u) + x];
        t[0] = std::uint8_t(std::lround(std::pow(std::clamp(linear, 0.0, 1.0), 1 / 2.2) * 255));
    }));
}

LightDensity earthLights(const Imagery* picture) {
    if (picture)
        return [picture](double lon, double lat, double footprint) {
            const auto c = picture->at(lon, lat, footprint);
            const double luminance = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
            return std::clamp((std::sqrt(luminance) - 0.06) * 2.2 * gathered(lon, lat, footprint), 0.0, 0.9);
        };
    // Populated lands where two slow noises overlap, fewer towards the poles.
    return [](double lon, double lat, double footprint) {
        const double land = smooth(0.45, 0.7, cellNoise(lon, lat, 30, 5)) * cellNoise(lon, lat, 6, 9);
        return std::min(0.5 * land * land * smooth(75, 45, std::abs(lat)) * gathered(lon, lat, footprint), 0.9);
    };
}

LightDensity nightSiteTown() {
    return [](double lon, double lat, double footprint) {
        const double cosLat = std::cos(lat * M_PI / 180);
        const auto metres = [&](double lon0, double lat0) {
            return std::pair{(lon - lon0) * metresPerDeg * cosLat, (lat - lat0) * metresPerDeg};
        };
        const double street = std::max(0.6 * footprint * metresPerDeg, 20.0);
        // Streets every 350 m, densest at the town's middle.
        const auto [e, n] = metres(-112.03, 35.9);
        const auto toGrid = [](double v) { const double m = std::fmod(std::abs(v), 350.0); return std::min(m, 350 - m); };
        const double town = std::exp(-(e * e + n * n) / (4000.0 * 4000.0));
        double density = (std::min(toGrid(e), toGrid(n)) < street ? 0.9 : 0.12) * town;
        const auto [ve, vn] = metres(-112.14, 35.96);
        density = std::max(density, 0.5 * std::exp(-(ve * ve + vn * vn) / (1200.0 * 1200.0)));
        // The road through both, and a farm here and there.
        const double road = 35.96 - 0.5455 * (lon + 112.14) + 0.004 * std::sin((lon + 112) * 60);
        const bool near = std::abs(lon + 112) < 0.5 && std::abs(lat - 35.8) < 0.3;
        if (near && std::abs(lat - road) * metresPerDeg < street) density = std::max(density, 0.3);
        return near ? std::max(density, 0.006) : density;
    };
}

} // namespace sample
