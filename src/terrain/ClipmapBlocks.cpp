// The clipmap's block selection: which blocks of a level's window are drawn, and the bounding sphere
// each is tested against the view with.

#include "terrain/Clipmap.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace terrain {

namespace {

constexpr double degToRad = std::numbers::pi / 180;

/// A point at longitude/latitude (degrees) and height h in the camera's east-north-up frame, camera at
/// the origin, on the sphere of radius r corrected for flattening. The differences of sines and cosines
/// go through half angles, so that points near the camera keep their precision.
struct EnuFrame {
    double r, flattening, lonDeg, lat, sinLat, cosLat, height;

    glm::dvec3 point(double lonDeg, double latDeg, double h) const {
        const double phi = latDeg * degToRad;
        const double dLonRaw = (lonDeg - this->lonDeg) * degToRad;
        const double dLon = std::atan2(std::sin(dLonRaw), std::cos(dLonRaw));
        const double sinPhi = std::sin(phi), cosPhi = std::cos(phi);
        const double rho = h - r * flattening * sinPhi * sinPhi;
        const double sumHalf = (phi + lat) / 2, diffHalf = std::sin((phi - lat) / 2);
        const double sinHalfLon = std::sin(dLon / 2);
        const double east = (r + rho) * cosPhi * std::sin(dLon);
        const double a = rho * sinPhi + r * 2 * std::cos(sumHalf) * diffHalf;
        const double b = rho * cosPhi * std::cos(dLon) +
                         r * (-2 * cosPhi * sinHalfLon * sinHalfLon - 2 * std::sin(sumHalf) * diffHalf);
        return {east, cosLat * a - sinLat * b, sinLat * a + cosLat * b - height};
    }
};

/// The height bounds of the first region that holds the block, else the world's.
std::pair<double, double> heightBounds(const Clipmap::FrameContext& ctx, double west, double south, double north,
                                       double blockDeg) {
    for (const Clipmap::HeightRange& range : ctx.heightRanges) {
        double offset = std::fmod(west - range.west, 360.0);
        if (offset < 0) offset += 360;
        if (offset + blockDeg <= range.east - range.west && range.south <= south && north <= range.north)
            return {range.lo, range.hi};
    }
    return {ctx.minHeight, ctx.maxHeight};
}

} // namespace

glm::dvec3 Clipmap::unitVector(double lonDeg, double latDeg) {
    const double lon = lonDeg * degToRad, lat = latDeg * degToRad;
    return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

bool Clipmap::selectBlocks(const FrameContext& ctx, const Pass& pass, const LevelInfo& info, glm::ivec2 holeMin,
                           glm::ivec2 holeMax) {
    const double cell = info.sDeg;
    const double blockDeg = blockCells * cell;
    const double blockRadius = blockDeg * 0.5 * 1.4143 * degToRad; // half the block's diagonal
    const double sagitta = ctx.radius * (1 - std::cos(std::min(blockRadius, std::numbers::pi / 2)));
    const bool testFrustum = blockDeg < 20 || info.level < pass.maxLevel - 1;
    const int lo = levelCells / 2 - info.halfCells, hi = levelCells / 2 + info.halfCells;
    const glm::vec2 originRad(float((info.originLon - ctx.camera.lonDeg) * degToRad),
                              float((info.originLat - ctx.camera.latDeg) * degToRad));
    for (int y0 = 0; y0 < levelCells; y0 += blockCells)
        for (int x0 = 0; x0 < levelCells; x0 += blockCells) {
            if (!(x0 + blockCells > lo && x0 < hi && y0 + blockCells > lo && y0 < hi)) continue;
            if (x0 >= holeMin.x && x0 + blockCells <= holeMax.x && y0 >= holeMin.y && y0 + blockCells <= holeMax.y) {
                ++stats.culledHole;
                continue;
            }
            const double south = info.originLat + cell * y0, north = south + blockDeg;
            const double west = info.originLon + cell * x0, east = west + blockDeg;
            if (south >= 90 || north <= -90 || east - ctx.camera.lonDeg < -180 || west - ctx.camera.lonDeg > 180)
                continue;
            const double centreLat = std::clamp((south + north) / 2, -90.0, 90.0);
            const double dot = glm::dot(pass.cameraUnit, unitVector((west + east) / 2, centreLat));
            if (pass.horizon < std::acos(std::clamp(dot, -1.0, 1.0)) - blockRadius) {
                ++stats.culledHorizon;
                continue;
            }
            if (testFrustum && outsideFrustum(ctx, pass, west, south, east, north, cell, sagitta)) {
                ++stats.culledFrustum;
                continue;
            }
            gpu::NBBlockInstance& block = instances.emplace_back();
            block.levelOriginRad = originRad;
            block.spacingRad = float(cell * degToRad);
            block.spacingDeg = float(cell);
            block.blockCellOffset = {x0, y0};
            block.holeMin = holeMin;
            block.holeMax = holeMax;
            block.level = static_cast<std::uint32_t>(info.level);
            block.halfCells = static_cast<std::uint32_t>(info.halfCells);
            ++stats.blocks;
            if (instances.size() >= maxInstances) return false;
        }
    return true;
}

bool Clipmap::outsideFrustum(const FrameContext& ctx, const Pass& pass, double west, double south, double east,
                             double north, double cell, double sagitta) const {
    const double southIn = std::max(south, -90.0), northIn = std::min(north, 90.0);
    const auto [lo, hi] = heightBounds(ctx, west, southIn, northIn, blockCells * cell);
    const EnuFrame frame{ctx.radius, ctx.flattening, ctx.camera.lonDeg, pass.latRad,
                         pass.sinLat,  pass.cosLat,     pass.cameraHeight};
    const std::array<std::pair<double, double>, 5> samples{
        {{west, southIn}, {east, southIn}, {west, northIn}, {east, northIn},
         {(west + east) / 2, std::clamp((south + north) / 2, -90.0, 90.0)}}};
    std::array<glm::dvec3, 10> points{};
    glm::dvec3 mean(0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        points[2 * i] = frame.point(samples[i].first, samples[i].second, lo);
        points[2 * i + 1] = frame.point(samples[i].first, samples[i].second, hi);
        mean += points[2 * i] + points[2 * i + 1];
    }
    mean /= double(points.size());
    double radius = 0;
    for (const glm::dvec3& p : points) radius = std::max(radius, glm::length(p - mean));
    for (const Plane& plane : pass.planes)
        if (glm::dot(plane.n, mean) + plane.d < -(radius + sagitta)) return true;
    return false;
}

} // namespace terrain
