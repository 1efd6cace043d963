/*
 * Turns a haze description into the volume block's numbers. Layers are packed with defaults filled
 * in and with their vertical integrals worked out in closed form, using a logistic profile for
 * shells and an exponential one for the other kinds. The limb code samples view directions, keeps
 * those that dip into the haze and sizes the limb tables from the angles left. The last two
 * functions parse the sky grid's size and build its triangles. Results depend on the arguments
 * alone.
 */
#include "atmosphere/HazeLayers.hpp"

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

namespace atmosphere {
namespace {

constexpr double sqrtTwoPi = 2.5066282746310002;

bool isShell(const data::Haze::Layer& layer) { return layer.kind == "shell"; }

// The scale height is a divisor in both profiles, so it is kept at 1 m or more.
double scaleHeightOf(const data::Haze::Layer& layer) { return std::max(layer.scaleHeight.value_or(50000), 1.0); }

/// The shell's density profile: a logistic stand-in for the upper tail of a Gaussian.
double logistic(double z, double a, double h) { return 1 / (std::exp(1.702 * (z - a) / h) + 1); }

// The exponent is capped at 30, so a point far below the reference altitude gives about 1e13
// rather than overflowing the float it is stored in.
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

// A negative extinction would make the haze add light with distance and brighten without bound: it
// counts as none.
double greenOf(const std::vector<double>& extinction) {
    if (extinction.size() >= 3) return std::max(extinction[1], 0.0);
    return extinction.empty() ? 0 : std::max(extinction[0], 0.0);
}

glm::vec4 withW(glm::dvec3 v, double w) { return {float(v.x), float(v.y), float(v.z), float(w)}; }

} // namespace

double HazeLayers::top(const data::Haze& haze) {
    if (haze.top) return *haze.top;
    // Kept optional so that the first top given starts the maximum, even if it is negative.
    std::optional<double> highest;
    for (const auto& layer : haze.layers)
        if (layer.top) highest = std::max(highest.value_or(*layer.top), *layer.top);
    return highest.value_or(500000);
}

gpu::NBHazeLayer HazeLayers::pack(const data::Haze::Layer& layer, double hazeTop) {
    gpu::NBHazeLayer out;
    const double a = layer.altitude.value_or(0), h = scaleHeightOf(layer);
    const double bottom = layer.bottom.value_or(0), top = layer.top.value_or(hazeTop);
    out.extinction = withW(glm::max(data::colourTriple(layer.extinction, glm::dvec3(0)), glm::dvec3(0)),
                           layer.g.value_or(0.6));
    out.albedo = withW(data::colourTriple(layer.albedo, glm::dvec3(0.9)), kindCode(layer));
    out.altitude = float(a);
    out.scaleHeight = float(h);
    out.bottom = float(bottom);
    out.top = float(top);
    out.topProfile = float(profile(layer, top, a, h));
    const double c = isShell(layer) ? sqrtTwoPi : 1;
    // The profile integrated from bottom to top, in metres, before extinction. An exponential
    // layer from 0 to 500 km with altitude 0 and a 50 km scale height gives 50000 × (1 − e^-10),
    // about 49998. A layer whose bottom is not below its top contributes nothing.
    out.column = bottom < top ? float(c * h * std::max(0.0, profile(layer, bottom, a, h) - profile(layer, top, a, h))) : 0;
    return out;
}

std::uint32_t HazeLayers::FrameSettings::lowEndTerrainSteps() const {
    return std::uint32_t(std::max<std::int64_t>(2, terrainStepsLow));
}

void HazeLayers::fill(gpu::NBVolumeUniforms& block, const data::Haze& haze, bool lowEnd, const FrameSettings& frame) {
    const double hazeTop = top(haze);
    const std::size_t count = std::min<std::size_t>(haze.layers.size(), 4);
    for (std::size_t i = 0; i < count; ++i) block.layers[i] = pack(haze.layers[i], hazeTop);
    block.hazeTop = float(hazeTop);
    block.layerCount = std::uint32_t(count);
    block.steps = std::uint32_t(std::clamp<std::int64_t>(haze.steps.value_or(24), 4, 64));
    std::int64_t terrainSteps = std::clamp<std::int64_t>(haze.terrainSteps.value_or(10), 2, 32);
    // The low-end setting can only lower the count: with a setting of 6, a haze asking for 10
    // steps gets 6 and one asking for 3 keeps 3.
    if (lowEnd) terrainSteps = std::min(terrainSteps, std::max<std::int64_t>(2, frame.terrainStepsLow));
    block.terrainSteps = std::uint32_t(terrainSteps);
    block.multiScatter = float(haze.multiScatter.value_or(0.5));
    block.groundDiffuse =
        withW(data::colourTriple(haze.groundDiffuse, glm::dvec3(0.2, 0.15, 0.1)), haze.liquidBelow.value_or(0));
    block.liquidColor =
        withW(data::colourTriple(haze.liquidColor, glm::dvec3(0.02, 0.018, 0.015)), haze.skyReflection.value_or(1));
}

double HazeLayers::tauUpGreen(const data::Haze& haze, double altitude) {
    const double hazeTop = top(haze);
    double tau = 0;
    for (const auto& layer : haze.layers) {
        // Only the part of the layer above the given altitude counts; a layer wholly below it is
        // skipped.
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

double HazeLayers::limbTop(const data::Haze& haze) {
    const double hazeTop = top(haze);
    double highest = -std::numeric_limits<double>::infinity();
    // Limited to the same four layers that fill packs, so the limb does not reach up for a layer
    // the block leaves out.
    const std::size_t count = std::min<std::size_t>(haze.layers.size(), 4);
    for (std::size_t i = 0; i < count; ++i) highest = std::max(highest, haze.layers[i].top.value_or(hazeTop));
    return count == 0 ? hazeTop : highest;
}

namespace {

constexpr std::size_t limbSamples = 4 * 65 + 19 * 33;

/// The directions the limb fill samples: 65 along each screen edge, then a 19 by 33 grid.
void limbDirections(const HazeLayers::LimbView& v, std::array<glm::dvec3, limbSamples>& out) {
    const double t = v.tanHalfFovY;
    const double a = v.aspect > 0 && std::isfinite(v.aspect) ? v.aspect : 16.0 / 9.0;
    std::size_t n = 0;
    for (int k = 0; k <= 64; ++k) {
        const double s = 2.0 * k / 64 - 1;
        out[n++] = v.right * (a * t * s) - v.up * t - v.back;
        out[n++] = v.right * (a * t * s) + v.up * t - v.back;
        out[n++] = -v.right * (a * t) + v.up * (t * s) - v.back;
        out[n++] = v.right * (a * t) + v.up * (t * s) - v.back;
    }
    // The edges alone would miss a limb lying wholly inside the picture, so the interior is
    // sampled too.
    for (int i = 0; i < 19; ++i)
        for (int j = 0; j < 33; ++j)
            out[n++] = v.right * (a * t * (2.0 * j / 32 - 1)) + v.up * (t * (2.0 * i / 18 - 1)) - v.back;
    for (auto& d : out) d = glm::normalize(d);
}

/// The azimuth range the view needs: the whole circle unless the largest unseen gap exceeds 20 degrees.
std::pair<double, double> azimuthRange(double* azimuths, std::size_t count) {
    constexpr double pi = std::numbers::pi;
    if (count < 2) return {-pi, pi};
    std::sort(azimuths, azimuths + count);
    // The search starts with the gap that wraps from the last azimuth past ±180 degrees to the
    // first, which is why `after` begins at 0.
    double gap = azimuths[0] + 2 * pi - azimuths[count - 1];
    std::size_t after = 0; // the azimuth after the gap
    for (std::size_t i = 1; i < count; ++i)
        if (azimuths[i] - azimuths[i - 1] > gap) {
            gap = azimuths[i] - azimuths[i - 1];
            after = i;
        }
    if (!(gap > 0.3490658503988659)) return {-pi, pi};
    // 3 degrees of slack on each side, since the samples are spaced out and the true edge may lie
    // between two of them.
    const double margin = 0.05235987755982988;
    const double start = azimuths[after] - margin;
    double end = azimuths[after == 0 ? count - 1 : after - 1] + margin;
    // A range crossing ±180 degrees is kept increasing: azimuths of -170 and 170 degrees give 167
    // to 193, so the end may exceed pi.
    if (end < start) end += 2 * pi;
    return {start, end};
}

int limitedCount(double value, int low, int high) {
    // Converting a non-finite double to int is undefined, so such a value takes the largest table
    // size instead.
    if (!std::isfinite(value)) return 256;
    return int(std::clamp(std::ceil(value), double(low), double(high)));
}

} // namespace

std::pair<int, int> HazeLayers::fillLimb(gpu::NBVolumeUniforms& block, double radius, double cameraAltitude,
                                         double limbTop, const LimbView& view) {
    const double r = radius + cameraAltitude;
    // On the stack: the fill runs every frame above the haze.
    std::array<glm::dvec3, limbSamples> directions;
    std::array<double, limbSamples> azimuths;
    limbDirections(view, directions);
    std::size_t count = 0;
    // For a ray pointing down, r times its horizontal length is its closest distance to the
    // centre; less the radius, that is its lowest altitude. Only rays passing below the limb top
    // add an azimuth.
    for (const glm::dvec3& d : directions)
        if (d.z < 0 && limbTop > r * std::sqrt(d.x * d.x + d.y * d.y) - radius) azimuths[count++] = std::atan2(d.y, d.x);
    const auto [start, end] = azimuthRange(azimuths.data(), count);
    // Both angles are measured from straight down, to the rays grazing the limb top and a level
    // 3000 m below the surface. The cap at 1 keeps asin defined when the camera is below the limb
    // top.
    const double thetaTop = std::asin(std::min(1.0, (radius + limbTop) / r));
    const double thetaLow = std::asin(std::min(1.0, (radius - 3000) / r));
    const double height = std::isfinite(view.drawableHeight) ? std::max(1.0, view.drawableHeight) : 1080.0;
    const double pixel = 2 * view.tanHalfFovY / height;
    // About one row per pixel of limb height: 0.0505 rad at 0.001 rad per pixel gives 51.5,
    // rounded up to 52. Columns are coarser, one per 8 pixels along the arc.
    const int rows = limitedCount((thetaTop - thetaLow) / pixel + 1, 16, 256);
    const int columns = limitedCount((end - start) * thetaTop / pixel / 8 + 2, 8, 256);
    block.limbRange = glm::vec4(-3000.0f, float(limbTop), float(start), float(end));
    block.limbRows = float(rows);
    block.limbCols = float(columns);
    return {rows, columns};
}

std::pair<int, int> HazeLayers::gridSize(std::string_view text) {
    std::vector<long long> numbers;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view piece = text.substr(0, comma);
        long long value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // The number must fill the whole piece, so "64x" or " 64" is dropped, while "64,,36" still
        // yields two numbers.
        if (!piece.empty() && error == std::errc() && end == piece.data() + piece.size()) numbers.push_back(value);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // Each number is bounded before the product is formed, so the product cannot overflow. 255 by
    // 254 passes with 65280 vertices; 255 by 255 makes 65536 and falls back.
    if (numbers.size() == 2 && numbers[0] >= 4 && numbers[1] >= 4 && numbers[0] < 65536 && numbers[1] < 65536 &&
        (numbers[0] + 1) * (numbers[1] + 1) < 65536)
        return {int(numbers[0]), int(numbers[1])};
    return {64, 36};
}

std::vector<std::uint16_t> HazeLayers::gridIndices(int columns, int rows) {
    std::vector<std::uint16_t> out;
    out.reserve(std::size_t(6 * columns * rows));
    const int stride = columns + 1;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            // v is the quad's first corner and v + stride the vertex in the next row. The two
            // triangles share the diagonal from v + 1 to v + stride and have the same winding.
            const int v = i * stride + j;
            for (int index : {v, v + 1, v + stride, v + 1, v + stride + 1, v + stride})
                out.push_back(std::uint16_t(index));
        }
    return out;
}

} // namespace atmosphere
