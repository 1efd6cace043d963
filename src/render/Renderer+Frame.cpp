// The CPU half of a frame: the slot, the frame input, the render size, near plane and matrices, the
// clipmap update, the frame record filled in its fixed order with every sub-renderer's preparation, and
// the copies into the slot's buffers. Also the completion of a frame on the GPU.

#include "atmosphere/AuroraRenderer.hpp"
#include "atmosphere/EarthEffects.hpp"
#include "atmosphere/EyeAdaptation.hpp"
#include "atmosphere/SkyRenderer.hpp"
#include "atmosphere/VolumeEffects.hpp"
#include "data/CameraMath.hpp"
#include "data/PlanetResources.hpp"
#include "giants/CometRenderer.hpp"
#include "giants/GiantRenderer.hpp"
#include "giants/RingRenderer.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/DeviceClass.hpp"
#include "render/FrameUniforms.hpp"
#include "render/HitchLog.hpp"
#include "render/PerfOptions.hpp"
#include "render/RendererFrame.hpp"
#include "render/Upscaler.hpp"
#include "space/SpaceRenderer.hpp"
#include "space/StarRenderer.hpp"
#include "space/SunCaption.hpp"
#include "terrain/GroundProbe.hpp"
#include "terrain/MeshBodyRenderer.hpp"
#include "terrain/ModelRenderer.hpp"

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

/// x mod m in [0, m).
double wrapped(double x, double m) {
    // fmod keeps the sign of x, so a negative remainder is moved up by one period: -345 mod 360
    // gives -345 and then 15.
    const double r = std::fmod(x, m);
    return r < 0 ? r + m : r;
}

} // namespace

// Runs one frame on the main thread: it claims a slot, lets prepareFrame fill the Frame, and hands
// that to encodeFrame. Without a frame source or a planet it returns before the wait, so a skipped
// frame takes no count from inflight that would have to be given back.
void Renderer::draw(platform::View& view) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (DeviceClass::lowEnd()) applyPerfSwap();
    if (!frameSource || !planet_) return;
    const bool hitch = HitchLog::enabled();
    const double t0 = hitch ? platform::mediaTime() : 0;
    // Pairs with the signal at the end of frameCompleted. It has to come before anything is
    // written for the slot, because the GPU may still be reading that slot's buffers.
    inflight.wait();
    // Taken after the wait, so time spent blocked on the GPU is not counted as encoding time; the
    // hitch record gets that wait separately, measured from t0.
    cpuEncodeStart = platform::mediaTime();
    if (hitch) hitchWaits = {cpuEncodeStart - t0, 0, t0};
    // Slots cycle 0, 1, 2, 0; the index picks the uniform and instance buffers and is passed to
    // the sub-renderers that keep data per slot.
    frameIndex = (frameIndex + 1) % 3;

    Frame frame;
    frame.slot = frameIndex;
    prepareFrame(view, frame);
    encodeFrame(view, frame);
}

// When an upscaler supplies a render size, the size kept is the one rendered at and not the
// drawable's new size, which agrees with what prepareFrame stores.
void Renderer::drawableSizeWillChange(platform::View& view, platform::Size size) {
    lastDrawableSize = upscaler && upscaler->renderSize() ? renderSize(view) : size;
}

