// The main thread's cost of one frame of the sample terrain world through `draw`: the frame input,
// the record, the sub-renderers' preparations, the encoding, the commit and the present. The GPU's
// work and the waits for a frame slot are not in the measure (CPU time of the main thread); the
// renderer's own encode clock and the allocations per frame are reported beside it.
// terrainFrameGPU: the GPU time of a 1280 x 720 frame of each terrain site kind at full quality, from
// the frame's timer queries, one frame at a time, once the terrain pipelines and the ground vertices'
// kernels are built; meshFrameGPU the same for the comet's nucleus. On llvmpipe the CPU column is the main thread's share: the vertex stage and the
// triangle setup run there, the ground vertices' kernel and the fragments on llvmpipe's threads.
// Both also report each pass's GPU time per frame ("<pass>_ms", from the timestamps around the pass's
// debug group, averaged over the renderer's statistics window); on llvmpipe that is the rasteriser's
// wall time of the pass.
// lowEndFrame: one frame of the low-end class at 640 x 360, the size a CPU rasteriser draws a 1280 x 720
// window at, for each world kind, with the frame's wall time (the GPU's work waited for) as the
// iteration time and the process's CPU milliseconds per frame ("cpu_ms", every thread of the process:
// on llvmpipe the rasteriser's threads too), which a busy machine stretches less than the wall time,
// split by thread kind: "drawing_ms" the drawing thread (on llvmpipe the vertex shading and the
// triangles' setup and binning, the one part that does not spread over more cores), "fragments_ms"
// the rasteriser's fragment threads, "others_ms" the rest (its kernel threads, the program's own);
// terrain_air_cpuPaths0 draws the terrain frame with air without the path table's entries.

#include "data/DataRoot.hpp"
#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/MoonOrbits.hpp"
#include "data/astronomy/SpaceScene.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/SafePath.hpp"
#include "data/decoders/Tour.hpp"
#include "data/resources/PlanetResources.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/view/View.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/frame/FrameInput.hpp"
#include "render/frame/TestFrameSource.hpp"
#include "renderer/Renderer.hpp"
#include "support/Eventually.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <sstream>

// Every allocation of the process is counted (the GPU completion thread's too, a few per frame).
namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// GCC takes the replacement's own free for a mismatch with the operator new it replaces.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

/// Each pass's GPU milliseconds per frame as counters "<pass>_ms".
void reportPassTimes(benchmark::State& state, const renderer::Renderer& renderer) {
    for (const gpu::GroupTime& pass : renderer.passTimes())
        state.counters[pass.group + "_ms"] = pass.seconds * 1000.0;
}

