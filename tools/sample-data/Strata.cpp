#include "Strata.hpp"

#include "NbtxWriter.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace sample {

std::array<double, 3> rockColour(const Canyon& canyon, double heightMetres) {
    // Layers from the floor up, by the fraction of the depth where each one ends.
    static const struct {
        double top;
        std::array<double, 3> colour;
    } layers[] = {{0.10, {0.27, 0.23, 0.23}}, {0.18, {0.50, 0.36, 0.25}}, {0.35, {0.52, 0.52, 0.44}},
                  {0.50, {0.66, 0.42, 0.31}}, {0.68, {0.63, 0.35, 0.24}}, {0.78, {0.72, 0.40, 0.27}},
                  {0.88, {0.88, 0.82, 0.68}}, {1.01, {0.80, 0.76, 0.66}}};
    const double u = (heightMetres - canyon.floorMetres()) / canyon.depthMetres;
    for (const auto& layer : layers)
        if (u < layer.top) return layer.colour;
    return std::rbegin(layers)->colour;
}

std::array<double, 3> exposeRock(const std::array<double, 3>& colour, const Relief& relief, double lonDeg,
                                 double latDeg, double finestDeg, double heightMetres) {
    if (!relief.canyon()) return colour;
    const double weight = std::clamp(relief.cut(lonDeg, latDeg, finestDeg) / 40, 0.0, 1.0);
    if (weight <= 0) return colour;
    const auto rock = rockColour(*relief.canyon(), heightMetres);
    return {colour[0] + (rock[0] - colour[0]) * weight, colour[1] + (rock[1] - colour[1]) * weight,
            colour[2] + (rock[2] - colour[2]) * weight};
}

std::vector<std::uint8_t> strataTable(std::uint32_t width, std::uint32_t levels) {
    return nbtx::encode(nbtx::mipChain(nbtx::rgba8Unorm, 4, width, 4, levels,
                                       [&](std::uint32_t l, std::uint32_t x, std::uint32_t, std::uint8_t* t) {
        const double u = (x + 0.5) / std::max(width >> l, 1u);
        // Beds of uneven thickness: two ripples of incommensurate periods.
        const double bed = 0.6 * std::sin(2 * M_PI * 23 * u) + 0.4 * std::sin(2 * M_PI * 57 * u + 1.1);
        const double grey = 0.5 + 0.12 * bed;
        t[0] = std::uint8_t(std::lround(std::clamp(grey + 0.02, 0.0, 1.0) * 255));
        t[1] = std::uint8_t(std::lround(std::clamp(grey, 0.0, 1.0) * 255));
        t[2] = std::uint8_t(std::lround(std::clamp(grey - 0.02, 0.0, 1.0) * 255));
        t[3] = 255;
    }));
}

} // namespace sample