void Renderer::prepareFrame(platform::View& view, Frame& frame) {
    const int slot = frame.slot;
    // The frame keeps its own pointer to the planet because frame.manifest points inside that
    // object and is used for as long as the frame is.
    frame.planet = planet_;
    const data::PlanetResources& planet = *frame.planet;
    const data::PlanetManifest& manifest = planet.manifest();
    frame.manifest = &manifest;
    frame.terrainWorld = !manifest.isGiant() && !manifest.isSpace() && !manifest.isMeshBody() && !manifest.isStar();

    // The input, spun for a mesh body, and kept usable for the maths below whatever its producer did.
    FrameInput input = frameSource();
    if (manifest.isMeshBody()) input = terrain::MeshBodyRenderer::applySpin(input);
    // frame.input points into this member and not at a local, so lastFrameInput must not be
    // reassigned while the frame is still in use.
    lastFrameInput = sanitized(std::move(input));
    frame.input = &*lastFrameInput;
    const FrameInput& in = *frame.input;
    const data::CameraPose& camera = in.camera;

    frame.renderSize = renderSize(view);
    // A NaN or infinite size leaves the last good one in place. The clipmap, sky and models below
    // read lastDrawableSize, so they keep a finite height in that case.
    if (finiteSize(frame.renderSize)) lastDrawableSize = frame.renderSize;
    const double renderHeight = frame.renderSize.height;
    // A zero or NaN dimension fails the comparisons and falls back to 16:9, which avoids a
    // division by zero in the projection's aspect.
    frame.aspect = frame.renderSize.width > 0 && renderHeight > 0 ? frame.renderSize.width / renderHeight : 16.0 / 9.0;
    const double tanHalfFov = std::tan(camera.fovYDeg * degToRad / 2);
    frame.pixelAngle = FrameUniforms::pixelAngle(camera.fovYDeg, renderHeight);

    const bool ringWorld = manifest.isGiant() && rings;
    // Must be settled before the projection is built from it. The rings are asked only on a giant
    // that has a ring renderer; otherwise nearPlane gets nullopt and uses its own rules.
    frame.nearPlane = nearPlane(in, manifest, ringWorld ? rings->nearPlane(in, frame.planet.get()) : std::nullopt);
    frame.cameraAltitude = FrameUniforms::cameraAltitude(camera, manifest.radius, manifest.flattening);

    frame.proj = data::CameraMath::projection(camera.fovYDeg, frame.aspect, frame.nearPlane);
    frame.view = data::CameraMath::viewMatrix(camera);
    frame.viewProj = frame.proj * frame.view;
    lastViewProj = frame.viewProj;

    // Only terrain worlds touch the clipmap and the ground probe. On other worlds the clipmap
    // keeps its previous blocks, which is why the instance count is forced to zero at the end.
    if (frame.terrainWorld) {
        // Comes before the context is filled, since smoothedHeight is read from the probe a few
        // lines down.
        ground->read(slot, camera.altitude);
        // A pinned value survives from frame to frame; otherwise the manifest's value is applied
        // again each frame, or 0.02 if it has none.
        if (!cellPerAltitudePinned()) clipmap->cellPerAltitude = manifest.cellPerAltitude.value_or(0.02);
        clipmap->screenMeshPixels = PerfOptions::isOn(PerfOption::screenMesh) ? screenMeshPixels() : 0;
        terrain::Clipmap::FrameContext& context = clipmapContext_;
        context.camera = camera;
        context.radius = manifest.radius;
        context.flattening = manifest.flattening;
        context.minHeight = manifest.minHeight;
        context.maxHeight = manifest.maxHeight;
        context.viewProj = frame.viewProj;
        context.groundHeight = ground->enabled ? ground->smoothedHeight : std::nullopt;
        context.finestTexelMetres = finestHeightTexelMetres(planet, camera);
        // Pixels covered by one unit of tangent at the view centre: a height of 1080 with a 60
        // degree field of view gives 1080 / (2 * 0.577), about 935.
        context.pixelsPerRadian = lastDrawableSize.height / (2 * tanHalfFov);
        siteHeightRanges(planet, context.heightRanges);
        clipmap->update(context);
        lastStats = clipmap->stats;
    }

    // The frame record, in its fixed order: each step reads what the ones before it wrote.
    gpu::NBFrameUniforms& u = frame.uniforms;
    FrameUniforms::fillHeader(u, {manifest, camera, in.sunDirection, in.time, in.exposure, frame.viewProj,
                                  frame.aspect, FrameUniforms::exposureMulSetting()});
    // The ring scale goes into u.exposure before diskGain is asked for, because the gain is
    // computed from the exposure already scaled.
    if (ringWorld)
        if (const auto scale = rings->exposureScale(in, frame.planet.get())) FrameUniforms::multiplyExposure(u, *scale);
    if (giant) {
        const auto gain = ringWorld ? rings->diskGain(in, frame.planet.get(), u.exposure) : std::nullopt;
        // Written on every frame with a giant renderer, so a gain from an earlier ringed frame
        // falls back to 1 when no gain is given.
        giant->diskGain = static_cast<float>(gain.value_or(1));
    }
    FrameUniforms::fillLightingAndDetail(
        u, {manifest, FrameUniforms::lightingStrengthSetting(), in.earth ? &*in.earth : nullptr,
            planet.activeLayers().size(), planet.detailTiles().has_value(), debugFlags, skySamples, surfaceDetail,
            detailTier, residualGainOverride});
    if (manifest.clouds) {
        const auto& cloudMap = planet.cloudTexture();
        FrameUniforms::fillClouds(
            u, {*manifest.clouds, manifest,
                cloudMap ? std::optional<gpu::PixelFormat>(cloudMap->pixelFormat()) : std::nullopt,
                planet.cloudNoise() != nullptr, camera, frame.cameraAltitude, in.time, frame.pixelAngle,
                cloudStructureOverride()});
    }

    // The aurora adds its share to the probe before eye->update consumes it; added later, it would
    // not count in this frame's adaptation.
    std::optional<atmosphere::EyeProbe> probe = earth->eyeProbe(slot, manifest);
    if (in.aurora)
        if (auto* auroraRenderer = aurora()) auroraRenderer->addToProbe(probe);

    double sunVisible = 0;
    if (skyBodies) {
        // Assigned in both cases, so that leaving space clears the override instead of keeping the
        // last value computed there. It must be set before sunVisible() is called.
        skyBodies->sunVisibleOverride =
            in.space ? std::optional<double>(space::SpaceRenderer::sunVisibility(in, frame.viewProj, lastDrawableSize,
                                                                                camera.fovYDeg))
                     : std::nullopt;
        sunVisible = skyBodies->sunVisible();
    }

    atmosphere::EyeFrame eyeFrame = eye->update(in, manifest, frame.cameraAltitude, frame.aspect, sunVisible, probe);
    if (comets) comets->addEyeBackground(eyeFrame, in, frame.aspect);
    // The lift is read only after the comets have had their chance to change eyeFrame. From here
    // on u.exposure includes it, and the later steps that take the exposure rely on that.
    if (eyeFrame.exposureLift != 1) FrameUniforms::multiplyExposure(u, eyeFrame.exposureLift);
    // frame.eye stays unset when adaptation is disabled, and the aurora, sky, earth and comets are
    // all handed that same state.
    if (eyeFrame.enabled) frame.eye = eyeFrame;
    if (in.aurora)
        if (auto* auroraRenderer = aurora()) auroraRenderer->eye = frame.eye;

    FrameUniforms::fillLayers(u, {planet.activeLayers(), camera, manifest.radius});

    if (skyBodies)
        skyBodies->fill(u, in, manifest, lastDrawableSize.height, lastDrawableSize.width, frame.viewProj,
                        frame.cameraAltitude, slot, frame.eye);
    if (in.space) space::SpaceRenderer::adjustSky(u, *in.space);

    // A star world loses the sun disc and glare bits after the sky fill has had its turn at the
    // record. The shared caption is cleared only when the world is not a star and the frame is not
    // in space.
    if (manifest.isStar()) {
        u.skyFlags &= ~(gpu::NBSkyFlags::sunDisc | gpu::NBSkyFlags::sunGlare);
    } else if (!in.space) {
        space::SunCaption::shared().clear();
    }
    if (in.space && in.star && in.star->channels && !in.star->channels->empty()) {
        const auto [filter, hAlpha] = space::StarSpacePass::viewWeights(*in.star, in.space->siteTime);
        // What is left of the unfiltered view: weights 0.6 and 0.3 leave 0.1, while 0.7 and 0.5
        // would give -0.2 and are held at 0. The three fields below fade by this factor, and at 0
        // the stars bit is dropped too.
        const double k = std::max(0.0, 1 - filter - hAlpha);
        u.sun[2] *= static_cast<float>(k);
        u.stars[0] *= static_cast<float>(k);
        u.eyeGrid[2] *= static_cast<float>(k);
        if (k <= 0) u.skyFlags &= ~gpu::NBSkyFlags::stars;
    }

    const bool enhanced = surfaceDetail != 0;
    atmosphere::VolumeEffects::View volumeView;
    // The camera axes are read back from the record, so this has to follow the step that fills
    // them.
    volumeView.right = glm::dvec3(u.cameraRight);
    volumeView.up = glm::dvec3(u.cameraUp);
    volumeView.back = glm::dvec3(u.cameraBack);
    volumeView.tanHalfFovY = tanHalfFov;
    volumeView.aspect = frame.aspect;
    volumeView.drawableHeight = renderHeight;
    frame.volume = volume->prepare(slot, manifest, in, frame.cameraAltitude, enhanced, volumeView);
    if (frame.volume.active()) {
        // Applied before the earth and comet preparation, both of which are given u.exposure and
        // would otherwise work with a value the shaders do not see.
        FrameUniforms::multiplyExposure(u, frame.volume.exposure);
        volume->adjustSky(u, manifest, frame.cameraAltitude);
    }

    frame.earth = earth->prepare(slot, manifest, planet.folder(), in, enhanced, frame.cameraAltitude, u.exposure,
                                 frame.eye);
    if (frame.earth.active) earth->adjustSky(u, frame.cameraAltitude);

    // Last of the steps that use the record, so the exposure and sky extinction passed here
    // already carry the volume and earth adjustments.
    if (comets) comets->prepare(in, manifest, u.exposure, u.skyExtinction, frame.eye);

    frame.uniformBuffer = uniformBuffers[slot];
    frame.instanceBuffer = instanceBuffers[slot];
    // The record is copied once, after every adjustment; a change to u made below this line would
    // not reach the GPU buffer.
    std::memcpy(frame.uniformBuffer->contents(), &u, sizeof u);

    frame.models = models->prepare(slot, in, manifest, frame.viewProj, lastDrawableSize.height, *clipmap);
    // Only this frame's blocks: a world drawn by the terrain pass without being a terrain world (a
    // giant or the Sun without their renderers) has no ground of its own, and the clipmap still holds
    // the blocks of the last terrain world.
    frame.instanceCount = frame.terrainWorld ? copyInstances(clipmap->instances, *frame.instanceBuffer) : 0;
}

