/*
 * Draws one frame per call of `draw`, from the camera input to the presented drawable. A semaphore
 * token admits the frame and an index picks its uniform and instance buffers. `prepareFrame` then
 * runs the passes' CPU stages and fills the uniform record, and `encodeFrame` puts pre-passes, one
 * main pass, the frame end and the presentation on a single command buffer. A `FrameContext` local
 * to `draw` carries results between the steps. The token comes back in the command buffer's
 * completion handler, or at once in `acquire` when the frame cannot be encoded, so each new exit
 * path must return it exactly once.
 */
#include "renderer/FramePresenter.hpp"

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
#include "render/device/DeviceClass.hpp"
#include "render/diagnostics/HitchLog.hpp"
#include "render/frame/FrameCapture.hpp"
#include "render/frame/FrameEnd.hpp"
#include "render/frame/FrameRate.hpp"
#include "render/frame/FrameUniforms.hpp"
#include "render/frame/OverlayCompositor.hpp"
#include "render/frame/Snapshot.hpp"
#include "render/frame/Upscaler.hpp"
#include "renderer/FrameContext.hpp"
#include "terrain/MeshBodyRenderer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <glm/geometric.hpp>
#include <limits>
#include <numbers>

namespace renderer {

namespace DeviceClass = render::DeviceClass;
namespace FrameUniforms = render::FrameUniforms;
namespace HitchLog = render::HitchLog;
using render::FrameCapture;
using render::FrameInput;
using render::FrameRate;
using render::OverlayCompositor;
using render::Snapshot;
using render::Upscaler;
using render::sanitized;

namespace {

constexpr double degToRad = std::numbers::pi / 180.0;
constexpr std::size_t uniformsBytes = sizeof(gpu::NBFrameUniforms);
// Room for the clipmap's largest instance count, so the buffers made once at setup are not resized
// by a frame.
constexpr std::size_t instanceBytes = terrain::Clipmap::maxInstances * sizeof(gpu::NBBlockInstance);

// False for NaN as well as infinity in either dimension.
bool finiteSize(platform::Size size) { return std::isfinite(size.width) && std::isfinite(size.height); }

using Textures = std::array<std::shared_ptr<gpu::Texture>, 5>;

/// Per layer slot: the active layer's texture, or the slot's placeholder.
Textures layerTextures(const data::PlanetResources& planet, std::shared_ptr<gpu::Texture> data::LoadedLayer::*texture,
                       std::array<LayerPlaceholder, 5>& placeholders, gpu::Device& device) {
    Textures textures;
    const auto& layers = planet.activeLayers();
    for (std::size_t i = 0; i < textures.size(); ++i) {
        // A slot falls through to its placeholder in two cases: no active layer has this index, or
        // the layer has no texture of the requested kind. With three complete layers, slots 3 and
        // 4 get placeholders; layers past the fifth are ignored.
        if (i < layers.size()) textures[i] = layers[i].*texture;
        if (textures[i]) {
            placeholders[i].note(*textures[i], device);
        } else {
            textures[i] = placeholders[i].image();
        }
    }
    return textures;
}

} // namespace

// The three signals are the tokens of the three frame slots. The count must match the loop in
// `makeFrameBuffers` and the modulo in `draw`.
FramePresenter::FramePresenter(FrameSetup& setup) : setup_(setup), stalls_(platform::mediaTime) {
    for (int i = 0; i < 3; ++i) inflight_.signal();
}

FramePresenter::~FramePresenter() = default;

// ----- Setting up -----

void FramePresenter::makeFrameEnd(bool lowEnd) {
    // The other device classes get no upscaler here, which is why later uses of `upscaler_` check
    // for null.
    if (lowEnd) upscaler_ = std::make_unique<Upscaler>(*setup_.pipelines, setup_.formats.color, setup_.formats.depth);
    overlayCompositor_ = std::make_unique<OverlayCompositor>(*setup_.pipelines);
}

// A buffer that could not be made is stored as null, so that index and slot stay in step;
// `hasFrameBuffers` reports it. The buffers are appended, so this is to be called once.
void FramePresenter::makeFrameBuffers() {
    for (int slot = 0; slot < 3; ++slot) {
        auto uniforms = setup_.device->makeBuffer(uniformsBytes);
        auto instances = setup_.device->makeBuffer(instanceBytes);
        if (uniforms) uniforms->setLabel(platform::stringf("Uniforms %d", slot));
        if (instances) instances->setLabel(platform::stringf("Instances %d", slot));
        uniformBuffers_.push_back(std::move(uniforms));
        instanceBuffers_.push_back(std::move(instances));
    }
}

// `prepareFrame` uses the slot's buffers without checking them, so this has to hold before the
// first `draw`. Ask it after `makeFrameBuffers`: for empty lists `all_of` is true.
bool FramePresenter::hasFrameBuffers() const {
    const auto made = [](const std::vector<std::shared_ptr<gpu::Buffer>>& buffers) {
        return std::all_of(buffers.begin(), buffers.end(), [](auto& b) { return b && b->contents(); });
    };
    return made(uniformBuffers_) && made(instanceBuffers_);
}

// Drops a reference taken on another thread. If it is the last one, it moves into a block on the
// main queue, so the object is destroyed on the main thread; otherwise it simply ends with this
// call.
void FramePresenter::releaseHeld(std::shared_ptr<void> held) {
    if (held.use_count() == 1 && !platform::isMainThread())
        platform::DispatchQueue::main().async([held = std::move(held)] {});
}

void FramePresenter::setOverlay(std::shared_ptr<platform::ui::Layer> root, platform::Size canvas) {
    overlayRoot_ = std::move(root);
    overlayCanvas_ = canvas;
}

void FramePresenter::setUpscaler(std::unique_ptr<Upscaler> upscaler) { upscaler_ = std::move(upscaler); }

// Mean encoding time in seconds since the previous call, which also starts a new averaging period.
// Without any counted frame it is 0 rather than a division by zero.
double FramePresenter::takeCPUEncodeAverage() {
    const double mean = cpuEncodeFrames_ >= 1 ? cpuEncodeSum_ / double(cpuEncodeFrames_) : 0;
    cpuEncodeSum_ = 0;
    cpuEncodeFrames_ = 0;
    return mean;
}

// ----- The CPU half -----

void FramePresenter::draw(platform::View& view) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (!frameSource_ || !setup_.planet) return;
    const bool hitch = HitchLog::enabled();
    const double t0 = hitch ? platform::mediaTime() : 0;
    // No token was taken when this fails, so returning here owes none back.
    if (!takeFrameSlot()) return;
    cpuEncodeStart_ = platform::mediaTime();
    // Kept for `noteHitch`: the wait for the slot, the wait for the drawable (filled in by
    // `acquire`) and the moment before either began.
    if (hitch) hitchWaits_ = {cpuEncodeStart_ - t0, 0, t0};
    frameIndex_ = (frameIndex_ + 1) % 3;

