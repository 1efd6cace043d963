#include "atmosphere/HazeLayers.hpp"

#include "render/Settings.hpp"

#include <algorithm>
#include <cmath>

namespace atmosphere {
namespace {

constexpr double sqrtTwoPi = 2.5066282746310002;

bool isShell(const data::Haze::Layer& layer) { return layer.kind == "shell"; }

double scaleHeightOf(const data::Haze::Layer& layer) { return std::max(layer.scaleHeight.value_or(50000), 1.0); }

/// The shell's density profile: a logistic stand-in for the upper tail of a Gaussian.
double logistic(double z, double a, double h) { return 1 / (std::exp(1.702 * (z - a) / h) + 1); }

double profile(const data::Haze::Layer& layer, double z, double a, double h) {
    if (isShell(layer)) return logistic(z, a, h);
    return std::exp(-std::max((z - a) / h, -30.0));
}

float kindCode(const data::Haze::Layer& layer) {
    if (isShell(layer)) return 1;
    if (layer.kind != "bands") return 0;
    const double period = layer.period ? std::max(2.0, std::round(*layer.period)) : 10000;
    const double contrast = layer.contrast ? std::clamp(*layer.contrast, 0.0, 0.95) : 0.8;
    return float(period + contrast);
}

double greenOf(const std::vector<double>& extinction) {
    if (extinction.size() >= 3) return extinction[1];
    return extinction.empty() ? 0 : extinction[0];
}

glm::vec4 withW(glm::dvec3 v, double w) { return {float(v.x), float(v.y), float(v.z), float(w)}; }

} // namespace

double HazeLayers::top(const data::Haze& haze) {
    if (haze.top) return *haze.top;
    std::optional<double> highest;
    for (const auto& layer : haze.layers)
        if (layer.top) highest = std::max(highest.value_or(*layer.top), *layer.top);
    return highest.value_or(500000);
}

gpu::NBHazeLayer HazeLayers::pack(const data::Haze::Layer& layer, double hazeTop) {
    gpu::NBHazeLayer out;
    const double a = layer.altitude.value_or(0), h = scaleHeightOf(layer);
    const double bottom = layer.bottom.value_or(0), top = layer.top.value_or(hazeTop);
    out.extinction = withW(data::colourTriple(std::optional(layer.extinction), glm::dvec3(0)), layer.g.value_or(0.6));
    out.albedo = withW(data::colourTriple(layer.albedo, glm::dvec3(0.9)), kindCode(layer));
    out.altitude = float(a);
    out.scaleHeight = float(h);
    out.bottom = float(bottom);
    out.top = float(top);
    out.topProfile = float(profile(layer, top, a, h));
    const double c = isShell(layer) ? sqrtTwoPi : 1;
    out.column = bottom < top ? float(c * h * std::max(0.0, profile(layer, bottom, a, h) - profile(layer, top, a, h))) : 0;
    return out;
}

void HazeLayers::fill(gpu::NBVolumeUniforms& block, const data::Haze& haze, bool lowEnd) {
    const double hazeTop = top(haze);
    const std::size_t count = std::min<std::size_t>(haze.layers.size(), 4);
    for (std::size_t i = 0; i < count; ++i) block.layers[i] = pack(haze.layers[i], hazeTop);
    block.hazeTop = float(hazeTop);
    block.layerCount = std::uint32_t(count);
    block.steps = std::uint32_t(std::clamp<std::int64_t>(haze.steps.value_or(24), 4, 64));
    std::int64_t terrainSteps = std::clamp<std::int64_t>(haze.terrainSteps.value_or(10), 2, 32);
    if (lowEnd)
        terrainSteps = std::min(terrainSteps, std::max<std::int64_t>(2, render::intSetting("hazeTerrainStepsLow", 6)));
    block.terrainSteps = std::uint32_t(terrainSteps);
    block.multiScatter = float(haze.multiScatter.value_or(0.5));
    block.groundDiffuse = withW(data::colourTriple(haze.groundDiffuse, glm::dvec3(0)), haze.liquidBelow.value_or(0));
    block.liquidColor = withW(data::colourTriple(haze.liquidColor, glm::dvec3(1)), haze.skyReflection.value_or(1));
}

double HazeLayers::tauUpGreen(const data::Haze& haze, double altitude) {
    const double hazeTop = top(haze);
    double tau = 0;
    for (const auto& layer : haze.layers) {
        const double z1 = std::max(altitude, layer.bottom.value_or(0)), z2 = layer.top.value_or(hazeTop);
        if (z1 >= z2) continue;
        const double a = layer.altitude.value_or(0), h = scaleHeightOf(layer), e = greenOf(layer.extinction);
        if (isShell(layer))
            tau += h * e * sqrtTwoPi * std::max(0.0, logistic(z1, a, h) - logistic(z2, a, h));
        else
            tau += h * e * std::max(0.0, std::exp(-(z1 - a) / h) - std::exp(-(z2 - a) / h));
    }
    return tau;
}

} // namespace atmosphere
