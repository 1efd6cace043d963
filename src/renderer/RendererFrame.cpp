// The CPU half of a frame: the slot, the frame input, the render size, near plane and matrices, then the
// passes' CPU stages in their fixed order around the renderer's own steps (the record's header, the eye
// model, the layer records), and the copy into the slot's buffer. Also the completion of a frame on the
// GPU.

#include "renderer/Renderer.hpp"

#include "atmosphere/EyeAdaptation.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "data/resources/PlanetResources.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/Termination.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/DeviceClass.hpp"
#include "render/FrameUniforms.hpp"
#include "render/HitchLog.hpp"
#include "render/PerfOptions.hpp"
#include "render/Upscaler.hpp"
#include "renderer/FramePass.hpp"
#include "terrain/MeshBodyRenderer.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace render {

namespace {

constexpr double degToRad = std::numbers::pi / 180.0;

bool finiteSize(platform::Size size) { return std::isfinite(size.width) && std::isfinite(size.height); }

} // namespace

void Renderer::draw(platform::View& view) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (DeviceClass::lowEnd()) applyPerfSwap();
    if (!frameSource || !planet_) return;
    const bool hitch = HitchLog::enabled();
    const double t0 = hitch ? platform::mediaTime() : 0;
    if (!takeFrameSlot()) return;
    cpuEncodeStart = platform::mediaTime();
    if (hitch) hitchWaits = {cpuEncodeStart - t0, 0, t0};
    frameIndex = (frameIndex + 1) % 3;

    FrameContext frame;
    frame.slot = frameIndex;
    prepareFrame(view, frame);
    encodeFrame(view, frame);
}

bool Renderer::takeFrameSlot() {
    // A frame on the GPU may take seconds (a software renderer on a busy machine): the wait looks at the
    // program's end in short steps, so that the teardown need not wait for the frames in flight.
    constexpr double step = 0.02;
    while (!inflight.wait(step))
        if (platform::Termination::endPending()) return false;
    return true;
}

void Renderer::drawableSizeWillChange(platform::View& view, platform::Size size) {
    lastDrawableSize = upscaler && upscaler->renderSize() ? renderSize(view) : size;
}

void Renderer::prepareFrame(platform::View& view, FrameContext& frame) {
    using Stage = FramePass::Stage;
    beginFrame(view, frame);
    passes_->prepare(Stage::view, frame);
    if (frame.groundStats) lastStats = *frame.groundStats;
    fillRecordHeader(frame);
    updateEye(frame);
    FrameUniforms::fillLayers(frame.uniforms, {frame.planet->activeLayers(), frame.input->camera, frame.manifest->radius});
    // The record's sky, space, Sun, volume, Earth and comet adjustments, in the order their declared
    // reads and writes give.
    passes_->prepare(Stage::record, frame);

    frame.uniformBuffer = uniformBuffers[frame.slot];
    frame.instanceBuffer = instanceBuffers[frame.slot];
    std::memcpy(frame.uniformBuffer->contents(), &frame.uniforms, sizeof frame.uniforms);
    passes_->prepare(Stage::draw, frame);
}

void Renderer::beginFrame(platform::View& view, FrameContext& frame) {
    frame.planet = planet_;
    const data::PlanetManifest& manifest = frame.planet->manifest();
    frame.manifest = &manifest;
    frame.terrainWorld = !manifest.isGiant() && !manifest.isSpace() && !manifest.isMeshBody() && !manifest.isStar();
    frame.enhanced = surfaceDetail != 0;
    frame.detailTier = static_cast<int>(detailTier);
    frame.debugFlags = debugFlags;
    frame.wireframe = wireframe;
    frame.pipelineShaderBits = pipelineShaderBits;

    // The input, spun for a mesh body, and kept usable for the maths below whatever its producer did.
    FrameInput input = frameSource();
    if (manifest.isMeshBody()) input = terrain::MeshBodyRenderer::applySpin(input);
    lastFrameInput = sanitized(std::move(input));
    frame.input = &*lastFrameInput;
    const data::CameraPose& camera = frame.input->camera;

    frame.renderSize = renderSize(view);
    if (finiteSize(frame.renderSize)) lastDrawableSize = frame.renderSize;
    const double renderHeight = frame.renderSize.height;
    frame.aspect = frame.renderSize.width > 0 && renderHeight > 0 ? frame.renderSize.width / renderHeight : 16.0 / 9.0;
    frame.tanHalfFov = std::tan(camera.fovYDeg * degToRad / 2);
    frame.pixelAngle = FrameUniforms::pixelAngle(camera.fovYDeg, renderHeight);
    frame.drawableSize = lastDrawableSize;

    passes_->prepare(FramePass::Stage::nearPlane, frame);
    frame.nearPlane = nearPlane(*frame.input, manifest, frame.ownedNearPlane);
    frame.cameraAltitude = FrameUniforms::cameraAltitude(camera, manifest.radius, manifest.flattening);

    frame.proj = data::CameraMath::projection(camera.fovYDeg, frame.aspect, frame.nearPlane);
    frame.view = data::CameraMath::viewMatrix(camera);
    frame.viewProj = frame.proj * frame.view;
    lastViewProj = frame.viewProj;
}