// The order is the priority: a space frame wins over the kind of world. A space, sun or giant case
// whose renderer is absent falls through to the later tests and ends at terrain if none matches.
Renderer::Branch Renderer::branch(const BranchFacts& facts) {
    if (facts.spaceFrame && facts.spaceRenderer) return Branch::space;
    if (facts.sunWorld && facts.starRenderer) return Branch::sun;
    if (facts.giantWorld && facts.giantRenderer) return Branch::giant;
    if (facts.meshWorld) return Branch::mesh;
    return Branch::terrain;
}

double Renderer::nearPlane(const FrameInput& input, const data::PlanetManifest& manifest,
                           std::optional<double> ringNearPlane) {
    constexpr double farthest = 10'000'000;
    if (input.space) {
        // With no bodies this stays infinite and the clamp returns the farthest plane. A body
        // whose distance is NaN is passed over, because std::min keeps its first argument when the
        // comparison fails.
        double nearest = std::numeric_limits<double>::infinity();
        for (const auto& body : input.space->bodies)
            nearest = std::min(nearest, glm::length(body.position - input.space->camera.position) - body.radius);
        // A thousandth of the distance to the nearest surface: a body of radius 1,000,000 centred
        // 5,000,000 away gives 4,000. From inside a body the distance is negative and the clamp
        // gives 1.
        const double plane = 0.001 * nearest;
        return std::isnan(plane) ? farthest : std::clamp(plane, 1.0, farthest);
    }
    if (manifest.isGiant() && ringNearPlane) return *ringNearPlane;
    // Two percent of the height above the tallest terrain: 1,000 above gives 20. The floor of 0.5
    // holds up to 25 above, and below the peaks; the cap of 50 starts at 2,500.
    return std::min(std::max(0.5, 0.02 * (input.camera.altitude - manifest.maxHeight)), 50.0);
}

