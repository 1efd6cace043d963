// The low-end layer caches' cost per terrain frame: the main thread's update (planning and encoding)
// and the GPU time of its command buffer, for a camera gliding low over the sample Moon's rim in a
// 1280 x 720 view. The first frames fill the caches from scratch; the frames after them scroll.

#include "render/device/PipelineFactory.hpp"
#include "terrain/LayerCache.hpp"

#include "data/DataRoot.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/resources/PlanetResources.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/frame/FrameUniforms.hpp"
#include "support/Eventually.hpp"
#include "terrain/LayerColorCache.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

namespace {

// Finds the moon's folder inside the sample app, decodes its planet.json and builds the GPU
// resources from it. Returns null when there is no such folder, which the benchmark turns into a
// skip.
std::shared_ptr<data::PlanetResources> sampleMoon(const std::shared_ptr<gpu::Device>& device) {
    const auto root = std::filesystem::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData";
    const auto folder = data::DataRoot::worldFolder(root, "moon");
    if (!folder) return nullptr;
    std::ifstream in(*folder / "planet.json");
    std::stringstream text;
    text << in.rdbuf();
    return data::PlanetResources::make(platform::json::decode<data::PlanetManifest>(text.str()), *folder, device);
}

// Each frame moves the camera due east, updates the clipmap, rewrites the uniforms, then updates
// the cache and waits for its GPU work. The three counters hold the results; the benchmark
// library's own time covers the whole loop body, waits included.
void BM_LayerCacheUpdate(benchmark::State& state) {
    const auto device = gpu::Device::createSystemDefault();
    // Each step needs the one before it, so a missing device or library also ends as a null moon
    // and one check covers all three.
    const auto library = device ? device->makeLibrary(NIMBREL_BENCH_SHADERS) : nullptr;
    const auto moon = library ? sampleMoon(device) : nullptr;
    if (!moon) {
        state.SkipWithError("no GPU device, shader library or sample Moon");
        return;
    }
    const auto queue = device->makeCommandQueue();
    const data::PlanetResources& planet = *moon;
    terrain::LayerCache cache(render::PipelineFactory(device, library));
    // Waits for the kernels before the loop, to keep their build out of the measured frames.
    testing_support::eventually([&] { return cache.kernelsSettled() && cache.color().kernelReady(); });

    terrain::Clipmap clipmap(*device);
    terrain::Clipmap::FrameContext ctx;
    ctx.camera.lonDeg = 10;
    ctx.camera.latDeg = 5;
    ctx.camera.altitude = 1500;
    ctx.camera.headingDeg = 80;
    ctx.camera.pitchDeg = -8;
    ctx.camera.fovYDeg = 50;
    ctx.radius = planet.manifest().radius;
    ctx.minHeight = planet.manifest().minHeight;
    ctx.maxHeight = planet.manifest().maxHeight;
    ctx.groundHeight = 0;
    // 25 degrees is half the 50 degree field of view: 720 / (2 x 0.4663) is about 772. The
    // projection and the colour inputs below repeat these numbers, so change them together.
    ctx.pixelsPerRadian = 720 / (2 * std::tan(25 * std::numbers::pi / 180));

    std::array<std::shared_ptr<gpu::Texture>, 5> heights, colours, residuals;
    const auto& layers = planet.activeLayers();
    for (std::size_t i = 0; i < 5; ++i) {
        // Slots beyond the planet's layers, and layers lacking a texture, repeat layer 0's; with
        // no layers at all they stay null.
        const data::LoadedLayer* l = i < layers.size() ? &layers[i] : nullptr;
        heights[i] = l && l->height ? l->height : (layers.empty() ? nullptr : layers[0].height);
        colours[i] = l && l->color ? l->color : (layers.empty() ? nullptr : layers[0].color);
        residuals[i] = colours[i];
    }
    gpu::SamplerDescriptor sd;
    sd.minFilter = sd.magFilter = gpu::SamplerMinMagFilter::linear;
    sd.mipFilter = gpu::SamplerMipFilter::linear;
    sd.sAddressMode = gpu::SamplerAddressMode::repeat;
    const auto sampler = device->makeSampler(sd);
    const auto uniforms = device->makeBuffer(sizeof(gpu::NBFrameUniforms));

    double cpuSeconds = 0, gpuSeconds = 0;
    long frames = 0, texels = 0;
    for (auto _ : state) {
        // About 60 m a frame at 30 frames a second: a brisk flight.
        ctx.camera.lonDeg += 0.002;
        ctx.viewProj = data::CameraMath::projection(50, 1280.0 / 720, 1) * data::CameraMath::viewMatrix(ctx.camera);
        clipmap.update(ctx);
        gpu::NBFrameUniforms u{};
        u.radius = float(ctx.radius);
        u.layerCount = std::uint32_t(std::min<std::size_t>(layers.size(), 5));
        render::FrameUniforms::fillLayers(u, {layers, ctx.camera, ctx.radius});
        // One buffer serves all frames; the wait below lets the GPU finish with it before the next
        // frame overwrites it.
        std::memcpy(uniforms->contents(), &u, sizeof u);
        const terrain::LayerCache::ColorInputs inputs{colours, residuals, 0.0, 2 * std::tan(25 * std::numbers::pi / 180) / 720, 1};
        // The clock covers cache.update alone; the clipmap and uniform work above is left out.
        const auto start = std::chrono::steady_clock::now();
        cache.update(true, true, *queue, clipmap.levels, planet, ctx.camera, uniforms, heights, sampler, sampler, inputs);
        cpuSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (const auto& cmd = cache.lastCommandBuffer()) {
            // The GPU times can be read only once the command buffer has completed. A frame
            // without one adds no GPU time but still counts in the mean.
            cmd->waitUntilCompleted();
            gpuSeconds += cmd->gpuEndTime() - cmd->gpuStartTime();
        }
        texels += cache.lastTexels();
        ++frames;
    }
    state.counters["cpu_ms"] = 1000 * cpuSeconds / double(std::max(frames, 1L));
    state.counters["gpu_ms"] = 1000 * gpuSeconds / double(std::max(frames, 1L));
    state.counters["texels"] = double(texels) / double(std::max(frames, 1L));
}

} // namespace

BENCHMARK(BM_LayerCacheUpdate)->Unit(benchmark::kMillisecond)->Iterations(120);
BENCHMARK_MAIN();