    FrameContext frame;
    frame.slot = frameIndex_;
    prepareFrame(view, frame);
    encodeFrame(view, frame);
}

// Takes one token, or returns false without one once the program is ending. The end is looked at
// only after a 20 ms wait has run out, so a free token is still taken then.
bool FramePresenter::takeFrameSlot() {
    // A frame on the GPU may take seconds (a software renderer on a busy machine): the wait looks at the
    // program's end in short steps, so that the teardown need not wait for the frames in flight.
    constexpr double step = 0.02;
    while (!inflight_.wait(step))
        if (platform::Termination::endPending()) return false;
    return true;
}

// When the upscaler sets its own render size, that size is kept and the drawable's new one is
// ignored, because the scene is not drawn at the drawable's size.
void FramePresenter::drawableSizeWillChange(platform::View& view, platform::Size size) {
    lastDrawableSize_ = upscaler_ && upscaler_->renderSize() ? renderSize(view) : size;
}

platform::Size FramePresenter::renderSize(const platform::View& view) const {
    if (upscaler_)
        if (const auto size = upscaler_->renderSize()) return *size;
    return view.drawableSize();
}

// The order matters: the view stage needs the matrices from `beginFrame`, the eye's lift
// multiplies an exposure the header has already written, and the record stage adjusts a record
// whose header, lighting and layers are filled.
void FramePresenter::prepareFrame(platform::View& view, FrameContext& frame) {
    using Stage = FramePass::Stage;
    FramePassList& passes = *setup_.passes;
    beginFrame(view, frame);
    passes.prepare(Stage::view, frame);
    // Copied out of the frame because the context ends with `draw`; a frame without statistics
    // leaves the previous ones standing.
    if (frame.groundStats) lastStats_ = *frame.groundStats;
    fillRecordHeader(frame);
    updateEye(frame);
    FrameUniforms::fillLayers(frame.uniforms, {frame.planet->activeLayers(), frame.input->camera, frame.manifest->radius});
    // The record's sky, space, Sun, volume, Earth and comet adjustments, in the order their declared
    // reads and writes give.
    passes.prepare(Stage::record, frame);

    frame.uniformBuffer = uniformBuffers_[frame.slot];
    frame.instanceBuffer = instanceBuffers_[frame.slot];
    // The record reaches the slot's buffer only through this copy. A change to `frame.uniforms` in
    // the draw stage or later would stay on the CPU side.
    std::memcpy(frame.uniformBuffer->contents(), &frame.uniforms, sizeof frame.uniforms);
    passes.prepare(Stage::draw, frame);
}

