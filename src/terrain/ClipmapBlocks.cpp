// The clipmap's block selection: which blocks of a level's window are drawn, and the bounding sphere
// each is tested against the view with.

#include "platform/foundation/Angles.hpp"
#include "terrain/Clipmap.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace terrain {

namespace {

using platform::radiansPerDegree;

/// Points at longitude/latitude (degrees) and height h in the camera's east-north-up frame, camera at
/// the origin, on the sphere of radius r corrected for flattening. The differences of sines and cosines
/// go through half angles, so that points near the camera keep their precision. The trigonometry of a
/// longitude and of a latitude is worked out once and shared by the points on it.
struct EnuFrame {
    double r, flattening, cameraLonDeg, cameraLat, sinLat, cosLat, height;

    struct Lon {
        double sin, cos, sinHalfSquared;
    };
    struct Lat {
        double sin, cos, cosMean, sinMean, sinHalfDiff;
    };

    Lon longitude(double lonDeg) const {
        const double raw = (lonDeg - cameraLonDeg) * radiansPerDegree;
        const double s = std::sin(raw), c = std::cos(raw);
        const double half = std::sin(std::atan2(s, c) / 2);
        return {s, c, half * half};
    }
    Lat latitude(double latDeg) const {
        const double phi = latDeg * radiansPerDegree;
        const double mean = (phi + cameraLat) / 2;
        return {std::sin(phi), std::cos(phi), std::cos(mean), std::sin(mean), std::sin((phi - cameraLat) / 2)};
    }
    glm::dvec3 point(const Lon& l, const Lat& p, double h) const {
        const double rho = h - r * flattening * p.sin * p.sin;
        const double a = rho * p.sin + r * 2 * p.cosMean * p.sinHalfDiff;
        const double b = rho * p.cos * l.cos + r * (-2 * p.cos * l.sinHalfSquared - 2 * p.sinMean * p.sinHalfDiff);
        return {(r + rho) * p.cos * l.sin, cosLat * a - sinLat * b, sinLat * a + cosLat * b - height};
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

/// The trigonometry of one level's block edges and centres, shared by the blocks that meet there:
/// index 2i is edge i (column or row i's first cell), 2i + 1 the centre of column or row i. Latitudes are
/// clamped to the poles.
struct LevelTrig {
    static constexpr int count = 2 * Clipmap::levelBlocks + 1;
    std::array<EnuFrame::Lon, count> lon{};
    std::array<EnuFrame::Lat, count> lat{};
    std::array<glm::dvec2, count> lonUnit{}; // cos, sin of the longitude
    std::array<glm::dvec2, count> latUnit{};

    LevelTrig(const EnuFrame& frame, const Clipmap::LevelInfo& info) {
        const double step = Clipmap::blockCells * info.sDeg / 2;
        for (int i = 0; i < count; ++i) {
            const double lonDeg = info.originLon + step * i;
            const double latDeg = std::clamp(info.originLat + step * i, -90.0, 90.0);
            lon[std::size_t(i)] = frame.longitude(lonDeg);
            lat[std::size_t(i)] = frame.latitude(latDeg);
            lonUnit[std::size_t(i)] = {std::cos(lonDeg * radiansPerDegree), std::sin(lonDeg * radiansPerDegree)};
            latUnit[std::size_t(i)] = {std::cos(latDeg * radiansPerDegree), std::sin(latDeg * radiansPerDegree)};
        }
    }
};

/// The bounding sphere of the block in column `col`, row `row` between heights lo and hi: the mean of
/// ten points (corners and centre at both heights) and the largest distance from it.
std::pair<glm::dvec3, double> blockSphere(const EnuFrame& frame, const LevelTrig& trig, std::size_t col,
                                          std::size_t row, double lo, double hi) {
    const std::array<std::pair<std::size_t, std::size_t>, 5> samples{
        {{2 * col, 2 * row}, {2 * col + 2, 2 * row}, {2 * col, 2 * row + 2}, {2 * col + 2, 2 * row + 2},
         {2 * col + 1, 2 * row + 1}}};
    std::array<glm::dvec3, 10> points{};
    glm::dvec3 mean(0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto& [x, y] = samples[i];
        points[2 * i] = frame.point(trig.lon[x], trig.lat[y], lo);
        points[2 * i + 1] = frame.point(trig.lon[x], trig.lat[y], hi);
        mean += points[2 * i] + points[2 * i + 1];
    }
    mean /= double(points.size());
    double radius = 0;
    for (const glm::dvec3& p : points) radius = std::max(radius, glm::length(p - mean));
    return {mean, radius};
}

} // namespace

glm::dvec3 Clipmap::unitVector(double lonDeg, double latDeg) {
    const double lon = lonDeg * radiansPerDegree, lat = latDeg * radiansPerDegree;
    return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

bool Clipmap::selectBlocks(const FrameContext& ctx, const Pass& pass, const LevelInfo& info, glm::ivec2 holeMin,
                           glm::ivec2 holeMax) {
    const double cell = info.sDeg;
    const double blockDeg = blockCells * cell;
    const double blockRadius = blockDeg * 0.5 * 1.4143 * radiansPerDegree; // half the block's diagonal
    const double sagitta = ctx.radius * (1 - std::cos(std::min(blockRadius, std::numbers::pi / 2)));
    const bool testFrustum = blockDeg < 20 || info.level < pass.maxLevel - 1;
    const int lo = levelCells / 2 - info.halfCells, hi = levelCells / 2 + info.halfCells;
    const glm::vec2 originRad(float((info.originLon - ctx.camera.lonDeg) * radiansPerDegree),
                              float((info.originLat - ctx.camera.latDeg) * radiansPerDegree));
    const EnuFrame frame{ctx.radius, ctx.flattening, ctx.camera.lonDeg, pass.latRad,
                         pass.sinLat,  pass.cosLat,     pass.cameraHeight};
    const LevelTrig trig(frame, info);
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
            const auto col = std::size_t(x0 / blockCells), row = std::size_t(y0 / blockCells);
            const glm::dvec2 lonUnit = trig.lonUnit[2 * col + 1], latUnit = trig.latUnit[2 * row + 1];
            const glm::dvec3 centreUnit(latUnit.x * lonUnit.x, latUnit.x * lonUnit.y, latUnit.y);
            if (pass.horizon < std::acos(std::clamp(glm::dot(pass.cameraUnit, centreUnit), -1.0, 1.0)) - blockRadius) {
                ++stats.culledHorizon;
                continue;
            }
            if (testFrustum) {
                const auto [lowest, highest] =
                    heightBounds(ctx, west, std::max(south, -90.0), std::min(north, 90.0), blockDeg);
                const auto [centre, radius] = blockSphere(frame, trig, col, row, lowest, highest);
                const auto outside = [&, centre = centre, radius = radius](const glm::dvec4& p) {
                    return glm::dot(glm::dvec3(p), centre) + p.w < -(radius + sagitta);
                };
                if (std::any_of(pass.planes.begin(), pass.planes.end(), outside)) {
                    ++stats.culledFrustum;
                    continue;
                }
            }
            gpu::NBBlockInstance& block = instances.emplace_back();
            block.levelOriginRad = originRad;
            block.spacingRad = float(cell * radiansPerDegree);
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

} // namespace terrain
