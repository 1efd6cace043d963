// The GPU time of the models' pre-passes on the software renderer: the snap kernel over 64 instances
// and the sun shadow map of their casters, rendered every frame (no cache), measured as the wall time
// of a command buffer holding only them.

#include "NbmWriter.hpp"
#include "SpacecraftShapes.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/PipelineFactory.hpp"
#include "terrain/Clipmap.hpp"
#include "terrain/ModelRenderer.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>

namespace {

void modelPrepasses(benchmark::State& state) {
    // The scene is the same in every iteration, so with the cache on, later frames could reuse the
    // first one's shadow map.
    platform::Defaults::setArguments({"-shadowCache", "0"});
    const auto device = gpu::Device::createSystemDefault();
    const auto library = device ? device->makeDefaultLibrary() : nullptr;
    if (!library) {
        // SkipWithError does not leave the function, hence the return; nothing has been written to
        // disk yet.
        state.SkipWithError("no GPU or shader library");
        return;
    }
    const auto root = std::filesystem::temp_directory_path() / "nimbrel-model-benchmark";
    std::filesystem::create_directories(root / "models");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // renderer looks for it.
    std::ofstream(root / "models/lander.nbm", std::ios::binary) << nbm::lander();

    terrain::ModelRenderer models(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm, gpu::PixelFormat::depth32Float);
    models.dataRoot = root;
    constexpr double degree = std::numbers::pi / 180, radius = 1737400;
    std::vector<data::Tour::Spacecraft> placements(64);
    for (int k = 0; k < 64; ++k) {
        auto& p = placements[std::size_t(k)];
        p.model = "lander";
        // Dividing by the cosine of the latitude makes the columns a true 15 m apart, from 60 m
        // west to 45 m east; the rows run from 30 to 135 m north.
        p.lon = 10 + (k % 8 - 4) * 15 / (radius * std::cos(20 * degree) * degree);
        p.lat = 20 + (k / 8 + 2) * 15 / (radius * degree);
        p.heading = 11.0 * k;
    }
    models.setSite(placements);
    // Loading must be over before the timing starts, or the first frames would have fewer models
    // to work on.
    models.waitForBackgroundWork();

    render::FrameInput input;
    input.camera.lonDeg = 10;
    input.camera.latDeg = 20;
    input.camera.altitude = 20;
    input.camera.pitchDeg = -20;
    const auto enu = data::CameraMath::enuBasis(10, 20);
    input.sunDirection = glm::normalize(enu.east + enu.up);
    data::PlanetManifest manifest;
    manifest.name = "Moon";
    manifest.radius = radius;
    terrain::Clipmap clipmap(*device);
    // One level with a step of 1e-4 degrees, about 3 m, whose origin lies 128 steps, about 388 m,
    // south of the camera.
    clipmap.levels.push_back({0, 10 - 128 * 1e-4, 20 - 128 * 1e-4, 1e-4, 64});
    const glm::dmat4 viewProj =
        data::CameraMath::projection(50, 16.0 / 9, 0.5) * data::CameraMath::viewMatrix(input.camera);

    // Filled once, since the camera does not move; the latitude is in radians here but in degrees
    // in the camera.
    gpu::NBFrameUniforms frame{};
    frame.radius = float(radius);
    frame.latRad = float(20 * degree);
    frame.cameraAltitude = 20;
    const auto frameBuffer = device->makeBuffer(&frame, sizeof frame);
    // Single texels are enough to bind: the same five textures serve both texture arguments of
    // encodePrepass, and only the time is measured, not where the models end up.
    auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::r32Float, 1, 1, false);
    std::array<std::shared_ptr<gpu::Texture>, 5> textures;
    for (auto& t : textures) t = device->makeTexture(d);
    const auto sampler = device->makeSampler({});
    const auto queue = device->makeCommandQueue();
    int slot = 0;
    for (auto _ : state) {
        // This runs inside the timed loop, so its CPU time is part of the result.
        models.prepare(slot, input, manifest, viewProj, 1080, clipmap);
        slot = (slot + 1) % 3;
        auto cmd = queue->makeCommandBuffer();
        models.encodePrepass(*cmd, frameBuffer, textures, textures, sampler, sampler);
        cmd->commit();
        // Without the wait an iteration would end at the commit and leave out the GPU's work.
        cmd->waitUntilCompleted();
    }
    state.counters["instances"] = models.instanceCount();
    state.counters["casters"] = double(models.frame().casters.size());
    // A total, not an average: with the cache off it should grow with the number of iterations.
    state.counters["shadowRenders"] = models.shadowRenders();
    std::filesystem::remove_all(root);
}
// The thread sleeps while the GPU works, so CPU time would miss most of the cost; wall time also
// sets the number of iterations.
BENCHMARK(modelPrepasses)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
