#include "terrain/Clipmap.hpp"

#include "platform/foundation/Angles.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/Device.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace terrain {

namespace {

using platform::radiansPerDegree;
constexpr int noLevel = -1;

/// floor or ceil of a level number, kept in a range an int holds (nothing finite in a frame comes near).
int levelOf(double value) {
    return std::isfinite(value) ? static_cast<int>(std::clamp(value, -1024.0, 1024.0)) : 0;
}

} // namespace

Clipmap::Clipmap(gpu::Device& device, const ClipmapSettings& settings) : logLevels_(settings.logLevels) {
    const std::vector<std::uint16_t> indices = blockIndices(settings.indexBand.value_or(8));
    indexBuffer = device.makeBuffer(indices.data(), indices.size() * sizeof(std::uint16_t));
    if (indexBuffer) indexBuffer->setLabel("Clipmap block indices");
    indexCount = static_cast<std::uint32_t>(indices.size());
    instances.reserve(maxInstances);
    levels.reserve(64);
}

std::vector<std::uint16_t> Clipmap::blockIndices(double band) {
    // A band that is no number is the usual 8 columns; below 1 the cells go row by row, as one band does.
    const int width = std::isfinite(band) ? static_cast<int>(std::clamp(band, 0.0, double(blockCells))) : 8;
    const int step = width < 1 ? blockCells : width;
    std::vector<std::uint16_t> indices;
    indices.reserve(blockIndexCount);
    for (int first = 0; first < blockCells; first += step)
        for (int r = 0; r < blockCells; ++r)
            for (int c = first; c < std::min(first + step, blockCells); ++c) {
                const auto a = static_cast<std::uint16_t>(r * (blockCells + 1) + c);
                const auto b = static_cast<std::uint16_t>(a + 1);
                const auto up = static_cast<std::uint16_t>(a + blockCells + 1);
                const auto d = static_cast<std::uint16_t>(up + 1);
                // The shared diagonal alternates like a checkerboard.
                if ((c + r) % 2 == 1)
                    indices.insert(indices.end(), {a, b, d, a, d, up});
                else
                    indices.insert(indices.end(), {a, b, up, b, d, up});
            }
    return indices;
}

Clipmap::Finest Clipmap::finestLevel(const FrameContext& ctx, double ground) {
    const double altitude = ctx.camera.altitude;
    const double agl = std::max(altitude - ground, 30.0);
    const double target = std::max(ctx.finestTexelMetres, coarseness * cellPerAltitude * agl);
    const double t = std::log2(std::max(target / finestCellMetres, 1.0));
    const double lowTarget = coarseness * cellPerAltitude * std::max(altitude - ctx.minHeight, 30.0);
    const int lowLevel = std::max(levelOf(std::floor(std::log2(std::max(lowTarget / finestCellMetres, 1.0)))), 0);
    int level = std::max({levelOf(std::floor(t)), lowLevel - std::max(maxExtraLevels, 0), 0});
    // Near a level boundary the previous level stays, so that the mesh does not flicker between two.
    if (prevMinLevel && std::abs(*prevMinLevel - level) == 1 && std::abs(t - std::max(*prevMinLevel, level)) < 0.2)
        level = *prevMinLevel;
    if (logLevels_ && (!prevMinLevel || level != *prevMinLevel))
        platform::Log::system(platform::stringf("clipmap finest level %d -> %d (agl %.0f m, cell %.1f m)",
                                                prevMinLevel.value_or(noLevel), level, agl,
                                                std::ldexp(finestCellMetres, level)));
    prevMinLevel = level;
    return {level, lowLevel};
}

std::optional<int> Clipmap::screenHalf(const FrameContext& ctx) {
    if (!(screenMeshPixels > 0 && ctx.pixelsPerRadian > 0)) {
        prevScreenHalf.reset();
        return std::nullopt;
    }
    const int step = std::min(std::max(screenMeshSnap, 2), 32);
    const double ideal = ctx.pixelsPerRadian / screenMeshPixels;
    const double rounded = std::round(std::min(ideal / step, 1024.0)) * step; // std::round: half away from 0
    const int candidate = static_cast<int>(std::clamp(std::isfinite(rounded) ? rounded : 128.0, 32.0, 128.0));
    int half = candidate;
    if (prevScreenHalf && std::abs(ideal - *prevScreenHalf) < 0.6 * step) half = *prevScreenHalf;
    if (half != prevScreenHalf)
        platform::Log::system(platform::stringf("screenMesh halfCells %d (%.0f px/rad, %.1f px cells)", half,
                                                ctx.pixelsPerRadian, screenMeshPixels));
    prevScreenHalf = half;
    return half;
}

