// The coronal mass ejections' cost with the sample CME table while all three of its CMEs are under way:
// the CPU time of the shell model for one frame (frame matrix, apexes, shells and the uniform header),
// and the GPU time of the march for a 1280 x 720 drawable at the default scale.

#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/PixelFormat.hpp"
#include "render/device/PipelineFactory.hpp"
#include "space/CMERenderer.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr double rsun = 6.957e8;

space::CMETable sampleTable() {
    auto table = space::CMETable::loadFile(std::filesystem::path(NIMBREL_SAMPLE_APP) /
                                           "Contents/Resources/PlanetData/cme/may2024.json");
    if (!table) std::abort();
    return *table;
}

/// Twenty Sun radii from the Sun's centre, looking at it, 18 hours after the table's epoch.
space::CMERenderer::View view(const space::CMETable& table) {
    space::CMERenderer::View v;
    v.cameraFromSun = {0, -20 * rsun, 8 * rsun};
    v.forward = {0, 20, -8};
    v.right = {1, 0, 0};
    v.up = {0, 8, 20};
    v.fovYDeg = 60;
    v.sceneDate = table.epoch() + 18 * 3600;
    v.drawableWidth = 1280;
    v.drawableHeight = 720;
    v.gradeExponent = 2;
    return v;
}

void CMEShellsCPU(benchmark::State& state) {
    const auto table = sampleTable();
    const auto v = view(table);
    const space::CMERenderer::Settings settings;
    for (auto _ : state) {
        auto uniforms = space::CMERenderer::header(v, table.sunRadiusM, settings);
        const double seconds = v.sceneDate - table.epoch();
        const glm::dmat3 m = space::CMERenderer::frameMatrix(space::CMERenderer::Frame::carrington, v.sceneDate);
        int count = 0;
        for (std::size_t i = 0; i < table.cmes.size() && count < 4; ++i)
            if (const auto apex = table.cmes[i].apex(seconds))
                count += space::CMERenderer::fill(uniforms.shells[count], table, i, apex->height, apex->speed, seconds,
                                                  m, true, true);
        uniforms.shellCount = count;
        benchmark::DoNotOptimize(uniforms);
    }
}
BENCHMARK(CMEShellsCPU)->Unit(benchmark::kMicrosecond);

/// GPU seconds of one prepass (shells and march) for a 1280 x 720 drawable.
void CMEMarchGPU(benchmark::State& state) {
    std::string failure;
    const auto device = gpu::Device::createSystemDefault({}, &failure);
    if (!device) {
        std::fprintf(stderr, "no device: %s\n", failure.c_str());
        std::abort();
    }
    const auto library = device->makeDefaultLibrary();
    if (!library) std::abort();
    const auto queue = device->makeCommandQueue();
    const auto table = sampleTable();
    auto cme = space::CMERenderer::make(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm,
                                        gpu::PixelFormat::depth32Float, table);
    if (!cme) std::abort();
    const auto v = view(table);
    const auto frame = [&] {
        auto cb = queue->makeCommandBuffer();
        if (!cme->encodePrepass(*cb, v)) std::abort();
        cb->commit();
        cb->waitUntilCompleted();
        return cb->gpuEndTime() - cb->gpuStartTime();
    };
    // The first prepass bakes the noise and the profiles, and the driver compiles the shaders.
    frame();
    for (auto _ : state) state.SetIterationTime(frame());
    state.counters["shells"] = double(cme->lastShells().size());
}
BENCHMARK(CMEMarchGPU)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
