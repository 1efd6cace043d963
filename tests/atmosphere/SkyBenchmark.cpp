// The sky's cost per frame: the CPU time of filling the frame's sky block (goal: under 0.1 ms) and the
// GPU time of drawing 9,000 instanced stars on the device at hand.

#include "SkyFrame.hpp"

#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PipelineFactory.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace atmosphere;
using namespace atmosphere::testing;

/// A device, its library and a sky renderer over a folder holding `stars` random stars.
struct Bench {
    // A failure to make the folder, the device, the library or the sky aborts the process, so no
    // time is reported for a setup that is only half there.
    explicit Bench(int stars) {
        std::vector<gpu::NBStar> field;
        std::uint32_t state = 7;
        const auto next = [&] {
            // A linear congruential generator with a fixed seed gives repeatable numbers; the
            // unsigned product wraps by design. Dropping the low 8 bits leaves 24, so the result
            // lies in 0 to just under 1.
            state = state * 1664525u + 1013904223u;
            return (state >> 8) / double(1u << 24);
        };
        // The arcsine spreads the stars evenly over the sphere's area instead of crowding them at
        // the poles: a draw of 0.5 gives 0 degrees and 0.75 gives 30.
        for (int i = 0; i < stars; ++i) field.push_back(star(std::asin(2 * next() - 1) * 180 / M_PI, 360 * next(), 6.5 * next()));
        // mkdtemp replaces the six X in place, so the pattern has to be a writable string and
        // holds the real path afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "nimbrel-sky-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        // The temporary stream closes at the end of this statement, so the catalogue is complete
        // on disk before the sky is made from the folder.
        std::ofstream(folder / "stars.bin", std::ios::binary) << starFile(field);
        std::string failure;
        device = gpu::Device::createSystemDefault({}, &failure);
        if (!device) std::abort();
        library = device->makeDefaultLibrary(&failure);
        if (!library) std::abort();
        queue = device->makeCommandQueue();
        SkyRenderer::Settings settings;
        settings.lowEnd = render::DeviceClass::lowEnd();
        settings.cameraStarModel = true;
        sky = SkyRenderer::make(render::PipelineFactory(device, library), colourFormat, depthFormat, settings, folder);
        if (!sky) std::abort();
    }
    ~Bench() {
        // With an error code the removal reports a failure there instead of throwing out of the
        // destructor.
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    std::filesystem::path folder;
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Library> library;
    std::shared_ptr<gpu::CommandQueue> queue;
    std::unique_ptr<SkyRenderer> sky;
};

/// A night frame looking east from an airless world, with a dark eye grid of 16 x 9 cells.
Frame nightFrame() {
    Frame frame(90, 20, towards(270, -30), 60);
    frame.width = 1920;
    frame.height = 1080;
    frame.header(1e7);
    return frame;
}

void SkyFill(benchmark::State& state) {
    Bench bench(9000);
    bench.sky->config.cameraStarModel = false;
    Frame frame = nightFrame();
    EyeFrame eye;
    eye.enabled = true;
    eye.background.assign(144, 1e-3f);
    int slot = 0;
    for (auto _ : state) {
        bench.sky->fill(frame.uniforms, frame.input, frame.manifest, frame.height, frame.width, frame.viewProj,
                        frame.altitude, slot, eye);
        // The slot runs through 0, 1, 2 and back to 0, as it would over successive frames.
        slot = (slot + 1) % 3;
        benchmark::DoNotOptimize(frame.uniforms.skyFlags);
    }
}
BENCHMARK(SkyFill)->Unit(benchmark::kMicrosecond);

/// GPU seconds of one pass drawing the stars into a 1920 x 1080 target.
void NineThousandStarsOnTheGPU(benchmark::State& state) {
    Bench bench(9000);
    Frame frame = nightFrame();
    // The block is filled once, before the buffer is made from it and outside the timed loop, so
    // the loop holds only the drawing.
    bench.sky->fill(frame.uniforms, frame.input, frame.manifest, frame.height, frame.width, frame.viewProj,
                    frame.altitude, 0, std::nullopt);
    auto uniforms = bench.device->makeBuffer(&frame.uniforms, sizeof frame.uniforms);
    auto colour = gpu::TextureDescriptor::texture2D(colourFormat, 1920, 1080, false);
    colour.usage = gpu::TextureUsage::renderTarget;
    colour.storageMode = gpu::StorageMode::gpuPrivate;
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = bench.device->makeTexture(colour);
    pass.colorAttachments[0].loadAction = gpu::LoadAction::clear;
    for (auto _ : state) {
        auto cb = bench.queue->makeCommandBuffer();
        auto encoder = cb->makeRenderCommandEncoder(pass);
        bench.sky->bindFrame(*encoder, uniforms);
        bench.sky->encodeStars(*encoder);
        encoder->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
        // The GPU's start and end times are read after the wait, when the command buffer has
        // finished. Their difference in seconds is the iteration's time, which is why the
        // benchmark is registered with manual time: the CPU's encoding and waiting do not count.
        state.SetIterationTime(cb->gpuEndTime() - cb->gpuStartTime());
    }
    state.counters["stars"] = double(bench.sky->starCount);
}
BENCHMARK(NineThousandStarsOnTheGPU)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
