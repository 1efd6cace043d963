// A frame of the renderer, from the slot it takes to its completion on the GPU: the CPU half, the
// encoding half, the end of the frame and its presentation.

#include "renderer/Renderer.hpp"

#include "atmosphere/EyeAdaptation.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "data/resources/PlanetResources.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/Termination.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Drawable.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/view/ViewDrawable.hpp"
#include "render/DeviceClass.hpp"
#include "render/FrameCapture.hpp"
#include "render/FrameEnd.hpp"
#include "render/FrameRate.hpp"
#include "render/FrameUniforms.hpp"
#include "render/HitchLog.hpp"
#include "render/OverlayCompositor.hpp"
#include "render/PerfOptions.hpp"
#include "render/Settings.hpp"
#include "render/Snapshot.hpp"
#include "render/Upscaler.hpp"
#include "renderer/FramePass.hpp"
#include "terrain/MeshBodyRenderer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <glm/geometric.hpp>
#include <limits>
#include <numbers>

namespace render {

namespace {

constexpr double degToRad = std::numbers::pi / 180.0;

bool finiteSize(platform::Size size) { return std::isfinite(size.width) && std::isfinite(size.height); }

} // namespace

void Renderer::draw(platform::View& view) {
    NIMBREL_ASSERT_MAIN_THREAD();
    // Runs before the frame takes a slot, because it works on pipelineShaderBits, which beginFrame
    // copies into the frame. Installing later would leave the copy out of step with the pipelines.
    if (DeviceClass::lowEnd()) applyPerfSwap();
    if (!frameSource || !planet_) return;
    const bool hitch = HitchLog::enabled();
    const double t0 = hitch ? platform::mediaTime() : 0;
    // No slot is held when this fails, so returning needs no signal. From here on the slot must
    // come back exactly once: encodeFrame signals it when an acquisition fails, otherwise
    // frameCompleted does.
    if (!takeFrameSlot()) return;
    cpuEncodeStart = platform::mediaTime();
    if (hitch) hitchWaits = {cpuEncodeStart - t0, 0, t0};
    // Cycles 0, 1, 2, 0. The index picks the uniform and instance buffers in prepareFrame and goes
    // back to the passes when the frame completes.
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
    // Each failed wait lasts one step, then the end of the program is checked. False means that no
    // slot was taken, so the caller must not signal.
    while (!inflight.wait(step))
        if (platform::Termination::endPending()) return false;
    return true;
}

void Renderer::drawableSizeWillChange(platform::View& view, platform::Size size) {
    lastDrawableSize = upscaler && upscaler->renderSize() ? renderSize(view) : size;
}

void Renderer::prepareFrame(platform::View& view, FrameContext& frame) {
    using Stage = FramePass::Stage;
    // Must come first: it sets the planet, manifest and input pointers that the steps below
    // dereference.
    beginFrame(view, frame);
    passes_->prepare(Stage::view, frame);
    if (frame.groundStats) lastStats = *frame.groundStats;
    fillRecordHeader(frame);
    // Needs the header filled before it, since the eye's lift multiplies the exposure already in
    // the record.
    updateEye(frame);
    FrameUniforms::fillLayers(frame.uniforms, {frame.planet->activeLayers(), frame.input->camera, frame.manifest->radius});
    // The record's sky, space, Sun, volume, Earth and comet adjustments, in the order their declared
    // reads and writes give.
    passes_->prepare(Stage::record, frame);

    frame.uniformBuffer = uniformBuffers[frame.slot];
    frame.instanceBuffer = instanceBuffers[frame.slot];
    // The record is copied here once. A change that the draw stage makes to frame.uniforms no
    // longer reaches the buffer through this copy, so adjustments belong in the record stage or
    // earlier.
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
    // The frame keeps only a pointer to this member, so lastFrameInput must not be replaced while
    // the frame is being prepared and encoded.
    lastFrameInput = sanitized(std::move(input));
    frame.input = &*lastFrameInput;
    const data::CameraPose& camera = frame.input->camera;

    frame.renderSize = renderSize(view);
    // A size that is not finite leaves the last good one standing, which frame.drawableSize then
    // takes over below.
    if (finiteSize(frame.renderSize)) lastDrawableSize = frame.renderSize;
    const double renderHeight = frame.renderSize.height;
    // A zero or NaN dimension fails the comparisons and gives 16:9, which avoids a division by
    // zero. A size of 1920 by 1080 gives about 1.78.
    frame.aspect = frame.renderSize.width > 0 && renderHeight > 0 ? frame.renderSize.width / renderHeight : 16.0 / 9.0;
    frame.tanHalfFov = std::tan(camera.fovYDeg * degToRad / 2);
    frame.pixelAngle = FrameUniforms::pixelAngle(camera.fovYDeg, renderHeight);
    // Provisional: encodeFrame replaces it with the size it really draws at and keeps this one as
    // preparedDrawableSize.
    frame.drawableSize = lastDrawableSize;

    // Goes ahead of the nearPlane call because that call reads frame.ownedNearPlane, which a pass
    // can fill in this stage.
    passes_->prepare(FramePass::Stage::nearPlane, frame);
    frame.nearPlane = nearPlane(*frame.input, manifest, frame.ownedNearPlane);
    frame.cameraAltitude = FrameUniforms::cameraAltitude(camera, manifest.radius, manifest.flattening);

    frame.proj = data::CameraMath::projection(camera.fovYDeg, frame.aspect, frame.nearPlane);
    frame.view = data::CameraMath::viewMatrix(camera);
    // View first, then projection, as glm multiplies column vectors from the right.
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
        // The cloud map may be absent; its pixel format is then passed as nullopt instead of being
        // read through a null pointer.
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
    // These two stages precede the update, which takes frame.eyeProbe and frame.sunVisible as
    // inputs.
    passes_->prepare(Stage::eyeProbe, frame);
    passes_->prepare(Stage::sunVisibility, frame);
    frame.eyeFrame = eye->update(*frame.input, *frame.manifest, frame.cameraAltitude, frame.aspect, frame.sunVisible,
                                 frame.eyeProbe);
    passes_->prepare(Stage::eye, frame);
    if (frame.eyeFrame.exposureLift != 1) FrameUniforms::multiplyExposure(frame.uniforms, frame.eyeFrame.exposureLift);
    // frame.eye stays as it was when the adaptation is off, while frame.eyeFrame holds the result
    // either way.
    if (frame.eyeFrame.enabled) frame.eye = frame.eyeFrame;
}

// Picks the near plane by world kind. In space it is a thousandth of the distance to the nearest
// body's surface, a giant takes the ring's plane if there is one, and other worlds go by the
// height above their highest terrain.
double Renderer::nearPlane(const FrameInput& input, const data::PlanetManifest& manifest,
                           std::optional<double> ringNearPlane) {
    constexpr double farthest = 10'000'000;
    if (input.space) {
        double nearest = std::numeric_limits<double>::infinity();
        for (const auto& body : input.space->bodies)
            nearest = std::min(nearest, glm::length(body.position - input.space->camera.position) - body.radius);
        // A surface 5,000,000 away gives 5000. Without bodies nearest stays infinite and the clamp
        // yields farthest; inside a body the distance is negative and the plane becomes 1. NaN is
        // tested separately because std::clamp would let it through.
        const double plane = 0.001 * nearest;
        return std::isnan(plane) ? farthest : std::clamp(plane, 1.0, farthest);
    }
    if (manifest.isGiant() && ringNearPlane) return *ringNearPlane;
    // With an altitude of 3000 and a maxHeight of 2000 this gives 0.02 * 1000 = 20. Less than 25
    // above the peaks, or below them, it stays at 0.5; from 2500 above them it stays at 50.
    return std::min(std::max(0.5, 0.02 * (input.camera.altitude - manifest.maxHeight)), 50.0);
}

// A completion handler may turn out to hold the last reference, and dropping it there would run
// the destructor off the main thread. In that case the reference moves into an empty block on the
// main queue and ends with it. Callers must move their pointer in, as a copy they kept would raise
// the count to 2.
void Renderer::releaseHeldRenderer(std::shared_ptr<Renderer> held) {
    if (held.use_count() == 1 && !platform::isMainThread())
        platform::DispatchQueue::main().async([held = std::move(held)] {});
}

void Renderer::frameCompleted(gpu::CommandBuffer& cmd, int slot, bool drewSun) {
    passes_->frameCompleted(slot, drewSun);
    // Clamped so that an end time before the start time cannot put a negative duration into the
    // statistics.
    const double gpuTime = std::max(0.0, cmd.gpuEndTime() - cmd.gpuStartTime());
    lastGPUTime.store(gpuTime);
    passTimes.add(cmd.groupTimes(), gpuTime, cmd.gpuEndTime());
    HitchLog::gpuFrame(gpuTime * 1000.0);
    if (DeviceClass::lowEnd()) stalls.frame(gpuTime);
    const double previous = smoothedGPUTime.load();
    // Zero stands for no sample yet, so the first frame is taken whole. After that a tenth of the
    // new time is mixed in: 10 ms followed by 20 ms gives 11 ms.
    const double smoothed = previous == 0 ? gpuTime : 0.1 * gpuTime + 0.9 * previous;
    smoothedGPUTime.store(smoothed);
    // The counter advances only while logging is on, and one frame in 120 writes a line.
    if (config_.once.logGPU && ++gpuLogCount_ % 120 == 0)
        platform::Log::system(platform::stringf("gpu %.2f ms (smoothed %.2f)", gpuTime * 1000.0, smoothed * 1000.0));
    // Comes last, so that the passes are done with this slot before a waiting draw can take it.
    inflight.signal();
}

void Renderer::cpuEncodeEnd() {
    // cpuEncodeStart was set after the slot wait and moved on by the drawable wait, so neither
    // counts. Started at 10.000 with a 0.004 drawable wait and ended at 10.006, the frame adds
    // 0.002.
    cpuEncodeSum += platform::mediaTime() - cpuEncodeStart;
    ++cpuEncodeFrames;
}

// The end of a frame before its presentation: the upscale pass, due captures and snapshots, the
// overlay over them; and the render size the upscaler sets.

void Renderer::encodeFrameEnd(gpu::CommandBuffer& cmd, gpu::Drawable& drawable) {
    // The qualifier selects the free function; the bare name would find this member instead.
    render::encodeFrameEnd(cmd, *device, drawable.texture(), upscaler.get(), FrameCapture::shared(), Snapshot::shared());
    if (overlayRoot && overlayCompositor)
        overlayCompositor->encode(cmd, drawable.texture(), *overlayRoot, overlayCanvas, platform::mediaTime());
}

platform::Size Renderer::renderSize(const platform::View& view) const {
    // An upscaler without a render size of its own falls through to the size of the view's
    // drawable.
    if (upscaler)
        if (const auto size = upscaler->renderSize()) return *size;
    return drawableSize(view);
}

// The presentation: commits the frame's command buffer and shows its drawable, at a computed time on
// the low-end class at 30-fps pacing, and reports slow frames to the hitch log.

void Renderer::presentFrame(const std::shared_ptr<gpu::CommandBuffer>& cmd,
                            const std::shared_ptr<gpu::Drawable>& drawable, platform::View& view) {
    const bool hitch = HitchLog::enabled();
    const double t = hitch ? platform::mediaTime() : 0;

    std::optional<double> presentAt;
    if (DeviceClass::lowEnd() && presentTarget.tick > 0) {
        // Copied by value, as the member is reset below, before the handler runs.
        const PresentTarget target = presentTarget;
        cmd->addCompletedHandler([weak = weak_from_this(), target](gpu::CommandBuffer& done) {
            if (auto renderer = weak.lock()) {
                // With a tick at 5.000, a target at 5.033 and the GPU done at 5.020, this records
                // a lag of 0.020 against an interval of 0.033.
                renderer->readyIntervals.addLag(done.gpuEndTime() - target.tick, target.target - target.tick);
                releaseHeldRenderer(std::move(renderer));
            }
        });
        if (FrameRate::refreshesPerFrame() >= 2 && FrameRate::presentAtArg()) presentAt = target.target;
        // Clears the target so that it serves one frame only; a tick of zero reads as no target.
        presentTarget = {};
    }

    if (view.presentsWithTransaction()) {
        // In this mode the drawable is presented directly by this thread, so the commands must be
        // committed and scheduled before that.
        cmd->commit();
        cmd->waitUntilScheduled();
        if (presentAt)
            drawable->present(*presentAt);
        else
            drawable->present();
    } else {
        // Here the presentation is part of the command buffer and has to be added before the
        // commit.
        if (presentAt)
            cmd->present(drawable, *presentAt);
        else
            cmd->present(drawable);
        cmd->commit();
    }
    // An aliasing pointer: it points at the counters but shares ownership of the command buffer,
    // which therefore lives until the next frame replaces it.
    lastGPUCounters = std::shared_ptr<const gpu::GroupedCounters>(cmd, &cmd->groupedCounters());

    if (hitch) {
        const double now = platform::mediaTime();
        const double whole = now - hitchWaits.start;
        HitchLog::wakeDraw += whole;
        if (whole > 0.008)
            HitchLog::note(platform::stringf("draw %.1fms (inflight %.1f drawable %.1f commit+sched %.1f)",
                                             whole * 1000.0, hitchWaits.inflight * 1000.0, hitchWaits.drawable * 1000.0,
                                             (now - t) * 1000.0));
    }
}

// The encoding half of a frame: one command buffer with the passes' pre-passes in their fixed order, one
// main render encoder with exactly one branch by world kind, the frame end and the presentation. Also
// the low-end test stall.

namespace {

using Textures = std::array<std::shared_ptr<gpu::Texture>, 5>;

/// Per layer slot: the active layer's texture, or the placeholder.
Textures layerTextures(const data::PlanetResources& planet, std::shared_ptr<gpu::Texture> data::LoadedLayer::*texture,
                       const std::shared_ptr<gpu::Texture>& placeholder) {
    Textures textures;
    const auto& layers = planet.activeLayers();
    for (std::size_t i = 0; i < textures.size(); ++i) {
        // With two active layers, slots 2 to 4 get the placeholder, as does an active layer whose
        // texture is null. Layers past the fifth are not looked at.
        const auto* found = i < layers.size() ? (layers[i].*texture).get() : nullptr;
        textures[i] = found ? layers[i].*texture : placeholder;
    }
    return textures;
}

} // namespace

void Renderer::encodeFrame(platform::View& view, FrameContext& frame) {
    // Acquisitions: a frame that cannot have its command buffer, pass or drawable gives its slot back.
    const double t1 = platform::mediaTime();
    auto cmd = queue->makeCommandBuffer();
    // While upscaling the scene is drawn into the upscaler's targets, not into the drawable.
    const gpu::RenderPassDescriptor* scene = upscaler ? upscaler->scenePass() : nullptr;
    // Each acquisition depends on the one before: no command buffer means no pass, and no pass
    // means no drawable is asked for. One test of the drawable thus covers all three.
    std::optional<gpu::RenderPassDescriptor> pass =
        !cmd ? std::nullopt : scene ? std::optional(*scene) : view.currentRenderPassDescriptor();
    std::shared_ptr<platform::ViewDrawable> drawable = pass ? view.currentDrawable() : nullptr;
    if (!drawable) {
        // Nothing was committed, so no completion handler will return the slot.
        inflight.signal();
        return;
    }
    const double drawableWait = platform::mediaTime() - t1;
    cpuEncodeStart += drawableWait; // waiting for the drawable is not encoding
    if (HitchLog::enabled()) hitchWaits.drawable = drawableWait;
    cmd->setLabel("Frame");

    if (config_.once.testStallPeriod > 0) encodeTestStall(*cmd);

    frame.heights = layerTextures(*frame.planet, &data::LoadedLayer::height, resources_.placeholderHeight);
    frame.colours = layerTextures(*frame.planet, &data::LoadedLayer::color, resources_.placeholderColor);
    // Points at a local of this function, so passes may use it only during this call.
    frame.pass = &*pass;
    // The passes after the labels see the size of the drawable the frame draws into.
    frame.preparedDrawableSize = frame.drawableSize;
    const auto& target = drawable->texture();
    lastDrawableSize = scene ? renderSize(view) : platform::Size{double(target->width()), double(target->height())};
    frame.drawableSize = lastDrawableSize;

    passes_->encodePrepasses(*cmd, frame);

    const bool drewSun = (frame.uniforms.skyFlags & gpu::NBSkyFlags::sunDisc) != 0;
    // Added before both commits below, so either way out returns the slot. The weak pointer keeps
    // a frame in flight from prolonging the renderer's life, and drewSun is captured by value
    // because the frame is gone by then.
    cmd->addCompletedHandler([weak = weak_from_this(), slot = frame.slot, drewSun](gpu::CommandBuffer& done) {
        if (auto renderer = weak.lock()) {
            renderer->frameCompleted(done, slot, drewSun);
            releaseHeldRenderer(std::move(renderer));
        }
    });

    auto encoder = cmd->makeRenderCommandEncoder(*pass);
    if (!encoder) {
        // Nothing can be drawn, but the frame's slot must come back: the completion handler gives it
        // back once the pre-passes ran. The drawable is not shown.
        cmd->commit();
        return;
    }
    encoder->setLabel("Main");
    if (upscaler) upscaler->setViewport(*encoder);
    encodeMainPass(*encoder, frame);
    encoder->endEncoding();
    encodeFrameEnd(*cmd, *drawable);
    // Ends the measurement before presentFrame, whose commit and wait for scheduling are not
    // encoding.
    cpuEncodeEnd();
    presentFrame(cmd, drawable, view);
}

void Renderer::encodeMainPass(gpu::RenderEncoder& encoder, FrameContext& frame) {
    lastBranch = passes_->chooseBranch(frame);
    passes_->encode(lastBranch, encoder, frame);
}

// Stalls come in pairs 0.17 s apart, at most one per call. With a period of 5 and a first call at
// 100, they are due at 105 and 105.17. If the second is taken at 105.18, the next pair is set for
// 110.01 and 110.18.
bool Renderer::testStallDue(std::vector<double>& stallAt, double now, double period) {
    if (stallAt.empty()) stallAt = {now + period, now + period + 0.17};
    if (now < stallAt.front()) return false;
    stallAt.erase(stallAt.begin());
    if (stallAt.empty()) stallAt = {now + period - 0.17, now + period};
    return true;
}

void Renderer::encodeTestStall(gpu::CommandBuffer& cmd) {
    if (!testStallDue(testStallAt, platform::mediaTime(), config_.once.testStallPeriod)) return;
    if (!testSpin) {
        if (testSpinFailed_) return;
        try {
            testSpin = DeviceClass::computePipeline(*device, *library, "testSpinKernel");
            testSpinOut = device->makeBuffer(64);
        } catch (const platform::Error&) {
        }
        if (!testSpin || !testSpinOut) {
            testSpinFailed_ = true; // no stalls without the kernel
            // Dropped even if only the buffer is missing, so that later calls enter this block
            // again and stop at testSpinFailed_.
            testSpin = nullptr;
            return;
        }
    }
    // Clamped in 64 bits before the cast, so a huge setting cannot wrap around and zero or less
    // becomes 1.
    const auto iterations = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(intSetting("testStallIters", 20'000'000), 1, std::numeric_limits<std::uint32_t>::max()));
    auto compute = cmd.makeComputeCommandEncoder();
    if (!compute) return;
    compute->setComputePipelineState(testSpin);
    compute->setBytes(&iterations, sizeof iterations, 0);
    compute->setBuffer(testSpinOut, 0, 1);
    compute->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
    compute->endEncoding();
    if (HitchLog::enabled()) HitchLog::note(platform::stringf("testStall spin %u", iterations));
}

} // namespace render