// Copies as many whole instances as the buffer holds and returns that number, not the size of the
// list. Drawing must use the returned count, or it would read past what was written.
std::uint32_t Renderer::copyInstances(const std::vector<gpu::NBBlockInstance>& instances, gpu::Buffer& buffer) {
    const std::size_t fit = buffer.length() / sizeof(gpu::NBBlockInstance);
    const std::size_t count = std::min(instances.size(), fit);
    if (count > 0) std::memcpy(buffer.contents(), instances.data(), count * sizeof(gpu::NBBlockInstance));
    return static_cast<std::uint32_t>(count);
}

void Renderer::siteHeightRanges(const data::PlanetResources& planet,
                                std::vector<terrain::Clipmap::HeightRange>& ranges) const {
    ranges.clear();
    const auto& layers = planet.activeLayers();
    const bool earthWithoutDetail = planet.manifest().earth.has_value() && surfaceDetail == 0;
    // Walked from the last active layer to the first, so the ranges come out in reverse layer
    // order. Global layers and those lacking a height map or a full origin and size add nothing.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        const auto& d = it->descriptor;
        if (!it->height || d.global.value_or(false) || d.originDeg.size() < 2 || d.sizeDeg.size() < 2) continue;
        const double g = d.blendMargin.value_or(0.08);
        // The pad widens the height range on both sides to leave room for residual detail: a
        // residual scale of 10 gives 50. It stays at 30 without a scale, or on an earth world with
        // surface detail off.
        const double pad = d.residualScale && !earthWithoutDetail ? 30 + 2 * *d.residualScale : 30;
        const double lon0 = d.originDeg[0], lat0 = d.originDeg[1], w = d.sizeDeg[0], h = d.sizeDeg[1];
        const double offset = d.heightOffset.value_or(0);
        // The origin is the north-west corner, so latitude runs down from it. With a margin of
        // 0.08, origin (10, 20) and size 5 by 5, the box is longitude 10.4 to 14.6 and latitude
        // 15.4 to 19.6, leaving out the blended border.
        ranges.push_back({lon0 + g * w, lat0 - (1 - g) * h, lon0 + (1 - g) * w, lat0 - g * h, offset - pad,
                          d.heightScale.value_or(1) + offset + pad});
    }
}

