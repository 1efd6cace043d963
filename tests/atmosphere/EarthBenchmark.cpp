// The Earth's costs on llvmpipe: the GPU time of a full rebuild of the atmosphere tables, of the sky
// view whole and one band of it, of the aerial volume whole and one band of it, and the main thread's
// time to prepare an Earth frame.

#include "atmosphere/EarthEffects.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/PixelFormat.hpp"
#include "render/device/PipelineFactory.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using atmosphere::EarthEffects;

data::PlanetManifest manifest(const std::string& id, bool clouds) {
    const std::string earth = clouds ? R"({"clouds":"clouds.nbt","nightLights":"night.nbt"})" : R"({"top":100000})";
    return platform::json::decode<data::PlanetManifest>(
        R"({"id":")" + id + R"(","name":"Earth","radius":6378137,"flattening":0.0033528,"minHeight":-500,)"
        R"("maxHeight":4000,"tour":"tour.json","layers":[],"earth":)" + earth + "}");
}

struct Bench {
    std::shared_ptr<gpu::Device> device = gpu::Device::createSystemDefault();
    std::shared_ptr<gpu::Library> library = device ? device->makeLibrary(NIMBREL_BENCH_SHADERS) : nullptr;
    std::shared_ptr<gpu::CommandQueue> queue = device ? device->makeCommandQueue() : nullptr;
    std::shared_ptr<gpu::Buffer> frameBuffer = device ? device->makeBuffer(sizeof(gpu::NBFrameUniforms)) : nullptr;
    std::unique_ptr<EarthEffects> earth;

    bool ready(benchmark::State& state, int bands) {
        if (!library) {
            state.SkipWithError("no GPU device or shader library");
            return false;
        }
        EarthEffects::Settings settings;
        settings.skyViewBands = bands;
        settings.eyeProbe = false;
        earth = std::make_unique<EarthEffects>(render::PipelineFactory(device, library), gpu::PixelFormat::rgba16Float,
                                               gpu::PixelFormat::invalid, settings);
        return true;
    }

    render::FrameInput input(double altitude) const {
        render::FrameInput in;
        in.camera.lonDeg = -112;
        in.camera.latDeg = 36;
        in.camera.altitude = altitude;
        in.sunDirection = glm::normalize(glm::dvec3(0.3, -0.5, 0.8));
        return in;
    }

    /// One frame; returns the GPU seconds of the work `encode` adds.
    template <class Encode> double frame(const data::PlanetManifest& m, double altitude, Encode encode) {
        gpu::NBFrameUniforms u{};
        u.cameraAltitude = float(altitude);
        u.sunENU = glm::vec4(0.0f, 0.6f, 0.8f, 0.0f);
        u.cameraBack = glm::vec4(0, -1, 0, 0);
        u.cameraRight = glm::vec4(1, 0, 0, 0);
        u.cameraUp = glm::vec4(0, 0, 1, 0);
        std::memcpy(frameBuffer->contents(), &u, sizeof u);
        earth->prepare(0, m, "/nonexistent", input(altitude), false, altitude, 1, std::nullopt);
        auto cmd = queue->makeCommandBuffer();
        encode(*cmd);
        cmd->commit();
        cmd->waitUntilCompleted();
        return cmd->gpuEndTime() - cmd->gpuStartTime();
    }
};

void tables(benchmark::State& state) {
    Bench b;
    if (!b.ready(state, 4)) return;
    int n = 0;
    for (auto _ : state) {
        // Another world's id every time: the tables are computed again.
        const auto m = manifest("earth" + std::to_string(n++), false);
        state.SetIterationTime(b.frame(m, 1000, [&](gpu::CommandBuffer& cmd) { b.earth->encodeTables(cmd, m); }));
    }
}
BENCHMARK(tables)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

/// The sky view rebuilt whole (one band of 192 rows) or in bands of 48 rows: each frame moves the
/// camera 500 m, far enough to start a rebuild.
void skyView(benchmark::State& state) {
    Bench b;
    if (!b.ready(state, int(state.range(0)))) return;
    const auto m = manifest("earth", false);
    const glm::dvec3 sun(0.0, 0.6, 0.8);
    auto encode = [&](double altitude) {
        return [&, altitude](gpu::CommandBuffer& cmd) {
            b.earth->encodeTables(cmd, m);
            b.earth->encodeSkyView(cmd, b.frameBuffer, sun, altitude);
        };
    };
    b.frame(m, 1000, encode(1000)); // the tables
    b.frame(m, 1000, encode(1000)); // the first whole build
    double altitude = 1000;
    for (auto _ : state) {
        altitude += 500;
        state.SetIterationTime(b.frame(m, altitude, encode(altitude)));
    }
}
BENCHMARK(skyView)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

/// The aerial volume rebuilt whole (the camera jumps 200 m) or in bands (it moves 20 m).
void aerial(benchmark::State& state) {
    Bench b;
    if (!b.ready(state, 4)) return;
    const auto m = manifest("earth", false);
    const glm::dvec3 sun(0.0, 0.6, 0.8);
    auto encode = [&](double altitude) {
        return [&, altitude](gpu::CommandBuffer& cmd) {
            b.earth->encodeTables(cmd, m);
            b.earth->encodeAerial(cmd, b.frameBuffer, sun, altitude);
        };
    };
    b.frame(m, 1000, encode(1000));
    double altitude = 1000;
    for (auto _ : state) {
        altitude += double(state.range(0));
        state.SetIterationTime(b.frame(m, altitude, encode(altitude)));
    }
}
BENCHMARK(aerial)->Arg(200)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

/// The main thread's preparation of one Earth frame, with its map requests and sky terms.
void prepare(benchmark::State& state) {
    Bench b;
    if (!b.ready(state, 4)) return;
    const auto m = manifest("earth", true);
    const auto in = b.input(1500);
    gpu::NBFrameUniforms u{};
    u.sunENU = glm::vec4(0.0f, 0.6f, 0.8f, 0.0f);
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.earth->prepare(0, m, "/nonexistent", in, true, 1500, 1, std::nullopt));
        b.earth->adjustSky(u, 1500);
    }
}
BENCHMARK(prepare)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
