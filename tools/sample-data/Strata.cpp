#include "Strata.hpp"

#include "NbtxWriter.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace sample {

std::array<double, 3> rockColour(const Canyon& canyon, double heightMetres, double spanMetres) {
    // Layers from the floor up, by the fraction of the depth where each one ends, each with the step of
    // the wall it makes (Relief's wall profile): the dark old rock of the inner gorge, the brown and
    // grey-green shales of the bench and the slope above it, the great cliff's grey limestone stained
    // red, the red ledges and slopes, the deep red shale, the pale sandstone cliff and the rim's grey.
    static const struct {
        double top;
        std::array<double, 3> colour;
    } layers[] = {{0.15, {0.27, 0.23, 0.23}}, {0.19, {0.50, 0.38, 0.27}}, {0.27, {0.50, 0.52, 0.44}},
                  {0.50, {0.66, 0.44, 0.34}}, {0.66, {0.63, 0.35, 0.24}}, {0.70, {0.72, 0.36, 0.24}},
                  {0.89, {0.88, 0.82, 0.68}}, {1.01, {0.76, 0.74, 0.68}}};
    const double u = (heightMetres - canyon.floorMetres()) / canyon.depthMetres;
    const double half = std::max(spanMetres, 0.0) / canyon.depthMetres / 2;
    if (half <= 0) {
        for (const auto& layer : layers)
            if (u < layer.top) return layer.colour;
        return std::rbegin(layers)->colour;
    }
    // Each layer by the share of the span it takes, so that a texel across a boundary takes the colour
    // of both and the boundary follows the ground's contour between texels instead of their grid.
    std::array<double, 3> sum{};
    double bottom = -1e9;
    for (std::size_t i = 0; i < std::size(layers); ++i) {
        const double top = i + 1 == std::size(layers) ? 1e9 : layers[i].top;
        const double share = std::max(std::min(top, u + half) - std::max(bottom, u - half), 0.0) / (2 * half);
        for (std::size_t c = 0; c < 3; ++c) sum[c] += layers[i].colour[c] * share;
        bottom = top;
    }
    return sum;
}

std::array<double, 3> exposeRock(const std::array<double, 3>& colour, const Relief& relief, double lonDeg,
                                 double latDeg, double finestDeg, double heightMetres, double spanMetres) {
    if (!relief.canyon()) return colour;
    const double weight = std::clamp(relief.cut(lonDeg, latDeg, finestDeg) / 40, 0.0, 1.0);
    if (weight <= 0) return colour;
    const auto rock = rockColour(*relief.canyon(), heightMetres, spanMetres);
    return {colour[0] + (rock[0] - colour[0]) * weight, colour[1] + (rock[1] - colour[1]) * weight,
            colour[2] + (rock[2] - colour[2]) * weight};
}

std::vector<std::uint8_t> strataTable(const Canyon& canyon, std::uint32_t width, std::uint32_t levels) {
    // Beds of uneven thickness (0.6 to 3.5 % of the depth) and tone, one after another from the floor
    // up: regular ripples would show as evenly spaced lines over the whole wall.
    std::vector<double> grey(width);
    std::vector<std::array<double, 3>> rock(width);
    std::uint32_t bed = 0;
    double top = 0, tone = 0.5;
    const auto hash = [](std::uint32_t n) {
        n = (n ^ 61u) ^ (n >> 16);
        n *= 9u;
        n ^= n >> 4;
        n *= 0x27d4eb2du;
        n ^= n >> 15;
        return double(n & 0xffffff) / double(0x1000000);
    };
    const auto linear = [](double code) { return code <= 0.04045 ? code / 12.92 : std::pow((code + 0.055) / 1.055, 2.4); };
    const auto code = [](double v) {
        v = std::clamp(v, 0.0, 1.0);
        return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    };
    for (std::uint32_t x = 0; x < width; ++x) {
        const double u = (x + 0.5) / width;
        while (u >= top) {
            top += 0.006 + 0.029 * hash(2 * bed) * hash(2 * bed) + 0.0001;
            tone = 0.5 + 0.26 * (hash(2 * bed + 1) - 0.5);
            ++bed;
        }
        grey[x] = tone;
        const auto c = rockColour(canyon, canyon.floorMetres() + u * canyon.depthMetres);
        for (std::size_t i = 0; i < 3; ++i) rock[x][i] = linear(c[i]);
    }
    // The rock's colour in sRGB, the bedding's tone (linear, about 0.5) in alpha; each level the mean of
    // the beds its texel spans.
    return nbtx::encode(nbtx::mipChain(nbtx::rgba8Unorm_sRGB, 4, width, 4, levels,
                                       [&](std::uint32_t l, std::uint32_t x, std::uint32_t, std::uint8_t* t) {
        const std::uint32_t first = std::min(x << l, width - 1), last = std::min((x + 1) << l, width);
        double sum = 0;
        std::array<double, 3> colour{};
        for (std::uint32_t i = first; i < last; ++i) {
            sum += grey[i];
            for (std::size_t c = 0; c < 3; ++c) colour[c] += rock[i][c];
        }
        const double n = std::max(last - first, 1u);
        for (std::size_t c = 0; c < 3; ++c) t[c] = std::uint8_t(std::lround(code(colour[c] / n) * 255));
        t[3] = std::uint8_t(std::lround(std::clamp(sum / n, 0.0, 1.0) * 255));
    }));
}

} // namespace sample