// Returns the smallest height texel among the layers under the camera, or 0 when no height layer
// covers it, so callers must take 0 as no answer and not as infinitely fine.
double Renderer::finestHeightTexelMetres(const data::PlanetResources& planet, const data::CameraPose& camera) {
    std::optional<double> finest;
    for (const auto& layer : planet.activeLayers()) {
        if (!layer.height) continue;
        const auto& d = layer.descriptor;
        bool covers = d.global.value_or(false);
        if (!covers && d.originDeg.size() >= 2 && d.sizeDeg.size() >= 2) {
            const double lon0 = d.originDeg[0], lat0 = d.originDeg[1], w = d.sizeDeg[0], h = d.sizeDeg[1];
            // Longitude is measured eastward from the layer's west edge, so a layer across the
            // date line works: west edge 170, width 20 and camera at -175 give 15, which is
            // inside.
            covers = camera.latDeg >= lat0 - h && camera.latDeg <= lat0 && wrapped(camera.lonDeg - lon0, 360) <= w;
        }
        if (!covers) continue;
        const double texel = layer.uniforms.texelDeg.y;
        finest = finest ? std::min(*finest, texel) : texel;
    }
    // Degrees become an arc length on the sphere: 0.001 degrees on a radius of 6,371,000 is about
    // 111.
    return finest ? *finest * degToRad * planet.manifest().radius : 0;
}

// If this is the last reference and the thread is not the main one, the pointer is moved into an
// empty block on the main queue, so the renderer is destroyed there. Otherwise the reference
// simply ends with this call.
void Renderer::releaseHeldRenderer(std::shared_ptr<Renderer> held) {
    if (held.use_count() == 1 && !platform::isMainThread())
        platform::DispatchQueue::main().async([held = std::move(held)] {});
}

void Renderer::frameCompleted(gpu::CommandBuffer& cmd, int slot, bool drewSun) {
    if (skyBodies) skyBodies->frameCompleted(slot, drewSun);
    // Clamped so that timestamps out of order count as 0 and cannot pull the smoothed time below
    // zero.
    const double gpuTime = std::max(0.0, cmd.gpuEndTime() - cmd.gpuStartTime());
    lastGPUTime.store(gpuTime);
    HitchLog::gpuFrame(gpuTime * 1000.0);
    if (DeviceClass::lowEnd()) stalls.frame(gpuTime);
    const double previous = smoothedGPUTime.load();
    // A moving average with a tenth of weight on the new frame: 10 ms before and 20 ms now give 11
    // ms. A stored 0 means no history, so the first measurement is taken whole.
    const double smoothed = previous == 0 ? gpuTime : 0.1 * gpuTime + 0.9 * previous;
    smoothedGPUTime.store(smoothed);
    // The counter advances only while logging is on, giving one line per 120 logged frames.
    if (logGPU() && ++gpuLogCount_ % 120 == 0)
        platform::Log::system(platform::stringf("gpu %.2f ms (smoothed %.2f)", gpuTime * 1000.0, smoothed * 1000.0));
    // Kept last: once signalled, draw may go on to reuse a slot, so the sky's work for this slot
    // has to be finished first.
    inflight.signal();
}

// Adds the time since draw's wait ended to a running sum; the sum and the frame count grow
// together, so their quotient is the mean encoding time.
void Renderer::cpuEncodeEnd() {
    cpuEncodeSum += platform::mediaTime() - cpuEncodeStart;
    ++cpuEncodeFrames;
}

} // namespace render
