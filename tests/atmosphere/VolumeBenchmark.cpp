// The volume effects' cost per frame: the CPU time of `prepare` (goal: under 0.2 ms, no allocation) for
// a world with three haze layers and three plumes, under the haze and above it (with the limb fill),
// and the GPU time of 1280 x 720 frames on the device at hand: the haze sky marched per pixel, the limb
// sky (its kernel and its fragment), and the plumes splatted and composited or marched.

#include "SkyFrame.hpp"

#include "../data/AllocationCounter.hpp"
#include "atmosphere/AtmosphereSettings.hpp"
#include "atmosphere/VolumeEffects.hpp"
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
#include "render/settings/Settings.hpp"
#include "render/settings/SettingsSource.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace atmosphere;
using namespace atmosphere::testing;

const char* worldKeys = R"("haze": {"layers": [
      {"extinction": [1.4e-5, 2.2e-5, 3.4e-5], "albedo": [0.95, 0.8, 0.5], "scaleHeight": 40000},
      {"kind": "bands", "altitude": 50000, "scaleHeight": 60000, "bottom": 50000, "top": 300000,
       "extinction": [1e-6], "period": 40000, "contrast": 0.5},
      {"kind": "shell", "altitude": 500000, "scaleHeight": 20000, "extinction": [2e-7]}],
    "top": 600000, "exposureCurve": [[0, 1], [300000, 0.8]]},
  "plumes": {"sources": [
      {"lon": 0.2, "lat": 0, "scaleHeight": 3000, "color": [1, 0.9, 0.8]},
      {"lon": -0.3, "lat": 0.2, "kind": "umbrella", "scaleHeight": 20000, "radius": 40000, "length": 60000, "color": [1]},
      {"lon": 0.1, "lat": 0.3, "toLon": 0.3, "toLat": 0.35, "kind": "curtain", "scaleHeight": 2000, "color": [1]}]})";

struct Bench {
    Bench() {
        std::string failure;
        device = gpu::Device::createSystemDefault({}, &failure);
        if (!device) std::abort();
        library = device->makeLibrary(NIMBREL_BENCH_SHADERS);
        if (!library) std::abort();
        queue = device->makeCommandQueue();
    }
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Library> library;
    std::shared_ptr<gpu::CommandQueue> queue;
};

/// A 1280 x 720 frame of the world: a camera at `altitude` looking north at `pitch`.
Frame frameAt(double altitude, double pitch) {
    Frame f(0, pitch, towards(60, 25), 60, false);
    f.manifest = world(worldKeys);
    f.manifest.radius = 2574730;
    f.altitude = altitude;
    f.input.camera.altitude = altitude;
    f.width = 1280;
    f.height = 720;
    f.header();
    return f;
}

VolumeEffects::View viewOf(const Frame& f) {
    const gpu::NBFrameUniforms& u = f.uniforms;
    VolumeEffects::View v;
    v.right = glm::dvec3(u.cameraRight);
    v.up = glm::dvec3(u.cameraUp);
    v.back = glm::dvec3(u.cameraBack);
    v.tanHalfFovY = u.tanHalfFovY;
    v.aspect = u.aspect;
    v.drawableHeight = f.height;
    return v;
}

/// The volume settings the renderer's configuration gives this process.
VolumeEffects::Settings processSettings() {
    return atmosphere::readVolumeSettings(render::ProcessReads(render::processSettings()), render::DeviceClass::lowEnd(),
                                          render::lowEndTerrain());
}

void VolumePrepare(benchmark::State& state, double altitude) {
    Bench bench;
    VolumeEffects volume(render::PipelineFactory(bench.device, bench.library), colourFormat, depthFormat, processSettings());
    Frame f = frameAt(altitude, altitude > 1e6 ? -45 : 5);
    const VolumeEffects::View view = viewOf(f);
    int slot = 0;
    volume.prepare(slot, f.manifest, f.input, altitude, true, view);
    const std::size_t before = allocations::count();
    for (auto _ : state) {
        slot = (slot + 1) % 3;
        benchmark::DoNotOptimize(volume.prepare(slot, f.manifest, f.input, altitude, true, view));
    }
    state.counters["allocations"] =
        benchmark::Counter(double(allocations::count() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(VolumePrepare, underTheHaze, 2000.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(VolumePrepare, aboveTheLimb, 1500000.0)->Unit(benchmark::kMicrosecond);

/// GPU seconds of one frame's volume work: the pre-passes and, in one render pass, the haze sky and
/// the plumes.
void VolumeFrameGPU(benchmark::State& state, double altitude, double pitch, bool splat) {
    Bench bench;
    VolumeEffects::Settings settings = processSettings();
    settings.plumeSplat = splat ? 1.0 : 0.0;
    VolumeEffects volume(render::PipelineFactory(bench.device, bench.library), colourFormat, depthFormat, settings);
    Frame f = frameAt(altitude, pitch);
    volume.prepare(0, f.manifest, f.input, altitude, true, viewOf(f));
    auto uniforms = bench.device->makeBuffer(&f.uniforms, sizeof f.uniforms);
    auto colour = gpu::TextureDescriptor::texture2D(colourFormat, 1280, 720, false);
    colour.usage = gpu::TextureUsage::renderTarget;
    colour.storageMode = gpu::StorageMode::gpuPrivate;
    auto depth = gpu::TextureDescriptor::texture2D(depthFormat, 1280, 720, false);
    depth.usage = gpu::TextureUsage::renderTarget;
    depth.storageMode = gpu::StorageMode::gpuPrivate;
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = bench.device->makeTexture(colour);
    pass.colorAttachments[0].loadAction = gpu::LoadAction::clear;
    pass.depthAttachment.texture = bench.device->makeTexture(depth);
    pass.depthAttachment.clearDepth = 0;
    for (auto _ : state) {
        auto cb = bench.queue->makeCommandBuffer();
        volume.encodeLimb(*cb, uniforms);
        volume.encodePrepass(*cb, uniforms);
        auto encoder = cb->makeRenderCommandEncoder(pass);
        if (auto sky = volume.skyPipeline()) {
            encoder->setRenderPipelineState(sky);
            encoder->setVertexBuffer(uniforms, 0, 0);
            encoder->setVertexBuffer(volume.buffer, 0, 6);
            encoder->setFragmentBuffer(volume.buffer, 0, 6);
            const std::uint32_t vertices = volume.skyVertexCount();
            volume.bindSky(*encoder, uniforms);
            encoder->setFragmentBuffer(uniforms, 0, 0);
            if (vertices > 0) encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, vertices);
        }
        volume.encodePlumes(*encoder, uniforms);
        encoder->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
        state.SetIterationTime(cb->gpuEndTime() - cb->gpuStartTime());
    }
}
// Under the haze with the plumes ahead, by either plume path; the limb sky from high above.
BENCHMARK_CAPTURE(VolumeFrameGPU, hazeAndPlumesMarched, 2000.0, 5.0, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(VolumeFrameGPU, hazeAndPlumesSplatted, 2000.0, 5.0, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(VolumeFrameGPU, limbSky, 1500000.0, -45.0, false)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
