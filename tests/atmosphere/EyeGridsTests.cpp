/*
 * Tests the eye model's view grids and the glare kernel built on them, reading and writing the
 * grid arrays directly. Some tests place directions and solid angles by hand and build a single
 * kernel row, so that entries can be compared with a formula; others let fit lay out a whole view.
 * A first fit builds the complete kernel, while later calls keep the grids or rebuild them in
 * batches tracked by kernelNextRow, so the order and number of calls matter.
 */
#include "atmosphere/EyeGrids.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using atmosphere::EyeGrids;

namespace {

constexpr double degree = std::numbers::pi / 180;

// The grids of a 50 degree view at 16:9, kernel complete.
EyeGrids fittedGrids() {
    EyeGrids g;
    g.fit(atmosphere::viewTanH(50), 16.0 / 9.0);
    return g;
}

void setCellDir(EyeGrids& g, int cell, double x, double y, double z) {
    g.cellDirs[3 * std::size_t(cell)] = x;
    g.cellDirs[3 * std::size_t(cell) + 1] = y;
    g.cellDirs[3 * std::size_t(cell) + 2] = z;
}

// Sample directions are stored by component, unlike the interleaved cell directions: sample 2 has
// its x at 2, y at 578 and z at 1154.
void setSampleDir(EyeGrids& g, int sample, double x, double y, double z) {
    g.sampleDirsT[std::size_t(sample)] = x;
    g.sampleDirsT[std::size_t(EyeGrids::nSamples + sample)] = y;
    g.sampleDirsT[std::size_t(2 * EyeGrids::nSamples + sample)] = z;
}

double kernelAt(const EyeGrids& g, int cell, int sample) {
    return g.kernel[std::size_t(cell) * EyeGrids::nSamples + std::size_t(sample)];
}

} // namespace

// A cell looking straight ahead and samples at chosen angles from it: the kernel entry is the
// sample's solid angle over the squared angle in degrees, angles under one degree counting as one.
TEST(EyeGridsTests, KernelEntryFollowsTheGlareLawWithAOneDegreeFloor) {
    struct Case {
        double angleDeg;
        double expectedFraction;
    };
    const std::vector<Case> cases = {
        {0, 1}, {0.5, 1}, {0.99, 1}, {1, 1}, {2, 1.0 / 4}, {10, 1.0 / 100}, {90, 1.0 / 8100}, {180, 1.0 / 32400},
    };
    EyeGrids g;
    setCellDir(g, 0, 0, 0, 1);
    for (std::size_t s = 0; s < cases.size(); ++s) {
        const double a = cases[s].angleDeg * degree;
        setSampleDir(g, int(s), std::sin(a), 0, std::cos(a));
        // Each sample gets its own solid angle, so an entry using a neighbour's would fail: the 10
        // degree sample has 6e-3 and expects 6e-5.
        g.dOmega[s] = 1e-3 * double(s + 1);
    }
    g.buildKernelRows(0, 1);
    for (std::size_t s = 0; s < cases.size(); ++s) {
        // The angle is taken in single precision.
        const double expected = g.dOmega[s] * cases[s].expectedFraction;
        EXPECT_NEAR(kernelAt(g, 0, int(s)), expected, expected * 2e-4) << cases[s].angleDeg << " degrees";
    }
}

TEST(EyeGridsTests, CosinesJustOutsideTheUnitRangeGiveFiniteEntries) {
    EyeGrids g;
    // Directions a hair longer than unit length, as rounding leaves them.
    setCellDir(g, 0, 0, 0, 1 + 1e-12);
    // The dot products come to about 1 + 2e-12 and its negative, where an unclamped arc cosine
    // would be NaN.
    setSampleDir(g, 0, 0, 0, 1 + 1e-12);
    setSampleDir(g, 1, 0, 0, -(1 + 1e-12));
    g.dOmega[0] = g.dOmega[1] = 1e-3;
    g.buildKernelRows(0, 1);
    EXPECT_DOUBLE_EQ(kernelAt(g, 0, 0), 1e-3);
    EXPECT_NEAR(kernelAt(g, 0, 1), 1e-3 / (180.0 * 180.0), 1e-12);
}

TEST(EyeGridsTests, BuildKernelRowsRebuildsOnlyTheRowsAsked) {
    EyeGrids g;
    g.setGrid(atmosphere::viewTanH(50), 16.0 / 9.0);
    // Built entries are positive, so -1 marks the rows left untouched.
    std::fill(g.kernel.begin(), g.kernel.end(), -1.0);
    // The end row is exclusive: 5 to 5 builds nothing, and 108 to 144 builds the last 36 rows.
    g.buildKernelRows(5, 5);
    g.buildKernelRows(108, 144);
    for (int c = 0; c < EyeGrids::nCells; ++c) {
        EXPECT_EQ(kernelAt(g, c, 0) > 0, c >= 108) << "cell " << c;
    }
}