// Fills the context in dependency order: world and settings, input, sizes, near plane, then the
// matrices built from them.
void FramePresenter::beginFrame(platform::View& view, FrameContext& frame) {
    frame.planet = setup_.planet;
    const data::PlanetManifest& manifest = frame.planet->manifest();
    frame.manifest = &manifest;
    frame.terrainWorld = !manifest.isGiant() && !manifest.isSpace() && !manifest.isMeshBody() && !manifest.isStar();
    frame.enhanced = setup_.surfaceDetail != 0;
    frame.detailTier = static_cast<int>(setup_.detailTier);
    frame.debugFlags = setup_.debugFlags;
    frame.wireframe = setup_.wireframe;
    frame.pipelineShaderBits = setup_.pipelineShaderBits;
    frame.settings = FrameSettings::read(setup_.config.frameReads, frame.detailTier);

    // The input, spun for a mesh body, and kept usable for the maths below whatever its producer did.
    FrameInput input = frameSource_();
    if (manifest.isMeshBody()) input = terrain::MeshBodyRenderer::applySpin(input);
    // Sanitized after the spin, so values the spin produced are covered too. The member owns the
    // input and `frame.input` points into it, so the pointer is good until the next frame replaces
    // it.
    lastFrameInput_ = sanitized(std::move(input));
    frame.input = &*lastFrameInput_;
    const data::CameraPose& camera = frame.input->camera;

    frame.renderSize = renderSize(view);
    // A size with a NaN or infinite side does not replace the last good one, and
    // `frame.drawableSize` below takes that last good size.
    if (finiteSize(frame.renderSize)) lastDrawableSize_ = frame.renderSize;
    const double renderHeight = frame.renderSize.height;
    // A zero, negative or NaN side fails the comparisons and gives 16:9, which avoids dividing by
    // zero while the view has no area.
    frame.aspect = frame.renderSize.width > 0 && renderHeight > 0 ? frame.renderSize.width / renderHeight : 16.0 / 9.0;
    frame.tanHalfFov = std::tan(camera.fovYDeg * degToRad / 2);
    frame.pixelAngle = FrameUniforms::pixelAngle(camera.fovYDeg, renderHeight);
    frame.drawableSize = lastDrawableSize_;

    // Runs before the near plane is chosen so that a pass can set `ownedNearPlane`; the projection
    // and `viewProj` follow from the result and are not recomputed later.
    setup_.passes->prepare(FramePass::Stage::nearPlane, frame);
    frame.nearPlane = nearPlane(*frame.input, manifest, frame.ownedNearPlane);
    frame.cameraAltitude = FrameUniforms::cameraAltitude(camera, manifest.radius, manifest.flattening);

    frame.proj = data::CameraMath::projection(camera.fovYDeg, frame.aspect, frame.nearPlane);
    frame.view = data::CameraMath::viewMatrix(camera);
    frame.viewProj = frame.proj * frame.view;
}

