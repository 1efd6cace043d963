// The CPU work of one space frame on the main thread, for the sample world's inner-planets site: the
// scene's frame input (bodies, sky bodies), the Sun's visibility, the label projection and the line
// build. Its "allocations" counter shows what a frame still allocates after the site has started.

#include "../data/AllocationCounter.hpp"
#include "SpaceTestSupport.hpp"

#include "data/DataRoot.hpp"
#include "data/decoders/FileData.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PipelineFactory.hpp"
#include "space/SpaceRenderer.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

namespace {

// A file that cannot be opened gives an empty string, not an error, so a missing file is left to
// the JSON decoding to deal with.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Loading the world and making the renderer happen before the timed loop, so only the calls to
// `frame` inside it count towards the reported time.
void spaceFrameCPU(benchmark::State& state) {
    const auto root = std::filesystem::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData/solar_system";
    const data::MoonOrbits moons(root / "ephem/moon_orbits.json");
    data::Ephemeris ephemeris(root / "ephem", moons);
    const auto manifest = platform::json::decode<data::PlanetManifest>(readText(root / "planet.json"));
    const auto tour = platform::json::decode<data::Tour>(readText(root / "tour.json"));
    // Points into `tour.sites`, so `tour` has to outlive it; it stays null when no site has the
    // id.
    const data::Tour::Site* site = nullptr;
    for (const auto& s : tour.sites)
        if (s.id == "inner") site = &s;
    const auto device = render::DeviceClass::device();
    // A missing device or library is passed on as a null renderer, so the one check below covers
    // each of these steps.
    const auto library = device ? device->makeDefaultLibrary() : nullptr;
    auto renderer = library ? space::SpaceRenderer::make(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm_sRGB,
                                                         gpu::PixelFormat::depth32Float)
                            : nullptr;
    // Has to come before the scene is made, which dereferences the site, its space and the
    // manifest's space. SkipWithError does not leave the function, hence the return.
    if (!site || !site->space || !manifest.space || !renderer) {
        state.SkipWithError("the sample space world or the GPU is missing");
        return;
    }
    const auto scene = std::make_shared<data::SpaceScene>(site->id, *site->space, *manifest.space, site->pois,
                                                          1715299200.0, ephemeris);
    const platform::Size drawable{1920, 1080};
    double siteTime = 0;
    const auto frame = [&] {
        const auto input = scene->frameInput(siteTime, 16.0 / 9.0, 1, 1, false).space;
        const glm::dmat4 viewProj = space_test::viewProjOf(input.camera, 16.0 / 9.0);
        // DoNotOptimize keeps the compiler from dropping work whose result is not used.
        benchmark::DoNotOptimize(space::SpaceRenderer::sunVisibility(input, viewProj, drawable, input.camera.fovY));
        benchmark::DoNotOptimize(space::SpaceRenderer::projectLabels(input, viewProj, drawable));
        benchmark::DoNotOptimize(renderer->buildLines(input, viewProj, drawable, 0).size());
        // Steps a sixtieth of a second per frame and starts again at 0 after about 3600 frames, so
        // long runs replay the same minute.
        siteTime = siteTime < 60 ? siteTime + 1.0 / 60 : 0;
    };
    frame(); // the site's start
    // Read after the untimed first frame, so what that one allocates is left out.
    const std::size_t before = allocations::count();
    for (auto _ : state) frame();
    // Averaged over the iterations: 500 allocations in 250 frames show as 2.
    state.counters["allocations"] =
        benchmark::Counter(double(allocations::count() - before), benchmark::Counter::kAvgIterations);
    state.counters["segments"] = renderer->lastSegments;
}
BENCHMARK(spaceFrameCPU)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