TEST(EyeGridsTests, GridCoversTheViewFromTheTopLeft) {
    const double tanH = atmosphere::viewTanH(50);
    const double aspect = 16.0 / 9.0;
    const EyeGrids g = fittedGrids();
    double total = 0;
    for (double w : g.dOmega) {
        total += w;
    }
    // The exact solid angle of a rectangular view with half extents aspect * tanH and tanH at
    // distance 1; the sum over samples only approximates it.
    const double view = 4 * std::atan(aspect * tanH * tanH / std::sqrt((aspect * aspect + 1) * tanH * tanH + 1));
    EXPECT_NEAR(total, view, view * 0.01);
    EXPECT_LT(g.sx[0], 0);
    EXPECT_GT(g.sy[0], 0);
    EXPECT_GT(g.sx[EyeGrids::nSamples - 1], 0);
    EXPECT_LT(g.sy[EyeGrids::nSamples - 1], 0);
    // On the image plane the first cell's centre lies between its samples; the transposed copy matches.
    const double cellX = g.cellDirs[0] / g.cellDirs[2];
    EXPECT_GT(cellX, g.sx[0] / g.sz[0]);
    EXPECT_LT(cellX, g.sx[1] / g.sz[1]);
    EXPECT_EQ(g.sampleDirsT[EyeGrids::nSamples + 33], g.sy[33]);
}

// A change of the field of view by 0.1 % keeps the grids; one of 0.3 % rebuilds the directions at
// once and the kernel 36 rows per frame over four frames, the other rows keeping their old values.
TEST(EyeGridsTests, SmallFieldOfViewChangesKeepTheGridsAndLargerOnesRebuildOverFourFrames) {
    EyeGrids g = fittedGrids();
    const std::vector<double> oldSx = g.sx;
    const std::vector<double> oldKernel = g.kernel;

    g.fit(atmosphere::viewTanH(50 * 1.001), 16.0 / 9.0);
    EXPECT_EQ(g.sx, oldSx);
    EXPECT_EQ(g.kernel, oldKernel);
    EXPECT_EQ(g.kernelNextRow, EyeGrids::nCells);

    const double wider = atmosphere::viewTanH(50 * 1.003);
    // Repeating the same size must continue the rebuild: if each call restarted it, kernelNextRow
    // would stay at 36.
    for (int frame = 1; frame <= 4; ++frame) {
        g.fit(wider, 16.0 / 9.0);
        EXPECT_NE(g.sx, oldSx);
        EXPECT_EQ(g.kernelNextRow, 36 * frame);
        EXPECT_NE(kernelAt(g, 36 * frame - 1, 0), oldKernel[std::size_t(36 * frame - 1) * EyeGrids::nSamples]);
        // After the fourth frame the next row would be 144, past the end of the kernel.
        if (frame < 4) {
            EXPECT_EQ(kernelAt(g, 36 * frame, 0), oldKernel[std::size_t(36 * frame) * EyeGrids::nSamples]);
        }
    }
    EyeGrids fresh;
    fresh.fit(wider, 16.0 / 9.0);
    EXPECT_EQ(g.kernel, fresh.kernel);
}

TEST(EyeGridsTests, AnAspectChangeAbove0Point2PercentRebuildsTheGrids) {
    EyeGrids g = fittedGrids();
    const std::vector<double> oldSx = g.sx;
    g.fit(atmosphere::viewTanH(50), 16.0 / 9.0 * 1.001);
    EXPECT_EQ(g.sx, oldSx);
    // This is 0.3 % from the aspect the grids were built for, but just under 0.2 % from the
    // previous call, so small steps must not move the reference.
    g.fit(atmosphere::viewTanH(50), 16.0 / 9.0 * 1.003);
    EXPECT_NE(g.sx, oldSx);
    EXPECT_EQ(g.kernelNextRow, 36);
}

TEST(EyeGridsTests, VeilIsTheKernelTimesTheSampleLuminances) {
    const EyeGrids g = fittedGrids();
    std::vector<double> lum(EyeGrids::nSamples, 0.0);
    // Starting from -1 shows that veil overwrites its output instead of adding to it.
    std::vector<double> veil(EyeGrids::nCells, -1.0);
    g.veil(lum, veil);
    EXPECT_EQ(veil, std::vector<double>(EyeGrids::nCells, 0.0));
    // With one lit sample, each cell's sum reduces to a single product.
    lum[300] = 2000;
    g.veil(lum, veil);
    for (int c = 0; c < EyeGrids::nCells; c += 13) {
        EXPECT_DOUBLE_EQ(veil[std::size_t(c)], 2000 * kernelAt(g, c, 300));
    }
}

TEST(EyeGridsTests, ViewSizeReplacesUnusableValues) {
    struct Case {
        double fov;
        double expectedFov;
    };
    // Finite angles are clamped to 1 to 170 degrees, but an infinite one becomes 50, not 170.
    for (const Case& c : std::vector<Case>{{50, 50}, {0.5, 1}, {200, 170}, {NAN, 50}, {INFINITY, 50}}) {
        EXPECT_DOUBLE_EQ(atmosphere::viewTanH(c.fov), std::tan(c.expectedFov * degree / 2)) << c.fov;
    }
    struct AspectCase {
        double aspect;
        double expected;
    };
    // An aspect of 0.1 is replaced by 16:9, not raised to a lower limit.
    for (const AspectCase& c : std::vector<AspectCase>{{2, 2}, {0.1, 16.0 / 9}, {-1, 16.0 / 9}, {NAN, 16.0 / 9}}) {
        EXPECT_DOUBLE_EQ(atmosphere::viewAspect(c.aspect), c.expected) << c.aspect;
    }
}
