// The eye model's cost on the main thread: a whole update (576 scene samples over a site with sky
// bodies, the 144 x 576 glare veil, 144 cells), the veil alone as the eye computes it (a BLAS
// matrix-vector product) and as a plain loop for comparison, and the 36 kernel rows a frame rebuilds
// after a change of the view's size. "allocs" counts the heap allocations per update: the one is the
// frame's own copy of its background grid.

#include "../data/AllocationCounter.hpp"

#include "atmosphere/EyeAdaptation.hpp"
#include "atmosphere/EyeGrids.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

data::Tour::Sky::Body body(double x, double y, double z, double radiusKm) {
    data::Tour::Sky::Body b;
    b.positionM = {x, y, z};
    b.radiusKm = radiusKm;
    b.sunDir = {1, 0, 0};
    return b;
}

void EyeUpdate(benchmark::State& state) {
    data::PlanetManifest moon;
    moon.id = "moon";
    moon.radius = 1737400;
    auto sky = std::make_shared<data::Tour::Sky>();
    sky->epoch = "2026-12-14T23:00:00.000Z";
    sky->sunDistanceAU = 1;
    sky->bodies = std::vector{body(3.8e8, 1e7, 2e7, 6371), body(-4e8, 2e8, 1e8, 1737), body(7e8, -1e8, 0, 69911)};
    render::FrameInput in;
    in.sky = sky;
    in.camera.altitude = 2000;
    in.camera.pitchDeg = -5;
    in.sunDirection = {0.6, 0.8, 0};
    atmosphere::EyeAdaptation eye{atmosphere::EyeSettings{}};
    eye.update(in, moon, 2000, 16.0 / 9.0, 0, std::nullopt);
    const std::size_t before = allocations::count();
    for (auto _ : state) {
        atmosphere::EyeFrame frame = eye.update(in, moon, 2000, 16.0 / 9.0, 0, std::nullopt);
        benchmark::DoNotOptimize(frame.adaptation);
    }
    state.counters["allocs"] =
        benchmark::Counter(double(allocations::count() - before) / double(state.iterations()));
}
BENCHMARK(EyeUpdate);

struct Veil {
    atmosphere::EyeGrids grids;
    std::vector<double> lum = std::vector<double>(atmosphere::EyeGrids::nSamples);
    std::vector<double> out = std::vector<double>(atmosphere::EyeGrids::nCells);
    Veil() {
        grids.fit(atmosphere::viewTanH(50), 16.0 / 9.0);
        for (std::size_t i = 0; i < lum.size(); ++i) lum[i] = double(i % 37) * 10;
    }
};

void EyeVeil(benchmark::State& state) {
    Veil v;
    for (auto _ : state) {
        v.grids.veil(v.lum, v.out);
        benchmark::DoNotOptimize(v.out.data());
    }
}
BENCHMARK(EyeVeil);

// The same product as a plain loop with four running sums.
void EyeVeilPlainLoop(benchmark::State& state) {
    Veil v;
    constexpr int cells = atmosphere::EyeGrids::nCells, samples = atmosphere::EyeGrids::nSamples;
    for (auto _ : state) {
        for (int c = 0; c < cells; ++c) {
            const double* row = &v.grids.kernel[std::size_t(c) * samples];
            double sum[4] = {0, 0, 0, 0};
            for (int s = 0; s < samples; s += 4)
                for (int k = 0; k < 4; ++k) sum[k] += row[s + k] * v.lum[std::size_t(s + k)];
            v.out[std::size_t(c)] = (sum[0] + sum[1]) + (sum[2] + sum[3]);
        }
        benchmark::DoNotOptimize(v.out.data());
    }
}
BENCHMARK(EyeVeilPlainLoop);

void EyeKernelRows(benchmark::State& state) {
    Veil v;
    for (auto _ : state) {
        v.grids.buildKernelRows(0, atmosphere::EyeGrids::rowsPerFrame);
        benchmark::DoNotOptimize(v.grids.kernel.data());
    }
}
BENCHMARK(EyeKernelRows);

} // namespace

BENCHMARK_MAIN();
