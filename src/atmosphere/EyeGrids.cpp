#include "atmosphere/EyeGrids.hpp"

#include "platform/foundation/Angles.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace atmosphere {

namespace {

using platform::degreesPerRadian;

// The unit direction through the centre of a cell of a rows x columns grid over the image plane at
// distance 1.
void gridDirection(double tanH, double aspect, int row, int column, int rows, int columns, double out[3]) {
    const double y = tanH * (1 - 2 * (row + 0.5) / rows);
    const double x = tanH * aspect * (2 * (column + 0.5) / columns - 1);
    const double w = 1 / std::sqrt(x * x + y * y + 1);
    out[0] = x * w;
    out[1] = y * w;
    out[2] = w;
}

// The arccosine to within 2e-8 radians (a degree-7 polynomial times sqrt(1 - |x|)), with |x| held to
// at most 1: as exact as an angle taken in single precision, and the 20736 angles of every frame that
// rebuilds kernel rows cost about half of what the library's arccosine costs.
inline double arccos(double x) {
    double a = std::fabs(x);
    a = a > 1.0 ? 1.0 : a;
    const double p =
        ((((((-0.0012624911 * a + 0.0066700901) * a - 0.0170881256) * a + 0.0308918810) * a - 0.0501743046) * a +
          0.0889789874) * a - 0.2145988016) * a + 1.5707963050;
    // r for x >= 0, pi - r below.
    const double r = std::sqrt(1 - a) * p;
    return std::numbers::pi / 2 - std::copysign(std::numbers::pi / 2 - r, x);
}

} // namespace

EyeGrids::EyeGrids()
    : sx(nSamples, 0.0), sy(nSamples, 0.0), sz(nSamples, 1.0), dOmega(nSamples, 0.0),
      kernel(std::size_t(nCells) * nSamples, 0.0), cellDirs(std::size_t(nCells) * 3, 0.0),
      sampleDirsT(std::size_t(nSamples) * 3, 0.0) {}

void EyeGrids::setGrid(double tanH, double aspect) {
    kernelTanH = tanH;
    kernelAspect = aspect;
    const double pixelArea = (2 * tanH / sampleRows) * (2 * tanH * aspect / sampleColumns);
    for (int i = 0; i < sampleRows; ++i) {
        for (int j = 0; j < sampleColumns; ++j) {
            const int s = sampleColumns * i + j;
            double d[3];
            gridDirection(tanH, aspect, i, j, sampleRows, sampleColumns, d);
            sx[s] = d[0];
            sy[s] = d[1];
            sz[s] = d[2];
            // The pixel's area on the image plane, foreshortened by the cube of the cosine.
            dOmega[s] = d[2] * d[2] * d[2] * pixelArea;
            sampleDirsT[s] = d[0];
            sampleDirsT[nSamples + s] = d[1];
            sampleDirsT[2 * nSamples + s] = d[2];
        }
    }
    for (int r = 0; r < cellRows; ++r) {
        for (int k = 0; k < cellColumns; ++k) {
            gridDirection(tanH, aspect, r, k, cellRows, cellColumns, &cellDirs[3 * std::size_t(cellColumns * r + k)]);
        }
    }
    kernelNextRow = 0;
}

void EyeGrids::buildKernelRows(int first, int end) {
    first = std::max(first, 0);
    end = std::min(end, nCells);
    const double* tx = sampleDirsT.data();
    const double* ty = tx + nSamples;
    const double* tz = ty + nSamples;
    for (int c = first; c < end; ++c) {
        const double* cell = &cellDirs[3 * std::size_t(c)];
        double* row = &kernel[std::size_t(c) * nSamples];
        for (int s = 0; s < nSamples; ++s) {
            // Rounding can put the cosine just outside [-1, 1]; the arccosine holds it there.
            double angle = arccos(cell[0] * tx[s] + cell[1] * ty[s] + cell[2] * tz[s]) * degreesPerRadian;
            angle = angle < 1.0 ? 1.0 : angle;
            row[s] = dOmega[s] / (angle * angle);
        }
    }
}

void EyeGrids::fit(double tanH, double aspect) {
    if (kernelTanH < 0) {
        setGrid(tanH, aspect);
        buildKernelRows(0, nCells);
        kernelNextRow = nCells;
        return;
    }
    if (std::abs(tanH / kernelTanH - 1) > 0.002 || std::abs(aspect / kernelAspect - 1) > 0.002) {
        setGrid(tanH, aspect);
    }
    if (kernelNextRow < nCells) {
        const int end = std::min(kernelNextRow + rowsPerFrame, nCells);
        buildKernelRows(kernelNextRow, end);
        kernelNextRow = end;
    }
}

void EyeGrids::veil(std::span<const double> lum, std::span<double> out) const {
    // A matrix-vector product; the BLAS routine is faster than a plain loop (see the eye's benchmark).
    cblas_dgemv(CblasRowMajor, CblasNoTrans, nCells, nSamples, 1.0, kernel.data(), nSamples, lum.data(), 1, 0.0,
                out.data(), 1);
}

std::array<double, 3> sampleDirection(double tanH, double aspect, int sample) {
    std::array<double, 3> d{};
    gridDirection(tanH, aspect, sample / EyeGrids::sampleColumns, sample % EyeGrids::sampleColumns,
                  EyeGrids::sampleRows, EyeGrids::sampleColumns, d.data());
    return d;
}

double viewTanH(double fovYDeg) {
    const double fov = std::isfinite(fovYDeg) ? std::clamp(fovYDeg, 1.0, 170.0) : 50.0;
    return std::tan(fov * std::numbers::pi / 360);
}

double viewAspect(double aspect) { return std::isfinite(aspect) && aspect > 0.1 ? aspect : 16.0 / 9.0; }

} // namespace atmosphere
