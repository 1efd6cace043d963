// The main thread's cost of a mesh body's frame decisions (it should stay well under 0.3 ms, without
// allocating): the level choice, the level state with its budget, the culling of the chosen level's
// clusters and the packing of the jets, for a nucleus of three levels seen from near and from far.

#include "NbmbWriter.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "terrain/MeshBodyFrame.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>

namespace {
// Counts the calls of the operator below from the whole program, the benchmark library included.
// It is constant-initialised, so allocations made by other static initialisers already find it
// ready.
std::atomic<long> allocations{0};
}

// Replaces the global operator for the whole program. The default array form calls it too, so
// vectors and arrays are counted alike.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure here, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Memory from the operator above comes from malloc and must go back through free. The sized form
// below is replaced for the same reason.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace terrain;

/// A lumpy nucleus of about 150 m at `rings` latitude bands, as its level file gives it.
MeshLevel level(int rings) {
    // The radius varies with the direction d: at the pole (0, 0, 1) the sine is 0 and it is 150 +
    // 10 = 160 m. Writing and parsing a file gives the clusters the shape the real loader
    // produces.
    const std::string file = nbmb::write(nbmb::sphere(rings, 2 * rings, [](const nbmb::Vec3& d) {
        return 150.0f + 20.0f * std::sin(5 * d[0]) * std::cos(7 * d[1]) + 10.0f * d[2] * d[2];
    }));
    MeshFileLayout layout;
    parseMeshFile(std::as_bytes(std::span(file.data(), file.size())), layout);
    MeshLevel l;
    l.clusters = layout.clusters;
    l.triangles = layout.triangles;
    l.edgeMetres = meshEdgeMetres(layout.triangles);
    return l;
}

void frameDecisions(benchmark::State& state, double altitude) {
    // Finest first: index 0 is the most detailed level, as the level choice and the budget expect.
    const std::vector<MeshLevel> lods = {level(128), level(64), level(32)};
    std::vector<MeshConfig::Jet> jets(2);
    jets[0].source = {30, 20, 150};
    jets[0].normal = {0.2, 0.1, 0.97};
    jets[0].axis = {0.3, 0.1, 0.95};
    jets[1].source = {150, 40, 20};
    jets[1].normal = {0.95, 0.25, 0.1};
    jets[1].axis = {0.9, 0.4, 0.15};
    data::CameraPose camera;
    camera.altitude = altitude;
    camera.pitchDeg = -80;
    camera.fovYDeg = 50;
    // Applied from right to left: body to local axes, then to the view, then to clip space.
    const glm::dmat4 viewProj = data::CameraMath::projection(50, 1280.0 / 720, 1) *
                                data::CameraMath::viewMatrix(camera) * MeshBodyFrame::bodyToENU(camera);
    // Half the height over the tangent of half the field of view: 360 / tan(25 degrees) is about
    // 772 pixels.
    const double pixelsPerRadian = 720 / (2 * std::tan(25 * std::numbers::pi / 180));
    MeshBodyFrame::LevelState levels;
    std::vector<const MeshCluster*> visible;
    // Room for every cluster of the finest level is taken before the loop, and clear() keeps it,
    // so filling the list does not allocate while the time is measured.
    visible.reserve(lods.front().clusters.size());
    gpu::NBMeshUniforms record{};
    double now = 0;
    std::int64_t triangles = 0;
    long allocationsBefore = 0;
    bool first = true;
    for (auto _ : state) {
        // The baseline is taken inside the first pass, which leaves the setup above out of the
        // count.
        if (first) allocationsBefore = allocations.load(), first = false;
        const glm::dvec3 eye = MeshBodyFrame::cameraPosition(camera, 150);
        const int chosen = MeshBodyFrame::chooseLOD(lods, eye, 1.5, pixelsPerRadian, levels.currentLOD, std::nullopt);
        // Each pass moves the clock by a 60th of a second, so a fade of 0.8 s would last 48
        // passes.
        const auto choice = MeshBodyFrame::advanceLevel(levels, chosen, 3, true, now += 1.0 / 60, 0.8, true);
        visible.clear();
        const auto planes = MeshBodyFrame::frustumPlanes(viewProj);
        triangles = MeshBodyFrame::cull(lods[std::size_t(choice.level)], eye, planes, visible);
        // Closes the circle between frames: the triangles culled now set the state that
        // advanceLevel reads in the next pass.
        MeshBodyFrame::updateBudget(levels, choice.level, triangles, lods, 1e6);
        benchmark::DoNotOptimize(MeshBodyFrame::packJets(jets, {0.6, 0.8, 0}, record));
        benchmark::DoNotOptimize(triangles);
    }
    // Divided by the number of passes: 500 allocations in 1000 passes would show as 0.5, and none
    // as 0.
    state.counters["allocations"] =
        benchmark::Counter(double(allocations.load() - allocationsBefore), benchmark::Counter::kAvgIterations);
    // These two show the last pass only, not an average.
    state.counters["triangles"] = double(triangles);
    state.counters["clusters"] = double(visible.size());
}
BENCHMARK_CAPTURE(frameDecisions, near, 100.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frameDecisions, far, 3000.0)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
