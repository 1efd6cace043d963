// The main thread's cost of the models' frame (it should stay under 0.1 ms for 64 placements, without
// allocating): the records, the culling and levels, the flatten discs, the casters and the sun's light
// frame of a site full of landers around the camera.

#include "data/astronomy/CameraMath.hpp"
#include "terrain/ModelFrame.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>

namespace {
// Counts calls of the replaced operator new in the whole program, the benchmark library's
// included, so only the difference between two readings is of use.
std::atomic<long> allocations{0};
}

// malloc(0) may return null, so an empty request asks for one byte and null is left to mean out of
// memory. Over-aligned allocations go through another overload and are not counted.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Both forms must call free, since the memory comes from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

void modelFrame(benchmark::State& state) {
    constexpr double degree = std::numbers::pi / 180;
    auto mesh = std::make_shared<data::ModelMesh>();
    mesh->boundsMin = {-2, -2, 0};
    mesh->boundsMax = {2, 2, 3.5f};
    mesh->radius = 3;
    mesh->lods = {{64, 100, 3264, 300}, {64, 24, 832, 36}};
    terrain::ModelFrame::Meshes meshes{{"lander", mesh}};
    std::vector<data::Tour::Spacecraft> placements(64);
    for (int k = 0; k < 64; ++k) {
        auto& p = placements[std::size_t(k)];
        p.model = "lander";
        // The rows stand 20 to 160 m north of the camera. The longitude step is 20 m at the
        // equator and about 18.8 m here, at latitude 20.
        p.lon = 10 + (k % 8 - 4) * 20 / (1737400 * degree);
        p.lat = 20 + (k / 8 + 1) * 20 / (1737400 * degree);
        p.heading = 7.0 * k;
        p.state = k % 3 == 0 ? "mission" : "";
    }
    data::PlanetManifest manifest;
    manifest.name = "Moon";
    manifest.radius = 1737400;
    render::FrameInput input;
    input.camera.lonDeg = 10;
    input.camera.latDeg = 20;
    input.camera.altitude = 30;
    input.camera.pitchDeg = -10;
    const auto enu = data::CameraMath::enuBasis(10, 20);
    input.sunDirection = glm::normalize(enu.east + enu.up);
    std::vector<terrain::Clipmap::LevelInfo> levels;
    for (int l = 0; l < 10; ++l)
        levels.push_back({l, 10 - 128 * 1e-5 * (1 << l), 20 - 128 * 1e-5 * (1 << l), 1e-5 * (1 << l), 32});
    terrain::ModelFrame::Input in;
    in.placements = &placements;
    in.meshes = &meshes;
    in.frame = &input;
    in.manifest = &manifest;
    in.viewProj = data::CameraMath::projection(50, 16.0 / 9, 0.5) * data::CameraMath::viewMatrix(input.camera);
    in.drawableHeight = 1080;
    in.levels = &levels;
    in.finestCellMetres = 2;
    in.shadowPossible = true;
    std::array<gpu::NBModelInstance, terrain::ModelFrame::maxInstances> records{};
    terrain::ModelFrame frame;
    long allocationsBefore = 0;
    bool first = true;
    for (auto _ : state) {
        // Read inside the loop to leave out the setup above; whatever the first prepare allocates
        // still counts.
        if (first) allocationsBefore = allocations.load(), first = false;
        benchmark::DoNotOptimize(frame.prepare(in, records.data()));
    }
    // Averaged over the iterations: 10 allocations in the first of 1000 frames show as 0.01.
    state.counters["allocations"] =
        benchmark::Counter(double(allocations.load() - allocationsBefore), benchmark::Counter::kAvgIterations);
    state.counters["draws"] = double(frame.draws.size());
    state.counters["casters"] = double(frame.casters.size());
}
BENCHMARK(modelFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
