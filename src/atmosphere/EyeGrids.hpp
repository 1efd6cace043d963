#pragma once

#include <array>
#include <span>
#include <vector>

namespace atmosphere {

/// The directions the eye model looks along and the glare kernel that spreads their light over the
/// background cells. 576 samples in 18 rows of 32 and 144 cells in 9 rows of 16, both row by row from
/// the top-left of the view; cell (r, k) covers samples of rows 2r, 2r + 1 and columns 2k, 2k + 1.
/// Directions are in camera space: x right, y up, z forward. Every array is allocated once, at
/// construction, and overwritten in place. Main thread.
struct EyeGrids {
    static constexpr int sampleRows = 18;
    static constexpr int sampleColumns = 32;
    static constexpr int cellRows = 9;
    static constexpr int cellColumns = 16;
    static constexpr int nSamples = sampleRows * sampleColumns;
    static constexpr int nCells = cellRows * cellColumns;
    /// Kernel rows rebuilt per frame after a change of the view's size.
    static constexpr int rowsPerFrame = 36;

    EyeGrids();

    /// Unit sample directions.
    std::vector<double> sx, sy, sz;
    /// Solid angle of each sample, steradians.
    std::vector<double> dOmega;
    /// Glare kernel, a row of 576 per cell: the sample's solid angle over the square of its angle from
    /// the cell centre in degrees, angles under one degree counting as one.
    std::vector<double> kernel;
    /// Unit cell-centre directions, x, y, z per cell.
    std::vector<double> cellDirs;
    /// The sample directions transposed: all x, then all y, then all z.
    std::vector<double> sampleDirsT;
    /// Tangent of the half vertical field of view the grids were built for; negative: never built.
    double kernelTanH = -1;
    /// Width / height the grids were built for.
    double kernelAspect = -1;
    /// First kernel row still to be rebuilt; `nCells` when the kernel is complete.
    int kernelNextRow = nCells;

    /// Rebuilds the sample and cell directions for a view of half vertical field of view atan(tanH)
    /// and width / height `aspect`, and marks the whole kernel stale.
    void setGrid(double tanH, double aspect);
    /// Rebuilds kernel rows first ..< end from the current directions; nothing when end <= first.
    void buildKernelRows(int first, int end);
    /// Keeps the grids fitted to the view: the first call builds everything; afterwards a change of
    /// the field of view or the aspect by more than 0.2 % rebuilds the directions at once and the
    /// kernel `rowsPerFrame` rows per call, so the rest of the kernel keeps its old rows meanwhile.
    void fit(double tanH, double aspect);
    /// The glare veil of every cell: the kernel times the 576 sample luminances.
    void veil(std::span<const double> lum, std::span<double> out) const;
};

/// The unit camera-space direction of sample `sample` (row by row, 32 to a row) of a view of half
/// vertical field of view atan(tanH) and width / height `aspect`.
std::array<double, 3> sampleDirection(double tanH, double aspect, int sample);

/// The tangent of the half vertical field of view for a field of view in degrees, clamped to
/// [1, 170] degrees, 50 when it is not finite.
double viewTanH(double fovYDeg);
/// The aspect (width / height) the eye model uses: 16/9 unless the given one is finite and above 0.1.
double viewAspect(double aspect);

} // namespace atmosphere
