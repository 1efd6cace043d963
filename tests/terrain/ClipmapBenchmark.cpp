// The main thread's cost of the clipmap update per terrain frame (it should stay well under 0.3 ms):
// a camera gliding over a Mars-sized world in a 1280 x 720 view, with the full windows of the default
// tunables and with the screen-mesh windows.

#include "terrain/Clipmap.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "platform/gpu/Device.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

namespace {

terrain::Clipmap::FrameContext flight(double altitude, double pitchDeg) {
    terrain::Clipmap::FrameContext ctx;
    ctx.camera.lonDeg = 137.4;
    ctx.camera.latDeg = -4.6;
    ctx.camera.altitude = altitude;
    ctx.camera.headingDeg = 35;
    ctx.camera.pitchDeg = pitchDeg;
    ctx.camera.fovYDeg = 50;
    ctx.radius = 3'389'500;
    ctx.flattening = 0.00589;
    ctx.minHeight = -8200;
    ctx.maxHeight = 21'200;
    ctx.groundHeight = -4000;
    ctx.pixelsPerRadian = 720 / (2 * std::tan(25 * std::numbers::pi / 180));
    ctx.heightRanges = {{136, -6, 139, -3, -5000, 1000}, {130, -10, 145, 0, -6000, 6000}};
    ctx.viewProj = data::CameraMath::projection(50, 1280.0 / 720, 1) * data::CameraMath::viewMatrix(ctx.camera);
    return ctx;
}

void update(benchmark::State& state, double altitude, double pitchDeg, double screenMeshPixels) {
    const auto device = gpu::Device::createSystemDefault();
    if (!device) {
        state.SkipWithError("no GPU device");
        return;
    }
    terrain::Clipmap clipmap(*device);
    clipmap.screenMeshPixels = screenMeshPixels;
    auto ctx = flight(altitude, pitchDeg);
    const double start = ctx.camera.lonDeg;
    int frame = 0;
    for (auto _ : state) {
        // A few metres a frame, so that the windows move as in flight.
        ctx.camera.lonDeg = start + 1e-5 * (frame++ % 1000);
        clipmap.update(ctx);
        benchmark::DoNotOptimize(clipmap.instances.data());
    }
    state.counters["blocks"] = clipmap.stats.blocks;
    state.counters["levels"] = clipmap.stats.levels;
}

void BM_ClipmapLowFlight(benchmark::State& state) { update(state, 1000, -10, 0); }
void BM_ClipmapHighView(benchmark::State& state) { update(state, 60'000, -25, 0); }
void BM_ClipmapScreenMesh(benchmark::State& state) { update(state, 1000, -10, 8); }

} // namespace

BENCHMARK(BM_ClipmapLowFlight)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClipmapHighView)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClipmapScreenMesh)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
