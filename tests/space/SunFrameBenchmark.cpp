// The Sun frame's cost at the sample Sun site, showing its ultraviolet channel with the sheet and the
// sequence: the CPU time of the view and the uniform block, and the GPU time of the Sun and its
// occulter drawn into a 1280 x 720 target.

#include "data/astronomy/CameraMath.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"
#include "data/resources/PlanetResources.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/PipelineFactory.hpp"
#include "space/StarRenderer.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// Times one fixed Sun frame in two ways, each starting from a Bench that loads the world and the
// renderer outside the timed loop. The CPU benchmark repeats the path from frame input to view to
// uniform block. The GPU benchmark makes its view once, then encodes, commits and waits for one
// command buffer per iteration and reports the time the GPU itself recorded.
constexpr std::uint32_t width = 1280, height = 720;

// A file that cannot be opened gives an empty string, since both iterators then compare equal.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The Sun renderer with the sample Sun world's images and a frame input of its site at site time 20.
struct Bench {
    // The order matters: the device makes the library and the queue, the renderer needs device and
    // library, and its assets need the planet. A missing device, library, renderer or set of
    // assets ends the process, because the benchmarks use these pointers unchecked.
    Bench() {
        const auto folder = std::filesystem::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData/sun";
        std::string failure;
        device = gpu::Device::createSystemDefault({}, &failure);
        if (!device) {
            std::fprintf(stderr, "no device: %s\n", failure.c_str());
            std::abort();
        }
        library = device->makeDefaultLibrary();
        if (!library) std::abort();
        queue = device->makeCommandQueue();
        star = space::StarRenderer::make(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm, gpu::PixelFormat::depth32Float);
        if (!star) std::abort();
        manifest = platform::json::decode<data::PlanetManifest>(readText(folder / "planet.json"));
        planet = data::PlanetResources::make(manifest, folder, device);
        assets = star->assets(*planet);
        if (!assets) std::abort();
        const auto tour = platform::json::decode<data::Tour>(readText(folder / "tour.json"));
        // Throws if the tour has no sites. The first site must also have both a star and a cme
        // block, which are dereferenced below.
        const auto& site = tour.sites.at(0);
        input.camera.altitude = 3e9;
        input.camera.pitchDeg = -90;
        input.camera.fovYDeg = 50;
        input.time = 20;
        input.exposure = site.exposure.value_or(1);
        // Copied, because the tour is gone when the constructor returns.
        input.star = std::make_shared<const data::StarSite>(*site.star);
        input.cme = std::make_shared<const data::CMESite>(*site.cme);
    }

    space::StarView view() {
        // The cast comes before the division and gives about 1.78; in whole numbers 1280 / 720
        // would be 1.
        const double aspect = double(width) / height;
        return star->view(input, manifest, data::CameraMath::projection(input.camera.fovYDeg, aspect, 1), aspect,
                          input.exposure, height, true);
    }

    // Declared first, so this reference is released after the objects made from the device.
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Library> library;
    std::shared_ptr<gpu::CommandQueue> queue;
    std::unique_ptr<space::StarRenderer> star;
    data::PlanetManifest manifest;
    std::shared_ptr<data::PlanetResources> planet;
    std::shared_ptr<const space::StarAssets> assets;
    render::FrameInput input;
};

void SunFrameCPU(benchmark::State& state) {
    Bench bench;
    for (auto _ : state) {
        // Uses a constant projection and exposure instead of calling view(), so computing the
        // projection matrix is not part of the time.
        const auto view = bench.star->view(bench.input, bench.manifest, glm::dmat4(1.0), 16.0 / 9.0, 1.7e-5, 720, true);
        const auto block = space::composeStarFrame(*bench.assets, bench.manifest.radius, view, {1, 1, 1},
                                                   bench.star->settings().look);
        // Keeps the compiler from discarding a result that nothing else reads.
        benchmark::DoNotOptimize(block->uniforms.flags);
    }
}
BENCHMARK(SunFrameCPU)->Unit(benchmark::kMicrosecond);

/// GPU seconds of one pass drawing the Sun and its occulter at 1280 x 720.
void SunFrameGPU(benchmark::State& state) {
    Bench bench;
    const auto view = bench.view();
    auto colour = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::bgra8Unorm, width, height, false);
    colour.usage = gpu::TextureUsage::renderTarget;
    colour.storageMode = gpu::StorageMode::gpuPrivate;
    auto depth = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::depth32Float, width, height, false);
    depth.usage = gpu::TextureUsage::renderTarget;
    depth.storageMode = gpu::StorageMode::gpuPrivate;
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = bench.device->makeTexture(colour);
    pass.colorAttachments[0].loadAction = gpu::LoadAction::clear;
    pass.depthAttachment.texture = bench.device->makeTexture(depth);
    int slot = 0;
    const auto frame = [&] {
        auto cb = bench.queue->makeCommandBuffer();
        auto encoder = cb->makeRenderCommandEncoder(pass);
        bench.star->encode(*encoder, *bench.assets, bench.manifest.radius, view, slot, {1, 1, 1});
        bench.star->encodeOcculter(*encoder, view, slot);
        encoder->endEncoding();
        cb->commit();
        // The GPU's start and end times can be read only once the buffer has completed.
        cb->waitUntilCompleted();
        // Cycles 0, 1, 2, 0 and moves on only after the GPU has finished; both encode calls of a
        // frame share one slot.
        slot = (slot + 1) % 3;
        return cb->gpuEndTime() - cb->gpuStartTime();
    };
    // The driver compiles the shaders at their first draw.
    frame();
    for (auto _ : state) state.SetIterationTime(frame());
}
// Manual time makes the benchmark library use the seconds given to SetIterationTime instead of its
// own clock, which would also count encoding and waiting.
BENCHMARK(SunFrameGPU)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