void FramePresenter::fillRecordHeader(FrameContext& frame) {
    const FrameInput& in = *frame.input;
    const data::PlanetManifest& manifest = *frame.manifest;
    const data::PlanetResources& planet = *frame.planet;
    gpu::NBFrameUniforms& u = frame.uniforms;
    FrameUniforms::fillHeader(u, {manifest, in.camera, in.sunDirection, in.time, in.exposure, frame.viewProj,
                                  frame.aspect, frame.settings.exposureMul});
    // Comes after the header, which has put the exposure into the record for the passes of this
    // stage to scale.
    setup_.passes->prepare(FramePass::Stage::exposure, frame);
    FrameUniforms::fillLightingAndDetail(
        u, {manifest, frame.settings.lightingStrength, in.earth ? &*in.earth : nullptr,
            planet.activeLayers().size(), planet.detailTiles().has_value(), setup_.debugFlags, setup_.skySamples,
            setup_.surfaceDetail, setup_.detailTier, setup_.residualGainOverride});
    if (manifest.clouds) {
        // The map may be missing even though the manifest declares clouds; its pixel format is
        // then passed as `nullopt` and the remaining cloud values are still filled.
        const auto& cloudMap = planet.cloudTexture();
        FrameUniforms::fillClouds(
            u, {*manifest.clouds, manifest,
                cloudMap ? std::optional<gpu::PixelFormat>(cloudMap->pixelFormat()) : std::nullopt,
                planet.cloudNoise() != nullptr, in.camera, frame.cameraAltitude, in.time, frame.pixelAngle,
                setup_.config.once.cloudStructureOverride});
    }
}

// The first two stages supply what the eye model takes as input: the probe of an earlier frame and
// how much of the Sun is visible. They must therefore run before `update`.
void FramePresenter::updateEye(FrameContext& frame) {
    using Stage = FramePass::Stage;
    FramePassList& passes = *setup_.passes;
    passes.prepare(Stage::eyeProbe, frame);
    passes.prepare(Stage::sunVisibility, frame);
    // Read before `update`, because the snap is recognised by this flag going from true to false
    // across that call. With 41 frames committed, the snapping frame is noted as 42.
    const bool snapping = setup_.eye->snapPending();
    frame.eyeFrame = setup_.eye->update(*frame.input, *frame.manifest, frame.cameraAltitude, frame.aspect,
                                        frame.sunVisible, frame.eyeProbe, frame.eyeProbeAwaitsTables);
    // The number this frame takes when it is committed (a frame that is not keeps it for the next).
    if (snapping && !setup_.eye->snapPending()) eyeSnapFrame_ = framesCommitted_ + 1;
    passes.prepare(Stage::eye, frame);
    // Applied only after the eye stage, which may still change `eyeFrame`. A lift of exactly 1
    // would change nothing and is skipped.
    if (frame.eyeFrame.exposureLift != 1) FrameUniforms::multiplyExposure(frame.uniforms, frame.eyeFrame.exposureLift);
    // `frame.eye` stays unset while the eye model is off, so the record passes can tell the two
    // cases apart.
    if (frame.eyeFrame.enabled) frame.eye = frame.eyeFrame;
}

// Space frames scale the plane with the nearest body, a giant may use the plane its pass owns, and
// everything else uses the height above the highest ground. The space case comes first, so an
// owned plane has no effect there.
double FramePresenter::nearPlane(const FrameInput& input, const data::PlanetManifest& manifest,
                                 std::optional<double> ringNearPlane) {
    constexpr double farthest = 10'000'000;
    if (input.space) {
        double nearest = std::numeric_limits<double>::infinity();
        // Distance to each body's surface, not its centre; it is negative inside a body. A NaN
        // distance is dropped, since the failed comparison in `std::min` keeps its first argument.
        for (const auto& body : input.space->bodies)
            nearest = std::min(nearest, glm::length(body.position - input.space->camera.position) - body.radius);
        const double plane = 0.001 * nearest;
        // A nearest surface at 5,000,000 gives 5,000. Inside a body the clamp gives 1, and with no
        // bodies the infinite distance gives the farthest value.
        return std::isnan(plane) ? farthest : std::clamp(plane, 1.0, farthest);
    }
    if (manifest.isGiant() && ringNearPlane) return *ringNearPlane;
    // Two per cent of the clearance over `maxHeight`, between 0.5 and 50: a clearance of 1,000
    // gives 20, while 25 or less gives 0.5 and 2,500 or more gives 50.
    return std::min(std::max(0.5, 0.02 * (input.camera.altitude - manifest.maxHeight)), 50.0);
}

// True once no snap is waiting and the GPU has completed the frame that carried the last one, so a
// frame with the snapped eye has really been rendered.
bool FramePresenter::eyeSettled() const {
    return !setup_.eye->snapPending() && lastCompletedFrame() >= eyeSnapFrame_;
}