/// Draws `frames` frames, then more until `warm` holds: the pipelines and kernels a frame measured must
/// not compile build in the background, for as many frames as the machine's load makes it (only the hang
/// bound limits them).
template <class Frame, class Warm>
void warmUp(int frames, const Frame& oneFrame, const Warm& warm) {
    for (int i = 0; i < frames; ++i) oneFrame();
    testing_support::eventually([&] {
        if (warm()) return true;
        oneFrame();
        return false;
    });
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A renderer drawing the first site of a sample world into a headless view.
struct SiteFrames {
    std::shared_ptr<platform::View> view;
    std::shared_ptr<renderer::Renderer> renderer;

    /// Skips the benchmark and gives nothing without a GPU or a renderer.
    static std::optional<SiteFrames> make(benchmark::State& state, platform::Size size, const std::string& world,
                                          double siteTime, const std::string& siteId = {}) {
        const auto device = render::DeviceClass::device();
        if (!device) {
            state.SkipWithError("no GPU");
            return std::nullopt;
        }
        SiteFrames frames{platform::View::makeHeadless(size), nullptr};
        frames.renderer = renderer::Renderer::make(*frames.view, device->makeLibrary(NIMBREL_BENCH_SHADERS));
        if (!frames.renderer) {
            state.SkipWithError("no renderer");
            return std::nullopt;
        }
        frames.view->setDelegate(frames.renderer);
        const auto root = std::filesystem::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData";
        const auto folder = *data::DataRoot::worldFolder(root, world);
        auto manifest = platform::json::decode<data::PlanetManifest>(readText(folder / "planet.json"));
        const auto tour = platform::json::decode<data::Tour>(readText(*data::safeJoin(folder, manifest.tour)));
        const bool mesh = manifest.isMeshBody();
        const auto planet = data::PlanetResources::make(std::move(manifest), folder, device);
        // A mesh body's assets are built by its world's preparation.
        if (mesh) frames.renderer->preloadWorld(*planet);
        frames.renderer->setPlanet(planet);
        auto chosen = tour.sites.front();
        for (const auto& s : tour.sites)
            if (s.id == siteId) chosen = s;
        planet->activate(chosen.layers.value_or(std::vector<data::PlanetManifest::Layer>{}));
        frames.renderer->setFrameSource(
            render::TestFrameSource::closure(std::make_shared<render::TestFrameSource>(chosen, siteTime)));
        return frames;
    }

    /// Waits until every frame in flight has completed.
    void drain() const {
        for (int i = 0; i < 3; ++i) renderer->framesInFlight().wait();
        for (int i = 0; i < 3; ++i) renderer->framesInFlight().signal();
    }
};

void terrainFrame(benchmark::State& state) {
    const auto frames = SiteFrames::make(state, {320, 180}, "moon", 0);
    if (!frames) return;
    const auto& renderer = frames->renderer;
    for (int i = 0; i < 30; ++i) frames->view->draw(); // pipelines and caches warm
    renderer->takeCPUEncodeAverage(); // the warm-up frames left out
    const long allocationsBefore = allocations.load();
    for (auto _ : state) frames->view->draw();
    state.counters["allocations"] =
        benchmark::Counter(double(allocations.load() - allocationsBefore), benchmark::Counter::kAvgIterations);
    frames->drain();
    if (const double encode = renderer->takeCPUEncodeAverage(); encode > 0) state.counters["encode_ms"] = encode * 1000.0;
}
BENCHMARK(terrainFrame)->Unit(benchmark::kMicrosecond);

void terrainFrameGPU(benchmark::State& state, const std::string& world) {
    const auto frames = SiteFrames::make(state, {1280, 720}, world, 4.0);
    if (!frames) return;
    const auto& renderer = frames->renderer;
    renderer->applyQualityLevel({});
    const auto oneFrame = [&] {
        frames->view->draw();
        frames->drain();
        return renderer->lastGPUTime();
    };
    // Pipelines, kernels, textures and the ground probe settled.
    warmUp(10, oneFrame, [&] { return renderer->terrainPipelinesWarm(); });
    renderer->resetPassTimes();
    for (auto _ : state) state.SetIterationTime(oneFrame());
    state.counters["blocks"] = renderer->frameStatistics().blocks;
    reportPassTimes(state, *renderer);
}
BENCHMARK_CAPTURE(terrainFrameGPU, moon, std::string("moon"))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(terrainFrameGPU, earth, std::string("earth"))->UseManualTime()->Unit(benchmark::kMillisecond);
// The haze over the ground and in the sky; a plume over Io (splatted: Io has a curtain).
BENCHMARK_CAPTURE(terrainFrameGPU, titan, std::string("titan"))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(terrainFrameGPU, io, std::string("io"))->UseManualTime()->Unit(benchmark::kMillisecond);

/// The GPU time of a 1280 x 720 frame of a named site at the quality of the low-end class's first step
/// (detail tier 0, two ground levels, coarseness 2), the level a CPU rasteriser plays at.
void lowEndSiteFrameGPU(benchmark::State& state, const std::string& world, const std::string& siteId) {
    const auto frames = SiteFrames::make(state, {1280, 720}, world, 4.0, siteId);
    if (!frames) return;
    const auto& renderer = frames->renderer;
    render::QualityLevel level;
    level.detailTier = 0;
    level.groundLevels = 2;
    level.coarseness = 2;
    renderer->applyQualityLevel(level);
    const auto oneFrame = [&] {
        frames->view->draw();
        frames->drain();
        return renderer->lastGPUTime();
    };
    warmUp(30, oneFrame, [&] { return renderer->terrainPipelinesWarm(); });
    renderer->resetPassTimes();
    for (auto _ : state) state.SetIterationTime(oneFrame());
    state.counters["blocks"] = renderer->frameStatistics().blocks;
    reportPassTimes(state, *renderer);
}
BENCHMARK_CAPTURE(lowEndSiteFrameGPU, earth_canyon, std::string("earth"), std::string("canyon"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lowEndSiteFrameGPU, moon_rim, std::string("moon"), std::string("rim"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// The GPU time of a 1280 x 720 frame of the comet's nucleus from its sample site (the body, its
/// shadow map rendered again as the nucleus turns, the sky and the coma).
void meshFrameGPU(benchmark::State& state) {
    const auto frames = SiteFrames::make(state, {1280, 720}, "comet", 20.0);
    if (!frames) return;
    const auto& renderer = frames->renderer;
    renderer->applyQualityLevel({});
    const auto oneFrame = [&] {
        frames->view->draw();
        frames->drain();
        return renderer->lastGPUTime();
    };
    warmUp(10, oneFrame, [&] { return renderer->pipelinesWarm(); });
    renderer->resetPassTimes();
    for (auto _ : state) state.SetIterationTime(oneFrame());
    reportPassTimes(state, *renderer);
}
BENCHMARK(meshFrameGPU)->UseManualTime()->Unit(benchmark::kMillisecond);

/// The process's CPU seconds so far, user and system, of every thread.
double processCPUSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// CPU seconds so far of the process's threads by kind: the drawing thread (the caller; a CPU rasteriser
/// shades vertices and bins triangles there, and waits there for its kernels), the rasteriser's fragment
/// threads ("llvmpipe-N") and every other thread (the rasteriser's kernel threads, the program's own).
struct ThreadCPU {
    double drawing = 0, fragments = 0, others = 0;

    static ThreadCPU now() {
        ThreadCPU t;
        const long tick = sysconf(_SC_CLK_TCK);
        const std::string self = std::to_string(gettid());
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            const std::string stat = readText(task.path() / "stat");
            const auto close = stat.rfind(')');
            const auto open = stat.find('(');
            // A thread that ended meanwhile reads as nothing.
            if (close == std::string::npos || open == std::string::npos || close + 2 > stat.size()) continue;
            const std::string comm = stat.substr(open + 1, close - open - 1);
            // After the name: state, then fields 4.., utime and stime are fields 14 and 15.
            std::istringstream fields(stat.substr(close + 2));
            std::string field;
            double seconds = 0;
            for (int i = 3; i <= 15 && fields >> field; ++i)
                if (i >= 14) seconds += std::stod(field) / double(tick);
            if (task.path().filename() == self)
                t.drawing += seconds;
            else if (comm.rfind("llvmpipe-", 0) == 0)
                t.fragments += seconds;
            else
                t.others += seconds;
        }
        return t;
    }
};

/// Plays a site of the sample space world from `siteTime` in `renderer`: its frames are space frames
/// of the site's scene.
void playSpaceScene(renderer::Renderer& renderer, const std::string& siteId, double siteTime) {
    const auto root = std::filesystem::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData/solar_system";
    const auto moons = std::make_shared<data::MoonOrbits>(root / "ephem/moon_orbits.json");
    const auto ephemeris = std::make_shared<data::Ephemeris>(root / "ephem", *moons);
    const auto manifest = platform::json::decode<data::PlanetManifest>(readText(root / "planet.json"));
    const auto tour = platform::json::decode<data::Tour>(readText(root / "tour.json"));
    for (const auto& site : tour.sites) {
        if (site.id != siteId || !site.space || !manifest.space) continue;
        auto scene = std::make_shared<data::SpaceScene>(site.id, *site.space, *manifest.space, site.pois, 1715299200.0,
                                                        *ephemeris);
        renderer.setFrameSource([scene, moons, ephemeris, t = siteTime]() mutable {
            auto input = render::spaceFrameInput(scene->frameInput(t, 16.0 / 9.0, 1, 1, false));
            t += 1.0 / 60.0;
            return input;
        });
    }
}

/// One low-end frame at 640 x 360 of a named site, at the quality a CPU rasteriser plays at (detail
/// tier 0, two ground levels, coarseness 4), on this machine's device in the low-end class (a CPU
/// rasteriser keeps its own traits and rules).
void lowEndFrame(benchmark::State& state, const std::string& world, const std::string& siteId, double siteTime,
                 int cpuPaths) {
    const auto device = render::DeviceClass::device();
    if (!device) {
        state.SkipWithError("no GPU");
        return;
    }
    auto traits = render::DeviceClass::classify(render::DeviceClass::Override::automatic, device.get());
    traits.lowEnd = true;
    const render::DeviceClass::testing::ScopedTraits lowEnd(traits, device);
    platform::Defaults::setArguments({"-cpuPaths", std::to_string(cpuPaths)});
    auto frames = SiteFrames::make(state, {640, 360}, world, siteTime, siteId);
    platform::Defaults::setArguments({});
    if (!frames) return;
    const auto& renderer = frames->renderer;
    if (world == "solar_system") playSpaceScene(*renderer, siteId, siteTime);
    render::QualityLevel level;
    level.detailTier = 0;
    level.groundLevels = 2;
    level.coarseness = 4;
    renderer->applyQualityLevel(level);
    const auto oneFrame = [&] {
        const auto start = std::chrono::steady_clock::now();
        frames->view->draw();
        frames->drain();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    warmUp(30, oneFrame, [&] { return renderer->pipelinesWarm(); });
    renderer->resetPassTimes();
    const double cpuBefore = processCPUSeconds();
    const ThreadCPU threadsBefore = ThreadCPU::now();
    for (auto _ : state) state.SetIterationTime(oneFrame());
    const auto perFrame = [](double seconds) {
        return benchmark::Counter(seconds * 1000.0, benchmark::Counter::kAvgIterations);
    };
    const ThreadCPU threadsAfter = ThreadCPU::now();
    state.counters["cpu_ms"] = perFrame(processCPUSeconds() - cpuBefore);
    state.counters["drawing_ms"] = perFrame(threadsAfter.drawing - threadsBefore.drawing);
    state.counters["fragments_ms"] = perFrame(threadsAfter.fragments - threadsBefore.fragments);
    state.counters["others_ms"] = perFrame(threadsAfter.others - threadsBefore.others);
    reportPassTimes(state, *renderer);
    frames->renderer.reset();
}
#define NIMBREL_LOW_END_FRAME(kind, world, site, time)                                                         \
    BENCHMARK_CAPTURE(lowEndFrame, kind, std::string(world), std::string(site), time, 1)                        \
        ->UseManualTime()                                                                                       \
        ->Unit(benchmark::kMillisecond)
NIMBREL_LOW_END_FRAME(terrain_air, "earth", "canyon", 4.0);
// The same frame without the path table's entries, the classes' own paths.
BENCHMARK_CAPTURE(lowEndFrame, terrain_air_cpuPaths0, std::string("earth"), std::string("canyon"), 4.0, 0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// The Earth's other ground sites: the coast under the sky's cloud layer, the high ground, dusk, night
// and the aurora, each drawing its ground's air with the path table's entry.
NIMBREL_LOW_END_FRAME(terrain_air_coast, "earth", "coast", 4.0);
NIMBREL_LOW_END_FRAME(terrain_air_high, "earth", "high", 4.0);
NIMBREL_LOW_END_FRAME(terrain_air_dusk, "earth", "dusk", 4.0);
NIMBREL_LOW_END_FRAME(terrain_air_night, "earth", "night", 4.0);
NIMBREL_LOW_END_FRAME(terrain_air_aurora, "earth", "aurora", 4.0);
NIMBREL_LOW_END_FRAME(terrain_airless, "moon", "rim", 4.0);
NIMBREL_LOW_END_FRAME(terrain_haze, "titan", "dunes", 4.0);
NIMBREL_LOW_END_FRAME(giant, "jupiter", "disc", 4.0);
NIMBREL_LOW_END_FRAME(mesh_body, "comet", "nucleus", 20.0);
NIMBREL_LOW_END_FRAME(space, "solar_system", "cruise", 4.0);
NIMBREL_LOW_END_FRAME(sun, "sun", "disc", 20.0);

} // namespace
BENCHMARK_MAIN();
