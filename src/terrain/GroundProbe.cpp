/*
 * Estimates the terrain height near the camera from samples a compute pass writes into one buffer
 * per frame slot. `encode` records the pass and marks the slot valid; a later `read` of that slot
 * reduces the samples to their highest finite value and blends it into `smoothedHeight`. That
 * height feeds back into `pattern`, which sizes the next sample grid by the camera's height above
 * it. A slot has to be read before it is encoded again, since both use the same buffer.
 */
#include "terrain/GroundProbe.hpp"

#include "gpu/TerrainShaders.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/frame/FrameRate.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace terrain {

namespace {

namespace shaders = gpu::terrainShaders;
// One float per probe thread; `read` copies this many, so a result buffer must hold at least four
// bytes for each.
constexpr int samples = int(shaders::probeThreads);

} // namespace

// A failed pipeline leaves `enabled` as set: `encode` then returns before it marks a slot valid,
// which in turn makes every `read` return early.
GroundProbe::GroundProbe(const render::PipelineFactory& factory, const GroundProbeSettings& settings)
    : enabled(settings.enabled), log(settings.log) {
    try {
        pipeline = factory.computePipeline(shaders::probeKernel);
    } catch (const platform::Error&) {
        pipeline.reset(); // the factory has logged it; the probe stays off
    }
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        buffers[i] = factory.device().makeBuffer(shaders::probeResultBytes);
        if (!buffers[i]) continue; // a slot without its buffer never probes
        buffers[i]->setLabel("Ground probe " + std::to_string(i));
        std::memset(buffers[i]->contents(), 0xff, shaders::probeResultBytes); // not a number until written
    }
}

double GroundProbe::smoothed(std::optional<double> previous, double sample, int refreshesPerFrame) {
    if (!previous) return sample;
    const double v = *previous;
    // The ground dropping away is followed gently; rising ground, or a jump of 2 km, at once.
    if (sample > v || std::abs(sample - v) >= 2000) return sample;
    // At two refreshes per frame this is two 5 % steps in one. From 100 m towards a 90 m sample,
    // one step gives 99.5 m, the double step 99.025 m.
    const double k = refreshesPerFrame >= 2 ? 1 - 0.95 * 0.95 : 0.05;
    return v + (sample - v) * k;
}

void GroundProbe::restart() {
    valid = {false, false, false};
    provisional = true;
}

void GroundProbe::read(int slot, double cameraAltitude) {
    if (!enabled || slot < 0 || slot >= int(valid.size()) || !valid[std::size_t(slot)] || !buffers[std::size_t(slot)])
        return;
    float heights[samples];
    std::memcpy(heights, buffers[std::size_t(slot)]->contents(), sizeof heights);
    std::optional<double> highest;
    // Samples that are infinite or not a number are skipped, including the 0xff fill. With none
    // left, the old height and the `provisional` flag both stay.
    for (const float h : heights)
        if (std::isfinite(h)) highest = std::max(highest.value_or(-INFINITY), double(h));
    if (!highest) return;
    lastSample = highest;
    smoothedHeight = smoothed(provisional ? std::nullopt : smoothedHeight, *highest,
                              render::FrameRate::refreshesPerFrame());
    provisional = false;
    // Logs the 1st, 61st, 121st result and so on.
    if (log && ++logCount % 60 == 1)
        platform::Log::system(platform::stringf("ground %.1f (sample %.1f) agl %.1f", *smoothedHeight, *highest,
                                                cameraAltitude - *smoothedHeight));
}

std::array<float, 4> GroundProbe::pattern(const data::CameraPose& camera, std::optional<double> ground,
                                          double radius, double finestCellMetres) {
    // Until a height is known, 1000 m above ground is assumed, giving a 20 m spacing and a 1000 m
    // half-extent.
    const double agl = ground ? camera.altitude - *ground : 1000.0;
    // The finest cell the clipmap would ask for at this height, never below its finest cell.
    const double spacing = std::max(finestCellMetres, agl <= 30 ? 0.6 : 0.02 * agl);
    // A camera at or below the estimated ground still probes 30 m around itself.
    const double extent = std::clamp(agl, 30.0, 3000.0);
    const double degPerMetre = 180 / (std::numbers::pi * radius);
    // The floor keeps the division below finite at the poles: the longitude extent is at most 20
    // times the latitude extent.
    const double cosLat = std::max(std::cos(camera.latDeg * std::numbers::pi / 180), 0.05);
    return {float(extent * degPerMetre / cosLat), float(extent * degPerMetre), float(spacing * degPerMetre), 0.0f};
}

void GroundProbe::encode(gpu::CommandBuffer& cmd, int slot, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                         const std::array<std::shared_ptr<gpu::Texture>, 5>& heightTextures,
                         const std::shared_ptr<gpu::Sampler>& sampler, const data::CameraPose& camera, double radius,
                         double finestCellMetres) {
    if (!enabled || !pipeline || slot < 0 || slot >= int(valid.size()) || !buffers[std::size_t(slot)]) return;
    const auto encoder = cmd.makeComputeCommandEncoder();
    if (!encoder) return;
    encoder->setLabel("Ground probe");
    const std::array<float, 4> parameters = pattern(camera, smoothedHeight, radius, finestCellMetres);
    encoder->setComputePipelineState(pipeline);
    static_assert(sizeof parameters == shaders::probePatternBytes);
    encoder->setBuffer(frameUniforms, 0, shaders::probeFrameBuffer);
    encoder->setBytes(parameters.data(), sizeof parameters, shaders::probePatternBuffer);
    encoder->setBuffer(buffers[std::size_t(slot)], 0, shaders::probeResultBuffer);
    for (std::size_t i = 0; i < heightTextures.size(); ++i)
        encoder->setTexture(heightTextures[i], shaders::probeHeightTextures + static_cast<std::uint32_t>(i));
    encoder->setSamplerState(sampler, shaders::probeSampler);
    render::nb_dispatchThreads(*encoder, {shaders::probeThreads, 1, 1}, {shaders::probeThreads, 1, 1});
    encoder->endEncoding();
    // Set once the pass is encoded, not when the GPU has finished it, so the caller must wait for
    // the command buffer before `read`.
    valid[std::size_t(slot)] = true;
}

} // namespace terrain