// ----- The encoding half: one command buffer with the passes' pre-passes in their fixed order, one main
// render encoder with exactly one branch by world kind, the frame end and the presentation -----

bool FramePresenter::acquire(platform::View& view, std::shared_ptr<gpu::CommandBuffer>& cmd,
                             std::optional<gpu::RenderPassDescriptor>& pass,
                             std::shared_ptr<platform::ViewDrawable>& drawable) {
    const double t1 = platform::mediaTime();
    cmd = setup_.queue->makeCommandBuffer();
    // While upscaling the scene is drawn into the upscaler's targets, not into the drawable.
    const gpu::RenderPassDescriptor* scene = upscaler_ ? upscaler_->scenePass() : nullptr;
    // An upscaler may exist without a scene pass; the scene then goes straight into the drawable
    // through the view's own descriptor.
    pass = !cmd ? std::nullopt : scene ? std::optional(*scene) : view.currentRenderPassDescriptor();
    drawable = pass ? view.currentDrawable() : nullptr;
    if (!drawable) {
        // No completion handler is attached yet, so the token has to be returned here.
        inflight_.signal();
        return false;
    }
    const double drawableWait = platform::mediaTime() - t1;
    // Moves the start forward by the wait: a start at 10.000 s and a 6 ms wait count from 10.006
    // s.
    cpuEncodeStart_ += drawableWait; // waiting for the drawable is not encoding
    if (HitchLog::enabled()) hitchWaits_.drawable = drawableWait;
    return true;
}

void FramePresenter::encodeFrame(platform::View& view, FrameContext& frame) {
    // Acquisitions: a frame that cannot have its command buffer, pass or drawable gives its slot back.
    std::shared_ptr<gpu::CommandBuffer> cmd;
    std::optional<gpu::RenderPassDescriptor> pass;
    std::shared_ptr<platform::ViewDrawable> drawable;
    if (!acquire(view, cmd, pass, drawable)) return;
    cmd->setLabel("Frame");

    if (setup_.config.once.testStallPeriod > 0) encodeTestStall(*cmd);

    const FrameResources& resources = setup_.resources;
    // Made on the first encoded frame and kept, so later frames share the same placeholders.
    if (!layerPlaceholders_) layerPlaceholders_.emplace(resources.placeholderHeight, resources.placeholderColor);
    frame.heights = layerTextures(*frame.planet, &data::LoadedLayer::height, layerPlaceholders_->heights, *setup_.device);
    frame.colours = layerTextures(*frame.planet, &data::LoadedLayer::color, layerPlaceholders_->colours, *setup_.device);
    frame.pass = &*pass;
    // The passes after the labels see the size of the drawable the frame draws into.
    frame.preparedDrawableSize = frame.drawableSize;
    const auto& target = drawable->texture();
    const bool upscaled = upscaler_ && upscaler_->scenePass();
    // Measured from the texture actually acquired, which can differ from the size `beginFrame`
    // read; while upscaling, the render size counts instead.
    lastDrawableSize_ = upscaled ? renderSize(view) : platform::Size{double(target->width()), double(target->height())};
    frame.drawableSize = lastDrawableSize_;

    setup_.passes->encodePrepasses(*cmd, frame);

    const bool drewSun = (frame.uniforms.skyFlags & gpu::NBSkyFlags::sunDisc) != 0;
    // Attached before the early exits below, since both commit the buffer and rely on this handler
    // for the token. It holds the owner only weakly and touches `this` only after the lock
    // succeeded. `releaseHeld` comes last because it may drop the final reference.
    cmd->addCompletedHandler([this, weak = owner_, slot = frame.slot, drewSun,
                              number = ++framesCommitted_](gpu::CommandBuffer& done) {
        if (auto held = weak.lock()) {
            frameCompleted(done, slot, drewSun, number);
            releaseHeld(std::move(held));
        }
    });

    // Once the program is ending the frame draws nothing more: what it holds so far is left out when it
    // is committed, and its completion gives the slot back.
    if (platform::Termination::endPending()) {
        cmd->commit();
        return;
    }
    auto encoder = cmd->makeRenderCommandEncoder(*pass);
    if (!encoder) {
        // Nothing can be drawn, but the frame's slot must come back: the completion handler gives it
        // back once the pre-passes ran. The drawable is not shown.
        cmd->commit();
        return;
    }
    encoder->setLabel("Main");
    if (upscaler_) upscaler_->setViewport(*encoder);
    lastBranch_ = setup_.passes->chooseBranch(frame);
    setup_.passes->encode(lastBranch_, *encoder, frame);
    encoder->endEncoding();
    encodeFrameEnd(*cmd, *drawable);
    // Ends the measurement before presenting, so the commit and any wait for scheduling are left
    // out of the average. Frames that returned early are not counted either.
    cpuEncodeEnd();
    present(cmd, drawable, view);
}