int Clipmap::levelHalfCells(const FrameContext& ctx, const Pass& pass, int k, int finerHalf) {
    const double agl5 = std::max(ctx.camera.altitude - pass.ground, 5.0);
    const bool sized = levelEdgePixels > 0 && ctx.pixelsPerRadian > 0;
    const bool fine = k < pass.lowLevel;
    double wanted = 0;
    if (fine && sized) {
        // The distance in cells at which this level's cells, seen obliquely, shrink to the wanted size.
        const double n =
            std::sqrt(agl5 * ctx.pixelsPerRadian / (std::ldexp(finestCellMetres, k) * levelEdgePixels));
        wanted = n <= 32 ? 32 : std::ceil(std::min(n, 128.0) / 8) * 8;
        const auto previous = prevHalfCells.find(k);
        if (previous != prevHalfCells.end() && std::abs(wanted - previous->second) <= 0.15 * previous->second)
            wanted = previous->second;
        prevHalfCells[k] = wanted;
    }
    double m = 0;
    if (!pass.screenHalf) {
        if (!(fine && sized)) return levelCells / 2;
        m = wanted;
    } else {
        m = fine && sized ? std::min(wanted, double(*pass.screenHalf)) : *pass.screenHalf;
    }
    // The finer window, with the two cells of slack its even-cell snapping needs, fills at most 70 %.
    m = levels.empty() ? std::max(m, 0.0) : std::max(m, (finerHalf / 2 + 2) / double(0.7f));
    return std::min(2 * levelOf(std::ceil(m / 2)), levelCells / 2);
}

double Clipmap::horizonAngle(const FrameContext& ctx) {
    const double r = ctx.radius;
    const double sinLat = std::sin(ctx.camera.latDeg * radiansPerDegree);
    const double cameraHeight = ctx.camera.altitude - r * ctx.flattening * sinLat * sinLat;
    // To the horizon on the sphere of the lowest terrain, then on to where the highest terrain still
    // rises above it.
    return std::acos(std::min((r + ctx.minHeight) / (r + std::max(cameraHeight, 1.0)), 1.0)) +
           std::acos((r + ctx.minHeight) / (r + ctx.maxHeight));
}

std::array<glm::dvec4, 5> Clipmap::frustumPlanes(const glm::dmat4& m) {
    const auto row = [&](int i) { return glm::dvec4(m[0][i], m[1][i], m[2][i], m[3][i]); };
    const std::array<glm::dvec4, 5> raw{row(3) + row(0), row(3) - row(0), row(3) + row(1), row(3) - row(1), row(2)};
    std::array<glm::dvec4, 5> planes = raw;
    for (glm::dvec4& p : planes) {
        const double length = glm::length(glm::dvec3(p));
        if (length > 0) p /= length;
    }
    return planes;
}

void Clipmap::update(const FrameContext& ctx) {
    instances.clear();
    levels.clear();
    stats = {};

    Pass pass;
    pass.ground = ctx.groundHeight.value_or(ctx.minHeight);
    const Finest finest = finestLevel(ctx, pass.ground);
    pass.lowLevel = finest.lowLevel;
    pass.screenHalf = screenHalf(ctx);

    pass.cellDeg0 = finestCellMetres / (ctx.radius * radiansPerDegree);
    if (!(std::isfinite(pass.cellDeg0) && pass.cellDeg0 > 0)) return; // no world to lay cells on
    const int a = pass.screenHalf.value_or(levelCells / 2);
    pass.maxLevel = levelOf(std::ceil(std::log2(360 / (pass.cellDeg0 * 2 * a))));
    const int minLevel = finest.level <= pass.maxLevel ? finest.level : std::max(pass.maxLevel, 0);
    if (minLevel > pass.maxLevel) return;

    pass.horizon = horizonAngle(ctx);
    pass.planes = frustumPlanes(ctx.viewProj);
    pass.cameraUnit = unitVector(ctx.camera.lonDeg, ctx.camera.latDeg);
    pass.latRad = ctx.camera.latDeg * radiansPerDegree;
    pass.sinLat = std::sin(pass.latRad);
    pass.cosLat = std::cos(pass.latRad);
    pass.cameraHeight = ctx.camera.altitude - ctx.radius * ctx.flattening * pass.sinLat * pass.sinLat;

    int finerHalf = levelCells / 2;
    for (int k = minLevel; k <= pass.maxLevel; ++k) {
        const double cell = std::ldexp(pass.cellDeg0, k);
        const int half = levelHalfCells(ctx, pass, k, finerHalf);
        // Origins snap to even cells, so that the finer level's window starts on a cell of this one.
        const auto snap = [&](double c) { return std::floor((c - levelCells / 2 * cell) / (2 * cell)) * 2 * cell; };
        const LevelInfo info{k, snap(ctx.camera.lonDeg), snap(ctx.camera.latDeg), cell, half};
        glm::ivec2 holeMin(gpu::NBBlockInstance::holeNone), holeMax(gpu::NBBlockInstance::holeNone);
        if (!levels.empty()) {
            const LevelInfo& finer = levels.back();
            const int inset = (levelCells / 2 - finerHalf) / 2; // where the finer window starts in its grid
            holeMin = {levelOf(std::round((finer.originLon - info.originLon) / cell)) + inset,
                       levelOf(std::round((finer.originLat - info.originLat) / cell)) + inset};
            holeMax = holeMin + finerHalf;
        }
        ++stats.levels;
        levels.push_back(info);
        if (!selectBlocks(ctx, pass, info, holeMin, holeMax)) return;
        finerHalf = half;
    }
}

// The clipmap's block selection: which blocks of a level's window are drawn, and the bounding sphere
// each is tested against the view with.

namespace {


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
