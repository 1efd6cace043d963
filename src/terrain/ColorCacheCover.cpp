#include "terrain/ColorCacheCover.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

namespace terrain {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double degreesPerRadian = 180 / pi;

/// The view's bearings, radians clockwise from north (lowest, highest), from the rays through the
/// frame's border, the field of view widened by a tenth: an affine family of directions reaches its
/// extreme bearings on the border. None when the view holds a vertical direction (every bearing) or
/// its border spans half a turn or more.
std::optional<std::pair<double, double>> bearingSpan(const ColorCacheView& view) {
    const data::CameraPose::Basis basis = view.camera.basisENU();
    const double tanY = 1.1 * view.tanHalfFovY, tanX = tanY * view.aspect;
    const glm::dvec3& f = basis.forward;
    if (std::hypot(f.x, f.y) < 1e-3) return std::nullopt;
    const double middle = std::atan2(f.x, f.y);
    double low = 0, high = 0;
    constexpr int steps = 16;
    for (int edge = 0; edge < 4; ++edge)
        for (int i = 0; i <= steps; ++i) {
            const double t = -1 + 2.0 * i / steps;
            const double u = edge < 2 ? t : (edge == 2 ? -1 : 1), v = edge < 2 ? (edge == 0 ? -1 : 1) : t;
            const glm::dvec3 d = f + u * tanX * basis.right + v * tanY * basis.up;
            if (std::hypot(d.x, d.y) < 1e-3 * glm::length(d)) return std::nullopt;
            const double a = std::remainder(std::atan2(d.x, d.y) - middle, 2 * pi);
            low = std::min(low, a);
            high = std::max(high, a);
        }
    if (high - low >= pi) return std::nullopt;
    return std::pair{middle + low, middle + high};
}

/// The point `distance` metres along the ground at bearing `bearing` (radians from north) from the
/// camera, as (longitude, latitude) degrees relative to the camera's, on a sphere of `radius`.
std::pair<double, double> relativeDegrees(double latDeg, double bearing, double distance, double radius) {
    const double lat = latDeg / degreesPerRadian, delta = distance / radius;
    const double sinLat2 = std::sin(lat) * std::cos(delta) + std::cos(lat) * std::sin(delta) * std::cos(bearing);
    const double lat2 = std::asin(std::clamp(sinLat2, -1.0, 1.0));
    const double dLon =
        std::atan2(std::sin(bearing) * std::sin(delta) * std::cos(lat), std::cos(delta) - std::sin(lat) * sinLat2);
    return {dLon * degreesPerRadian, (lat2 - lat) * degreesPerRadian};
}

} // namespace

bool colorCacheCoversView(const gpu::NBColorCache& table, const ColorCacheView& view) {
    const int k = table.kMax;
    if (table.kMin > k || k < 0 || k >= 24 || !(table.halfCover > 2)) return false;
    const gpu::NBColorLevel& level = table.levels[k];
    if (level.ready == 0 || std::abs(level.center.x) > table.centerMax || std::abs(level.center.y) > table.centerMax)
        return false;
    const double ground = view.radius + view.minHeight;
    const double h = std::max(view.camera.altitude - view.minHeight, 1.0);
    if (!(ground > 0) || !std::isfinite(h) || !std::isfinite(view.camera.latDeg) || !(view.tanHalfFovY > 0))
        return false;
    const auto span = bearingSpan(view);
    if (!span) return false;
    // The farthest visible terrain: the horizon of the lowest ground, then the highest ground beyond it.
    const double reach = 1.05 * (std::sqrt(std::max(0.0, 2 * ground * (view.maxHeight - view.minHeight))) +
                                 std::sqrt(2 * ground * h + h * h));
    const double scale = 1 / std::exp2(double(k));
    const double room = double(table.halfCover) - 2;
    const auto inside = [&](double bearing, double distance) {
        const auto [dLon, dLat] = relativeDegrees(view.camera.latDeg, bearing, distance, ground);
        const double x = dLon * double(table.invTexel0.x) * scale, y = -dLat * double(table.invTexel0.y) * scale;
        return std::abs(x - double(level.center.x)) <= room && std::abs(y - double(level.center.y)) <= room;
    };
    // The sector of ground: along every degree of bearing or less, out to the farthest terrain.
    const auto [first, last] = *span;
    const int steps = std::max(1, int(std::ceil((last - first) * degreesPerRadian)));
    for (int i = 0; i <= steps; ++i) {
        const double bearing = first + (last - first) * i / steps;
        for (const double share : {0.25, 0.5, 0.75, 1.0})
            if (!inside(bearing, share * reach)) return false;
    }
    return true;
}

} // namespace terrain
