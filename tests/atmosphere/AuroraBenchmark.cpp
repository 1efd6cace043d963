// The aurora's costs on llvmpipe at 1280 x 720 with the default scale and interleave: the main thread's
// time to encode a pre-pass, and the GPU time of the pre-pass (the interleaved march and the eye probe).

#include "atmosphere/AuroraRenderer.hpp"
#include "data/decoders/AuroraSite.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/frame/FrameInput.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// The GPU objects, scene and renderer of one benchmark run. `ready` has to succeed before
// `prepass` is called, as it makes the renderer and fills the frame uniforms.
struct Bench {
    std::shared_ptr<gpu::Device> device = gpu::Device::createSystemDefault();
    // Members initialise in declaration order, so `device` comes first; without one the rest stay
    // null, and checking `library` in `ready` covers both.
    std::shared_ptr<gpu::Library> library = device ? device->makeLibrary(NIMBREL_BENCH_SHADERS) : nullptr;
    std::shared_ptr<gpu::CommandQueue> queue = device ? device->makeCommandQueue() : nullptr;
    std::shared_ptr<gpu::Buffer> frameBuffer = device ? device->makeBuffer(sizeof(gpu::NBFrameUniforms)) : nullptr;
    std::unique_ptr<atmosphere::AuroraRenderer> aurora;
    data::PlanetManifest manifest;
    data::AuroraSite site{"oval", std::nullopt, std::nullopt};
    render::FrameInput input;

    bool ready(benchmark::State& state) {
        if (!library) {
            state.SkipWithError("no GPU device or shader library");
            return false;
        }
        aurora = atmosphere::AuroraRenderer::make(
            render::PipelineFactory(device, library), gpu::PixelFormat::rgba8Unorm_sRGB, gpu::PixelFormat::depth32Float,
            atmosphere::aurora::Settings{},
            std::filesystem::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData");
        // Asking for the map here also loads it, which keeps the file reading out of the timed
        // passes.
        if (!aurora || !aurora->map("oval")) {
            state.SkipWithError("no aurora renderer or sample map");
            return false;
        }
        manifest.radius = 6378137;
        manifest.flattening = 0.0033528;
        // The uniforms below repeat this pose by hand and must change with it: the axes are
        // east-north-up for a heading of 0 and a pitch of 25 degrees, and 30 degrees is half the
        // field of view of 60.
        input.camera = {20, 68, 8000, 0, 25, 0, 60, std::nullopt};
        gpu::NBFrameUniforms u{};
        u.cameraRight = {1, 0, 0, 0};
        u.cameraUp = {0, -float(std::sin(25 * M_PI / 180)), float(std::cos(25 * M_PI / 180)), 0};
        // Back is the negated view direction: looking north and 25 degrees up is (0, 0.906,
        // 0.423), so this is (0, -0.906, -0.423).
        u.cameraBack = {0, -float(std::cos(25 * M_PI / 180)), -float(std::sin(25 * M_PI / 180)), 0};
        u.tanHalfFovY = float(std::tan(30 * M_PI / 180));
        u.aspect = 16.0f / 9.0f;
        u.flattening = float(manifest.flattening);
        std::memcpy(frameBuffer->contents(), &u, sizeof u);
        return true;
    }

    /// One pre-pass at the next frame time; its CPU encoding seconds, and the GPU's.
    std::pair<double, double> prepass(int frame) {
        input.time = frame / 30.0;
        auto cmd = queue->makeCommandBuffer();
        // The clock starts once the command buffer exists and stops before the commit, so only
        // encoding is counted.
        const auto start = std::chrono::steady_clock::now();
        aurora->encodePrepass(*cmd, site, input, manifest, frameBuffer, 1e7, {1280, 720}, true);
        const double cpu = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cmd->commit();
        // The GPU's start and end times are valid only after completion; waiting also keeps one
        // pass from overlapping the next.
        cmd->waitUntilCompleted();
        return {cpu, cmd->gpuEndTime() - cmd->gpuStartTime()};
    }
};

void AuroraPrepassCPU(benchmark::State& state) {
    Bench b;
    if (!b.ready(state)) return;
    for (int i = 0; i < 3; ++i) b.prepass(i); // the noise bake and the first full frames
    // Goes on from the warm-up, so the frame times keep their 1/30 s spacing: the first timed pass
    // is at 0.1 s.
    int frame = 3;
    for (auto _ : state) state.SetIterationTime(b.prepass(frame++).first);
}
// Manual time reports what `SetIterationTime` was given, leaving out the wait for the GPU.
BENCHMARK(AuroraPrepassCPU)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

void AuroraPrepassGPU(benchmark::State& state) {
    Bench b;
    if (!b.ready(state)) return;
    // The same warm-up matters here, since passes marched in full would raise the mean of the
    // interleaved ones.
    for (int i = 0; i < 3; ++i) b.prepass(i);
    int frame = 3;
    for (auto _ : state) state.SetIterationTime(b.prepass(frame++).second);
}
BENCHMARK(AuroraPrepassGPU)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
// Stands outside the unnamed namespace because it defines `main`.
BENCHMARK_MAIN();
