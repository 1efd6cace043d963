// The block clipmap: its shared index list, the finest level and its hysteresis, the level windows,
// the holes, the 1536-instance stop and the height ranges its view test uses.

#include "terrain/Clipmap.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/Device.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

namespace terrain {
namespace {

using Instance = gpu::NBBlockInstance;
constexpr double marsRadius = 3'389'500;

/// A camera `altitude` metres over the point (lon, lat), looking along `headingDeg` at `pitchDeg`.
Clipmap::FrameContext view(double altitude, double pitchDeg = -30, double headingDeg = 0, double lon = 10,
                           double lat = 20) {
    Clipmap::FrameContext ctx;
    ctx.camera.lonDeg = lon;
    ctx.camera.latDeg = lat;
    ctx.camera.altitude = altitude;
    ctx.camera.headingDeg = headingDeg;
    ctx.camera.pitchDeg = pitchDeg;
    ctx.camera.fovYDeg = 60;
    ctx.radius = marsRadius;
    ctx.minHeight = 0;
    ctx.maxHeight = 100;
    ctx.groundHeight = 0;
    ctx.viewProj = data::CameraMath::projection(60, 16.0 / 9, 1) * data::CameraMath::viewMatrix(ctx.camera);
    ctx.pixelsPerRadian = 720 / (2 * std::tan(std::numbers::pi / 6));
    return ctx;
}

/// The altitude over ground 0 at which the finest level's fractional level t is `t` (1 m cells per
/// 50 m, 2 m finest cells).
double altitudeForLevel(double t) { return 100 * std::exp2(t); }

class ClipmapTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        device = gpu::Device::createSystemDefault();
    }
    static void TearDownTestSuite() { device.reset(); }

    void SetUp() override {
        ASSERT_TRUE(device);
        clipmap = std::make_unique<Clipmap>(*device, ClipmapSettings{.logLevels = true});
        clipmap->levelEdgePixels = 0; // full windows unless a test sizes them
    }

    static inline std::shared_ptr<gpu::Device> device;
    std::unique_ptr<Clipmap> clipmap;
};

/// The six indices of cell (c, r) of a row-by-row list.
std::vector<std::uint16_t> cellIndices(const std::vector<std::uint16_t>& list, std::size_t position) {
    return {list.begin() + std::ptrdiff_t(6 * position), list.begin() + std::ptrdiff_t(6 * position + 6)};
}

TEST_F(ClipmapTest, IndexListVisitsEveryCellOnceInColumnBands) {
    const auto rows = Clipmap::blockIndices(0);
    ASSERT_EQ(rows.size(), 6144u);
    EXPECT_EQ(cellIndices(rows, 0), (std::vector<std::uint16_t>{0, 1, 33, 1, 34, 33}));  // (0, 0): B-C diagonal
    EXPECT_EQ(cellIndices(rows, 1), (std::vector<std::uint16_t>{1, 2, 35, 1, 35, 34}));  // (1, 0): A-D diagonal
    EXPECT_EQ(cellIndices(rows, 32), (std::vector<std::uint16_t>{33, 34, 67, 33, 67, 66})); // (0, 1)

    // Band width: where cell (c, r) of the row order lands.
    struct Case {
        double band;
        int c, r;
        std::size_t position;
    };
    for (const Case& k : {Case{8, 7, 0, 7}, Case{8, 0, 1, 8}, Case{8, 0, 31, 248}, Case{8, 8, 0, 256},
                          Case{8, 31, 31, 1023}, Case{5, 30, 0, 6 * 5 * 32}, Case{5, 31, 1, 6 * 5 * 32 + 2 + 1},
                          Case{32, 0, 1, 32}, Case{40, 0, 1, 32}, Case{-3, 0, 1, 32}, Case{NAN, 0, 1, 8}}) {
        const auto list = Clipmap::blockIndices(k.band);
        ASSERT_EQ(list.size(), 6144u) << k.band;
        EXPECT_EQ(cellIndices(list, k.position), cellIndices(rows, std::size_t(k.r * 32 + k.c)))
            << "band " << k.band << " cell " << k.c << "," << k.r;
        // Every cell exactly once.
        std::set<std::vector<std::uint16_t>> cells;
        for (std::size_t i = 0; i < 1024; ++i) cells.insert(cellIndices(list, i));
        EXPECT_EQ(cells.size(), 1024u) << k.band;
    }
}