void Renderer::fillRecordHeader(FrameContext& frame) {
    const FrameInput& in = *frame.input;
    const data::PlanetManifest& manifest = *frame.manifest;
    const data::PlanetResources& planet = *frame.planet;
    gpu::NBFrameUniforms& u = frame.uniforms;
    FrameUniforms::fillHeader(u, {manifest, in.camera, in.sunDirection, in.time, in.exposure, frame.viewProj,
                                  frame.aspect, FrameUniforms::exposureMulSetting()});
    passes_->prepare(FramePass::Stage::exposure, frame);
    FrameUniforms::fillLightingAndDetail(
        u, {manifest, FrameUniforms::lightingStrengthSetting(), in.earth ? &*in.earth : nullptr,
            planet.activeLayers().size(), planet.detailTiles().has_value(), debugFlags, skySamples, surfaceDetail,
            detailTier, residualGainOverride});
    if (manifest.clouds) {
        const auto& cloudMap = planet.cloudTexture();
        FrameUniforms::fillClouds(
            u, {*manifest.clouds, manifest,
                cloudMap ? std::optional<gpu::PixelFormat>(cloudMap->pixelFormat()) : std::nullopt,
                planet.cloudNoise() != nullptr, in.camera, frame.cameraAltitude, in.time, frame.pixelAngle,
                config_.once.cloudStructureOverride});
    }
}

void Renderer::updateEye(FrameContext& frame) {
    using Stage = FramePass::Stage;
    passes_->prepare(Stage::eyeProbe, frame);
    passes_->prepare(Stage::sunVisibility, frame);
    frame.eyeFrame = eye->update(*frame.input, *frame.manifest, frame.cameraAltitude, frame.aspect, frame.sunVisible,
                                 frame.eyeProbe);
    passes_->prepare(Stage::eye, frame);
    if (frame.eyeFrame.exposureLift != 1) FrameUniforms::multiplyExposure(frame.uniforms, frame.eyeFrame.exposureLift);
    if (frame.eyeFrame.enabled) frame.eye = frame.eyeFrame;
}

double Renderer::nearPlane(const FrameInput& input, const data::PlanetManifest& manifest,
                           std::optional<double> ringNearPlane) {
    constexpr double farthest = 10'000'000;
    if (input.space) {
        double nearest = std::numeric_limits<double>::infinity();
        for (const auto& body : input.space->bodies)
            nearest = std::min(nearest, glm::length(body.position - input.space->camera.position) - body.radius);
        const double plane = 0.001 * nearest;
        return std::isnan(plane) ? farthest : std::clamp(plane, 1.0, farthest);
    }
    if (manifest.isGiant() && ringNearPlane) return *ringNearPlane;
    return std::min(std::max(0.5, 0.02 * (input.camera.altitude - manifest.maxHeight)), 50.0);
}

void Renderer::releaseHeldRenderer(std::shared_ptr<Renderer> held) {
    if (held.use_count() == 1 && !platform::isMainThread())
        platform::DispatchQueue::main().async([held = std::move(held)] {});
}

void Renderer::frameCompleted(gpu::CommandBuffer& cmd, int slot, bool drewSun) {
    passes_->frameCompleted(slot, drewSun);
    const double gpuTime = std::max(0.0, cmd.gpuEndTime() - cmd.gpuStartTime());
    lastGPUTime.store(gpuTime);
    passTimes.add(cmd.groupTimes(), gpuTime, cmd.gpuEndTime());
    HitchLog::gpuFrame(gpuTime * 1000.0);
    if (DeviceClass::lowEnd()) stalls.frame(gpuTime);
    const double previous = smoothedGPUTime.load();
    const double smoothed = previous == 0 ? gpuTime : 0.1 * gpuTime + 0.9 * previous;
    smoothedGPUTime.store(smoothed);
    if (config_.once.logGPU && ++gpuLogCount_ % 120 == 0)
        platform::Log::system(platform::stringf("gpu %.2f ms (smoothed %.2f)", gpuTime * 1000.0, smoothed * 1000.0));
    inflight.signal();
}

void Renderer::cpuEncodeEnd() {
    cpuEncodeSum += platform::mediaTime() - cpuEncodeStart;
    ++cpuEncodeFrames;
}

} // namespace render