void FramePresenter::cpuEncodeEnd() {
    cpuEncodeSum_ += platform::mediaTime() - cpuEncodeStart_;
    ++cpuEncodeFrames_;
}

// ----- The frame end and the presentation -----

void FramePresenter::encodeFrameEnd(gpu::CommandBuffer& cmd, platform::ViewDrawable& drawable) {
    const std::shared_ptr<gpu::Texture>& frame = drawable.texture();
    // Encoded ahead of the overlay, because the overlay is composed over the finished, upscaled
    // frame.
    render::encodeFrameEnd(cmd, *setup_.device, frame, upscaler_.get(), FrameCapture::shared(), Snapshot::shared());
    if (!overlayRoot_ || !overlayCompositor_) return;
    const double now = platform::mediaTime();
    // The overlay keeps the screen's pixels at every render scale: a frame drawn at fewer is laid,
    // scaled, into an image of the screen's size that the drawable shows, and the overlay over that.
    if (screenPixels_ && platform::Size{double(frame->width()), double(frame->height())} != *screenPixels_) {
        // Without a screen-sized texture the code falls through and composes the overlay directly
        // onto the frame's own texture.
        if (const auto& screen = drawable.screenTexture(*screenPixels_)) {
            overlayCompositor_->encode(cmd, screen, frame, *overlayRoot_, overlayCanvas_, now);
            return;
        }
    }
    overlayCompositor_->encode(cmd, frame, *overlayRoot_, overlayCanvas_, now);
}

// Gives the time to show the drawable at, or none for as soon as possible. It adds a completion
// handler, so it must be called before the commit.
std::optional<double> FramePresenter::presentTime(gpu::CommandBuffer& cmd) {
    if (!setup_.config.lowEnd || presentTarget_.tick <= 0) return std::nullopt;
    const PresentTarget target = presentTarget_;
    // A target serves one frame only; clearing it keeps the next frame from presenting at a time
    // already used.
    presentTarget_ = {};
    // The lag is recorded even when no time is returned. With a tick at 100.000 s, the GPU done at
    // 100.012 s and a target of 100.033 s, it adds 12 ms against 33 ms. The handler captures the
    // intervals themselves and not the presenter.
    cmd.addCompletedHandler([intervals = readyIntervals_, target](gpu::CommandBuffer& done) {
        intervals->addLag(done.gpuEndTime() - target.tick, target.target - target.tick);
    });
    if (FrameRate::refreshesPerFrame() >= 2 && FrameRate::presentAtArg()) return target.target;
    return std::nullopt;
}

// Commits the frame's command buffer and shows its drawable, at a computed time on the low-end class at
// 30-fps pacing, and reports slow frames to the hitch log.
void FramePresenter::present(const std::shared_ptr<gpu::CommandBuffer>& cmd,
                             const std::shared_ptr<gpu::Drawable>& drawable, platform::View& view) {
    const bool hitch = HitchLog::enabled();
    const double t = hitch ? platform::mediaTime() : 0;
    const std::optional<double> presentAt = presentTime(*cmd);
    // In a transaction the drawable is presented directly, and only once the buffer is scheduled.
    // Otherwise the presentation is part of the command buffer and has to be added before the
    // commit.
    if (view.presentsWithTransaction()) {
        cmd->commit();
        cmd->waitUntilScheduled();
        if (presentAt)
            drawable->present(*presentAt);
        else
            drawable->present();
    } else {
        if (presentAt)
            cmd->present(drawable, *presentAt);
        else
            cmd->present(drawable);
        cmd->commit();
    }
    // An aliasing pointer: it points at the counters but owns the command buffer they live in,
    // which stays alive as long as someone holds them.
    lastGPUCounters_ = std::shared_ptr<const gpu::GroupedCounters>(cmd, &cmd->groupedCounters());
    if (hitch) noteHitch(t);
}