TEST_F(ClipmapTest, IndexBufferHoldsTheListOfTheBandSetting) {
    EXPECT_EQ(clipmap->indexCount, 6144u);
    ASSERT_TRUE(clipmap->indexBuffer);
    EXPECT_EQ(clipmap->indexBuffer->length(), 12288u);
    EXPECT_EQ(clipmap->indexBuffer->label(), "Clipmap block indices");
    EXPECT_EQ(std::memcmp(clipmap->indexBuffer->contents(), Clipmap::blockIndices(8).data(), 12288), 0);

    const Clipmap rowOrder(*device, {.indexBand = 0});
    EXPECT_EQ(std::memcmp(rowOrder.indexBuffer->contents(), Clipmap::blockIndices(0).data(), 12288), 0);
}

TEST_F(ClipmapTest, CoarsestLevelSpansTheCircleOfLongitude) {
    // High enough that the finest level is far above 0 and few blocks are made.
    clipmap->update(view(2'000'000));
    ASSERT_FALSE(clipmap->levels.empty());
    EXPECT_EQ(clipmap->levels.back().level, 16);
    const auto& finest = clipmap->levels.front();
    EXPECT_NEAR(finest.sDeg / std::exp2(finest.level), 3.3808e-5, 1e-9);

    clipmap->screenMeshPixels = 8;
    auto ctx = view(2'000'000);
    ctx.pixelsPerRadian = 512; // a 64-cell screen-mesh window
    clipmap->update(ctx);
    EXPECT_EQ(clipmap->prevScreenHalf, 64);
    EXPECT_EQ(clipmap->levels.back().level, 17);
    for (const auto& level : clipmap->levels) EXPECT_EQ(level.halfCells, 64) << level.level;
}

