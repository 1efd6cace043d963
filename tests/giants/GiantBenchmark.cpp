// The giant, ring and comet frames' cost: the CPU time of the disc's block and the rings' pre-pass values at
// the sample Jupiter and Saturn ring flight (with the allocations they make), the GPU time of a
// 1280 x 720 giant frame and of a ring flight on the same target, and the particle cull kernel's time;
// the comet's CPU steps of a frame at the sample Moon's comet site (with their allocations) and the GPU
// time of its full-screen draw.

#include "../data/AllocationCounter.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "data/astronomy/PathInterpolator.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"
#include "data/resources/PlanetResources.hpp"
#include "giants/CometRenderer.hpp"
#include "giants/GiantRenderer.hpp"
#include "giants/GiantUniforms.hpp"
#include "giants/RingRenderer.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "platform/foundation/Defaults.hpp"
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
#include "support/Eventually.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr std::uint32_t width = 1280, height = 720;

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct World {
    std::shared_ptr<data::PlanetResources> planet;
    data::Tour tour;
};

/// The two renderers, the sample giants and a frame's target and uniforms.
struct Bench {
    Bench() {
        device = render::DeviceClass::device();
        if (!device) std::abort();
        library = device->makeDefaultLibrary();
        if (!library) std::abort();
        queue = device->makeCommandQueue();
        giant = giants::GiantRenderer::make(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm, gpu::PixelFormat::depth32Float);
        rings = giants::RingRenderer::make(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm, gpu::PixelFormat::depth32Float);
        if (!giant || !rings) std::abort();
        jupiter = world("jupiter");
        saturn = world("saturn");
        frameBuffer = device->makeBuffer(sizeof(gpu::NBFrameUniforms));
        auto colour = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::bgra8Unorm, width, height, false);
        colour.usage = gpu::TextureUsage::renderTarget;
        colour.storageMode = gpu::StorageMode::gpuPrivate;
        auto depth = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::depth32Float, width, height, false);
        depth.usage = gpu::TextureUsage::renderTarget;
        depth.storageMode = gpu::StorageMode::gpuPrivate;
        pass.colorAttachments[0].texture = device->makeTexture(colour);
        pass.colorAttachments[0].loadAction = gpu::LoadAction::clear;
        pass.depthAttachment.texture = device->makeTexture(depth);
        pass.depthAttachment.loadAction = gpu::LoadAction::clear;
        pass.depthAttachment.clearDepth = 0;
    }

    World world(const std::string& id) {
        const auto folder = std::filesystem::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData" / id;
        auto manifest = platform::json::decode<data::PlanetManifest>(readText(folder / "planet.json"));
        return {data::PlanetResources::make(std::move(manifest), folder, device),
                platform::json::decode<data::Tour>(readText(folder / "tour.json"))};
    }

    /// The input of a world's site at site time 10, and the frame uniforms the shaders read with it.
    render::FrameInput input(const World& w, std::size_t site, double near) {
        const data::Tour::Site& s = w.tour.sites.at(site);
        render::FrameInput in;
        in.camera = data::PathInterpolator(s.keyframes).pose(10);
        in.time = 10;
        in.sunDirection = glm::normalize(glm::dvec3(1, 0.3, 0.4));
        if (s.ring) in.ring = std::make_shared<const data::RingFlight>(*s.ring);
        gpu::NBFrameUniforms u{};
        const double aspect = double(width) / height;
        u.viewProj = glm::mat4(data::CameraMath::projection(in.camera.fovYDeg, aspect, near) *
                               data::CameraMath::viewMatrix(in.camera));
        const auto b = in.camera.basisENU();
        u.cameraRight = glm::vec4(glm::vec3(b.right), 0);
        u.cameraUp = glm::vec4(glm::vec3(b.up), 0);
        u.cameraBack = glm::vec4(-glm::vec3(b.forward), 0);
        u.tanHalfFovY = float(std::tan(in.camera.fovYDeg * M_PI / 360));
        u.aspect = float(aspect);
        u.exposure = 1;
        u.sunColor = glm::vec4(1);
        std::memcpy(frameBuffer->contents(), &u, sizeof u);
        return in;
    }

    /// Seconds from the commit of a command buffer that `encode` fills to its completion. The software
    /// renderer's GPU timestamps leave out kernels, which it runs while the commands are replayed, so
    /// the wall clock around the commit is what counts the cull.
    template <class Encode>
    double gpuSeconds(Encode encode) {
        auto cb = queue->makeCommandBuffer();
        encode(*cb);
        const auto start = std::chrono::steady_clock::now();
        cb->commit();
        cb->waitUntilCompleted();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Library> library;
    std::shared_ptr<gpu::CommandQueue> queue;
    std::unique_ptr<giants::GiantRenderer> giant;
    std::unique_ptr<giants::RingRenderer> rings;
    World jupiter, saturn;
    std::shared_ptr<gpu::Buffer> frameBuffer;
    gpu::RenderPassDescriptor pass;
};