// Adds the whole time since before the slot wait to the running total, and writes a line only
// above 8 ms, split into the waits and the part from `committedAt` on.
void FramePresenter::noteHitch(double committedAt) const {
    const double now = platform::mediaTime();
    const double whole = now - hitchWaits_.start;
    HitchLog::wakeDraw += whole;
    if (whole > 0.008)
        HitchLog::note(platform::stringf("draw %.1fms (inflight %.1f drawable %.1f commit+sched %.1f)", whole * 1000.0,
                                         hitchWaits_.inflight * 1000.0, hitchWaits_.drawable * 1000.0,
                                         (now - committedAt) * 1000.0));
}

// Called from the completion handler, hence the atomic stores for values that other code reads.
void FramePresenter::frameCompleted(gpu::CommandBuffer& cmd, int slot, bool drewSun, std::uint64_t number) {
    setup_.passes->frameCompleted(slot, drewSun);
    const double gpuTime = std::max(0.0, cmd.gpuEndTime() - cmd.gpuStartTime());
    lastGPUTime_.store(gpuTime);
    passTimes_.add(cmd.groupTimes(), gpuTime, cmd.gpuEndTime());
    HitchLog::gpuFrame(gpuTime * 1000.0);
    if (setup_.config.lowEnd) stalls_.frame(gpuTime);
    lastCompletedFrame_.store(number);
    const double previous = smoothedGPUTime_.load();
    // The first frame seeds the average, since 0 means no value yet. After that a new time weighs
    // one tenth: 10 ms smoothed and a 20 ms frame give 11 ms.
    const double smoothed = previous == 0 ? gpuTime : 0.1 * gpuTime + 0.9 * previous;
    smoothedGPUTime_.store(smoothed);
    if (setup_.config.once.logGPU && ++gpuLogCount_ % 120 == 0)
        platform::Log::system(platform::stringf("gpu %.2f ms (smoothed %.2f)", gpuTime * 1000.0, smoothed * 1000.0));
    // Last on purpose: a `draw` waiting for this token goes on only after the passes have been
    // told of the completion and the times are stored.
    inflight_.signal();
}

// ----- The low-end test stall -----

bool FramePresenter::testStallDue(std::vector<double>& stallAt, double now, double period) {
    // Stalls come in pairs 0.17 s apart. With a period of 10 and a first call at 0, they are due
    // at 10 and 10.17.
    if (stallAt.empty()) stallAt = {now + period, now + period + 0.17};
    if (now < stallAt.front()) return false;
    stallAt.erase(stallAt.begin());
    // Refilled when the second of a pair fires; taking off 0.17 counts the period from the first.
    // Firing at 10.17 makes the next pair 20 and 20.17.
    if (stallAt.empty()) stallAt = {now + period - 0.17, now + period};
    return true;
}

// Builds the kernel and its output buffer on first need. A failure is remembered, so later stalls
// do not try the build again.
bool FramePresenter::makeTestSpin() {
    if (testSpin_) return true;
    if (testSpinFailed_) return false;
    try {
        testSpin_ = setup_.pipelines->computePipeline("testSpinKernel");
        testSpinOut_ = setup_.device->makeBuffer(64);
    } catch (const platform::Error&) {
    }
    // Reached after an exception too, with whatever was not made still null. Clearing `testSpin_`
    // keeps the first check from reporting success when only the buffer failed.
    if (!testSpin_ || !testSpinOut_) {
        testSpinFailed_ = true; // no stalls without the kernel
        testSpin_ = nullptr;
        return false;
    }
    return true;
}

void FramePresenter::encodeTestStall(gpu::CommandBuffer& cmd) {
    // A due time is used up by this check even if the kernel or the encoder is then unavailable,
    // so that stall is skipped, not postponed.
    if (!testStallDue(testStallAt_, platform::mediaTime(), setup_.config.once.testStallPeriod)) return;
    if (!makeTestSpin()) return;
    const std::uint32_t iterations = setup_.config.once.testStallIterations;
    auto compute = cmd.makeComputeCommandEncoder();
    if (!compute) return;
    compute->setComputePipelineState(testSpin_);
    compute->setBytes(&iterations, sizeof iterations, 0);
    compute->setBuffer(testSpinOut_, 0, 1);
    compute->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
    compute->endEncoding();
    if (HitchLog::enabled()) HitchLog::note(platform::stringf("testStall spin %u", iterations));
}

} // namespace renderer