TEST_F(ClipmapTest, FinestLevelFollowsTheHeightAboveGround) {
    struct Case {
        double altitude;
        std::optional<double> ground;
        double minHeight;
        int maxExtra;
        int finest;
    };
    for (const Case& k : {
             Case{10'000, 0.0, 0, 6, 6},        // t = 6.64: 128 m cells
             Case{30, 0.0, 0, 6, 0},            // the 30 m floor
             Case{10, 0.0, 0, 6, 0},            // below it too
             Case{10'000, std::nullopt, 0, 6, 6}, // no probe: measured from the lowest terrain
             Case{10'000, 9'000.0, 0, 6, 3},     // 1000 m over probed ground
             // Lowest terrain calls for level 9 (agl 72,400 m): at most two levels below it.
             Case{72'400, 72'360.0, 0, 2, 7},
             Case{72'400, 72'360.0, 0, 6, 3},
             Case{72'400, 72'360.0, 0, -4, 9},  // a negative allowance counts as none
         }) {
        Clipmap fresh(*device);
        auto ctx = view(k.altitude);
        ctx.groundHeight = k.ground;
        ctx.minHeight = k.minHeight;
        fresh.maxExtraLevels = k.maxExtra;
        fresh.update(ctx);
        ASSERT_FALSE(fresh.levels.empty()) << k.altitude;
        EXPECT_EQ(fresh.levels.front().level, k.finest) << k.altitude << " over " << k.ground.value_or(-1);
        EXPECT_EQ(fresh.prevMinLevel, k.finest);
    }
}

TEST_F(ClipmapTest, FinestLevelHoldsNearALevelBoundary) {
    struct Case {
        int previous;
        double t;
        int finest;
    };
    for (const Case& k : {Case{5, 6.1, 5}, Case{5, 6.25, 6}, Case{5, 7.1, 7}, Case{6, 5.9, 6}, Case{6, 5.75, 5},
                          Case{7, 5.9, 5}}) {
        clipmap->prevMinLevel = k.previous;
        clipmap->update(view(altitudeForLevel(k.t)));
        EXPECT_EQ(clipmap->levels.front().level, k.finest) << k.previous << " at t = " << k.t;
    }
}

TEST_F(ClipmapTest, FinestLevelChangesAreLogged) {
    testing_support::LogCapture log;
    clipmap->update(view(10'000));
    clipmap->update(view(10'000));
    clipmap->update(view(altitudeForLevel(7.5)));
    EXPECT_EQ(log.systemContaining("clipmap finest level"),
              (std::vector<std::string>{"Nimbrel: clipmap finest level -1 -> 6 (agl 10000 m, cell 128.0 m)",
                                        "Nimbrel: clipmap finest level 6 -> 7 (agl 18102 m, cell 256.0 m)"}));
}

TEST_F(ClipmapTest, FineWindowsShrinkWithDistanceAndLeaveRoomForTheFinerOne) {
    // 300 m over the ground, lowest terrain far below so that every level up to 16 counts as fine.
    clipmap->levelEdgePixels = 1;
    clipmap->cellPerAltitude = 0.001;
    auto ctx = view(300, -90);
    ctx.pixelsPerRadian = 1000;
    ctx.minHeight = -200'000;
    clipmap->update(ctx);
    ASSERT_GE(clipmap->levels.size(), 6u);
    ASSERT_EQ(clipmap->levels.front().level, 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(clipmap->levels[std::size_t(k)].halfCells, 128) << k;
    EXPECT_EQ(clipmap->prevHalfCells.at(4), 104);
    EXPECT_EQ(clipmap->prevHalfCells.at(5), 72);
    EXPECT_EQ(clipmap->levels[4].halfCells, 104);
    EXPECT_EQ(clipmap->levels[5].halfCells, 78); // 72 widened so that the 104-cell window fills at most 70 %
    for (std::size_t i = 1; i < clipmap->levels.size(); ++i)
        EXPECT_LE((clipmap->levels[i - 1].halfCells / 2 + 2) / 0.7, clipmap->levels[i].halfCells + 1e-9) << i;

    // Within 15 % the window keeps its previous size.
    clipmap->prevHalfCells[4] = 96;
    clipmap->prevHalfCells[5] = 88;
    clipmap->update(ctx);
    EXPECT_EQ(clipmap->prevHalfCells.at(4), 96);
    EXPECT_EQ(clipmap->prevHalfCells.at(5), 72); // 16 cells off: taken
}

TEST_F(ClipmapTest, ScreenMeshWindowKeepsItsSizeWithinPartOfASnapStep) {
    testing_support::LogCapture log;
    clipmap->screenMeshPixels = 1;
    struct Case {
        double pixelsPerRadian;
        int half;
    };
    for (const Case& k : {Case{64, 64}, Case{83, 64}, Case{45, 64}, Case{84, 96}, Case{10, 32}, Case{5000, 128}}) {
        auto ctx = view(2'000'000);
        ctx.pixelsPerRadian = k.pixelsPerRadian;
        clipmap->update(ctx);
        EXPECT_EQ(clipmap->prevScreenHalf, k.half) << k.pixelsPerRadian;
    }
    EXPECT_EQ(log.systemContaining("screenMesh").size(), 4u);
    EXPECT_EQ(log.systemContaining("screenMesh").front(), "Nimbrel: screenMesh halfCells 64 (64 px/rad, 1.0 px cells)");
    clipmap->screenMeshPixels = 0;
    clipmap->update(view(2'000'000));
    EXPECT_FALSE(clipmap->prevScreenHalf);
}

/// Whether the block of `b` lies wholly inside its hole.
bool insideHole(const Instance& b) {
    return b.blockCellOffset.x >= b.holeMin.x && b.blockCellOffset.x + 32 <= b.holeMax.x &&
           b.blockCellOffset.y >= b.holeMin.y && b.blockCellOffset.y + 32 <= b.holeMax.y;
}

TEST_F(ClipmapTest, FinerWindowsCutHolesThatOnlyWholeBlocksFallInto) {
    bool straddles = false;
    for (const double lon : {10.0, 10.0001, 10.00037, -179.9}) {
        auto ctx = view(3000, -90, 0, lon, 20.0003);
        ctx.viewProj = glm::dmat4(0.0); // no view test: the blocks round the holes stay
        clipmap->update(ctx);
        const auto& levels = clipmap->levels;
        ASSERT_GE(levels.size(), 2u);
        EXPECT_GT(clipmap->stats.culledHole, 0) << lon;
        for (const Instance& b : clipmap->instances) {
            const std::size_t i = std::size_t(int(b.level) - levels.front().level);
            if (i == 0) {
                EXPECT_EQ(b.holeMin, glm::ivec2(Instance::holeNone));
                EXPECT_EQ(b.holeMax, glm::ivec2(Instance::holeNone));
                continue;
            }
            EXPECT_FALSE(insideHole(b)) << lon;
            // The hole covers the ground of the finer level's window.
            const auto& finer = levels[i - 1];
            const auto& level = levels[i];
            EXPECT_EQ(b.holeMax - b.holeMin, glm::ivec2(finer.halfCells));
            const double edge = 128 - finer.halfCells;
            EXPECT_NEAR(level.originLon + level.sDeg * b.holeMin.x, finer.originLon + finer.sDeg * edge, 1e-6 * level.sDeg);
            EXPECT_NEAR(level.originLat + level.sDeg * b.holeMin.y, finer.originLat + finer.sDeg * edge, 1e-6 * level.sDeg);
            straddles = straddles || (b.blockCellOffset.x < b.holeMin.x && b.blockCellOffset.x + 32 > b.holeMin.x);
        }
    }
    EXPECT_TRUE(straddles) << "a hole off the block grid leaves blocks across its edge, drawn with the hole";
}

TEST_F(ClipmapTest, StopsAtTheInstanceLimit) {
    // Nothing culled: no view planes, a horizon beyond the antipode; tiny cells give 38 levels.
    clipmap->finestCellMetres = 1e-6;
    clipmap->cellPerAltitude = 0;
    auto ctx = view(30, -90, 0, 0, 0);
    ctx.viewProj = glm::dmat4(0.0);
    ctx.maxHeight = 1e12;
    clipmap->update(ctx);
    EXPECT_EQ(clipmap->instances.size(), 1536u);
    EXPECT_EQ(clipmap->stats.blocks, 1536);
    EXPECT_EQ(clipmap->stats.culledFrustum + clipmap->stats.culledHorizon, 0);
    // 64 blocks of the finest level, then 48 around each hole: the 1536th falls in the 32nd level.
    EXPECT_EQ(clipmap->levels.size(), 32u);
    EXPECT_EQ(clipmap->stats.levels, 32);
    EXPECT_EQ(clipmap->levels.back().level, 31);
    EXPECT_EQ(clipmap->instances.back().level, std::uint32_t(clipmap->levels.back().level));
}

TEST_F(ClipmapTest, BlocksBeyondThePoleOrHalfACircleAwayAreSkippedUncounted) {
    // The coarsest levels reach past the poles and round the globe from a high camera near the pole.
    auto ctx = view(5'000'000, -90, 0, 170, 85);
    ctx.viewProj = glm::dmat4(0.0);
    ctx.maxHeight = 1e12;
    clipmap->update(ctx);
    int visited = 0;
    for (const Instance& b : clipmap->instances) {
        const auto& level = *std::find_if(clipmap->levels.begin(), clipmap->levels.end(),
                                          [&](const auto& l) { return l.level == int(b.level); });
        const double south = level.originLat + level.sDeg * b.blockCellOffset.y;
        const double west = level.originLon + level.sDeg * b.blockCellOffset.x;
        EXPECT_LT(south, 90);
        EXPECT_GT(south + 32 * level.sDeg, -90);
        EXPECT_LE(west - 170, 180);
        EXPECT_GE(west + 32 * level.sDeg - 170, -180);
        ++visited;
    }
    const auto& stats = clipmap->stats;
    EXPECT_EQ(stats.culledFrustum, 0);
    EXPECT_LT(visited + stats.culledHole + stats.culledHorizon, 64 * stats.levels) << "some blocks were skipped";
}

TEST_F(ClipmapTest, HorizonAndViewCullTheBlocksNoOneSees) {
    // Low over the ground looking north along it: most coarse blocks are beyond the horizon, and
    // those behind the camera outside the view.
    clipmap->update(view(2000, -5, 0));
    const auto stats = clipmap->stats;
    EXPECT_GT(stats.culledHorizon, 0);
    EXPECT_GT(stats.culledFrustum, 0);
    EXPECT_EQ(stats.blocks, int(clipmap->instances.size()));
    for (const Instance& b : clipmap->instances) {
        if (b.level == std::uint32_t(clipmap->levels.front().level)) {
            EXPECT_GE(b.blockCellOffset.y + 32, 128 - 32) << "the finest level keeps no block far behind";
        }
    }
}

TEST_F(ClipmapTest, FirstHeightRangeThatHoldsTheBlockBoundsItsViewTest) {
    // Looking straight up from 5 km: only blocks whose bounds reach above the camera are in view.
    auto ctx = view(5000, 90, 0, 10, 20);
    const auto blocksWith = [&](std::vector<Clipmap::HeightRange> ranges) {
        ctx.heightRanges = std::move(ranges);
        Clipmap fresh(*device);
        fresh.levelEdgePixels = 0;
        fresh.update(ctx);
        return fresh.stats.blocks;
    };
    const Clipmap::HeightRange low{9, 19, 11, 21, 0, 100}, high{9, 19, 11, 21, 0, 50'000};
    const Clipmap::HeightRange highWrapped{9 - 360, 19, 11 - 360, 21, 0, 50'000};
    const Clipmap::HeightRange elsewhere{100, 19, 102, 21, 0, 50'000};
    const int world = blocksWith({});
    EXPECT_GT(blocksWith({high}), world);
    EXPECT_EQ(blocksWith({low, high}), blocksWith({low}));         // the first match wins
    EXPECT_EQ(blocksWith({high, low}), blocksWith({high}));
    EXPECT_EQ(blocksWith({highWrapped}), blocksWith({high}));      // longitudes compared modulo 360
    EXPECT_EQ(blocksWith({elsewhere}), world);
}

TEST_F(ClipmapTest, InstancesPlaceTheirLevelRelativeToTheCamera) {
    auto ctx = view(10'000, -30, 0, 370.25, -45.5);
    clipmap->update(ctx);
    ASSERT_FALSE(clipmap->instances.empty());
    for (const Instance& b : clipmap->instances) {
        const auto& level = clipmap->levels[std::size_t(int(b.level) - clipmap->levels.front().level)];
        EXPECT_FLOAT_EQ(b.levelOriginRad.x, float((level.originLon - 370.25) * std::numbers::pi / 180));
        EXPECT_FLOAT_EQ(b.levelOriginRad.y, float((level.originLat + 45.5) * std::numbers::pi / 180));
        EXPECT_FLOAT_EQ(b.spacingDeg, float(level.sDeg));
        EXPECT_EQ(b.halfCells, std::uint32_t(level.halfCells));
        // The window is centred on the camera within the even-cell snap.
        EXPECT_GE(b.levelOriginRad.x, -(128 + 2) * b.spacingRad * 1.0001);
        EXPECT_LE(b.levelOriginRad.x, -(128 - 0) * b.spacingRad * 0.9999);
    }
}

} // namespace
} // namespace terrain