/// The CPU work of a giant frame and a ring flight's pre-pass values (settings read, blocks composed).
void GiantAndRingCPU(benchmark::State& state) {
    Bench bench;
    const auto giantAssets = giants::buildGiantAssets(*bench.jupiter.planet, *bench.device);
    const auto ringAssets = giants::loadRingAssets(*bench.saturn.planet, *bench.device);
    if (!giantAssets || !ringAssets) std::abort();
    const auto jupiterInput = bench.input(bench.jupiter, 0, 1);
    const auto flightInput = bench.input(bench.saturn, 1, 1);
    giants::GiantFrame g;
    g.radius = bench.jupiter.planet->manifest().radius;
    g.camera = jupiterInput.camera;
    g.drawableHeight = height;
    giants::RingFrame r;
    r.camera = flightInput.camera;
    r.planetRadius = bench.saturn.planet->manifest().radius;
    r.flight = flightInput.ring.get();
    r.drawableHeight = height;
    const auto frame = [&] {
        g.time += 1.0 / 60;
        r.time = g.time;
        const auto block = giants::composeGiantUniforms(*giantAssets, g, giants::GiantSettings{});
        const auto prepass = giants::composeRingPrepass(*ringAssets, r, giants::RingSettings{});
        benchmark::DoNotOptimize(block.flags);
        benchmark::DoNotOptimize(prepass.gridEdge);
    };
    frame();
    const std::size_t before = allocations::count();
    for (auto _ : state) frame();
    state.counters["allocations"] =
        benchmark::Counter(double(allocations::count() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(GiantAndRingCPU)->Unit(benchmark::kMicrosecond);

/// Seconds of the sample Jupiter's disc at 1280 x 720 on the GPU.
void GiantFrameGPU(benchmark::State& state) {
    Bench bench;
    const auto input = bench.input(bench.jupiter, 0, 1);
    int slot = 0;
    const auto frame = [&] {
        return bench.gpuSeconds([&](gpu::CommandBuffer& cb) {
            auto encoder = cb.makeRenderCommandEncoder(bench.pass);
            bench.giant->encode(*encoder, bench.frameBuffer, *bench.jupiter.planet, input, true, height, slot, 2, {});
            encoder->endEncoding();
            slot = (slot + 1) % 3;
        });
    };
    frame(); // the driver compiles the shaders at their first draw
    for (auto _ : state) state.SetIterationTime(frame());
}
BENCHMARK(GiantFrameGPU)->UseManualTime()->Unit(benchmark::kMillisecond);

/// Seconds of the sample Saturn's ring flight at 1280 x 720: the cull, the disc, the particles and
/// the sheet.
void RingFlightGPU(benchmark::State& state) {
    Bench bench;
    const auto input = bench.input(bench.saturn, 1, 0.8);
    const auto* planet = bench.saturn.planet.get();
    int slot = 0;
    const auto frame = [&] {
        return bench.gpuSeconds([&](gpu::CommandBuffer& cb) {
            const bool drawn = bench.rings->encodePrepass(cb, input, *planet, bench.frameBuffer, true, height, slot);
            auto encoder = cb.makeRenderCommandEncoder(bench.pass);
            bench.giant->encode(*encoder, bench.frameBuffer, *planet, input, true, height, slot, 2, {});
            if (drawn) bench.rings->encode(*encoder, bench.frameBuffer, slot);
            encoder->endEncoding();
            slot = (slot + 1) % 3;
        });
    };
    frame();
    for (auto _ : state) state.SetIterationTime(frame());
}
BENCHMARK(RingFlightGPU)->UseManualTime()->Unit(benchmark::kMillisecond);

/// Seconds of the particle cull kernel alone, and the particles it keeps.
void RingParticleCull(benchmark::State& state) {
    Bench bench;
    const auto input = bench.input(bench.saturn, 1, 0.8);
    int slot = 0;
    const auto frame = [&] {
        const double seconds = bench.gpuSeconds([&](gpu::CommandBuffer& cb) {
            bench.rings->encodePrepass(cb, input, *bench.saturn.planet, bench.frameBuffer, true, height, slot);
        });
        std::uint32_t count = 0;
        std::memcpy(&count, static_cast<const std::uint8_t*>(bench.rings->argumentBuffer(slot)->contents()) + 4, 4);
        state.counters["particles"] = count;
        slot = (slot + 1) % 3;
        return seconds;
    };
    frame();
    for (auto _ : state) state.SetIterationTime(frame());
}
BENCHMARK(RingParticleCull)->UseManualTime()->Unit(benchmark::kMillisecond);

/// A comet renderer over the sample data with the sample Moon's comet site at site time 6, its textures
/// loaded.
struct CometBench {
    CometBench() {
        platform::Defaults::setArguments({"-dataRoot", std::string(NIMBREL_SAMPLE_APP) + "/Contents/Resources/PlanetData"});
        comets = giants::CometRenderer::make(render::PipelineFactory(bench.device, bench.library), gpu::PixelFormat::bgra8Unorm,
                                             gpu::PixelFormat::depth32Float);
        moon = bench.world("moon");
        if (!comets) std::abort();
        const auto& site = moon.tour.sites.at(0);
        in = bench.input(moon, 0, 1);
        in.camera = data::PathInterpolator(site.keyframes).pose(6);
        render::carrySiteBlocks(in, site);
        // Its textures load in the background.
        if (!testing_support::eventually([&] {
                if (comets->active()) return true;
                frame();
                return false;
            }))
            std::abort();
    }

    void frame() {
        comets->addEyeBackground(*eye, in, double(width) / height);
        comets->prepare(in, moon.planet->manifest(), 1.0, glm::vec4(0), eye);
    }

    Bench bench;
    std::unique_ptr<giants::CometRenderer> comets;
    World moon;
    render::FrameInput in;
    // Held as the frame holds it, so that passing it makes no copy.
    std::optional<atmosphere::EyeFrame> eye = [] {
        atmosphere::EyeFrame e;
        e.enabled = true;
        e.background.assign(16 * 9, 0.0f);
        return e;
    }();
};

/// The comet's CPU steps of one frame once its textures are in: the eye's background and the record.
void CometCPU(benchmark::State& state) {
    CometBench comet;
    comet.frame();
    const std::size_t before = allocations::count();
    for (auto _ : state) comet.frame();
    state.counters["allocations"] =
        benchmark::Counter(double(allocations::count() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(CometCPU)->Unit(benchmark::kMicrosecond);

/// Seconds of the comet's full-screen draw at 1280 x 720 on the GPU.
void CometFrameGPU(benchmark::State& state) {
    CometBench comet;
    const auto frame = [&] {
        return comet.bench.gpuSeconds([&](gpu::CommandBuffer& cb) {
            auto encoder = cb.makeRenderCommandEncoder(comet.bench.pass);
            comet.comets->encode(*encoder, comet.bench.frameBuffer);
            encoder->endEncoding();
        });
    };
    frame();
    for (auto _ : state) state.SetIterationTime(frame());
}
BENCHMARK(CometFrameGPU)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
