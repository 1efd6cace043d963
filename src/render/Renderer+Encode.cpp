// The encoding half of a frame: one command buffer with the pre-passes in their fixed order, one main
// render encoder with exactly one branch by world kind, the frame end and the presentation. Also the
// terrain and sky passes, the space frame handed to the space passes, and the low-end test stall.

#include "atmosphere/EarthEffects.hpp"
#include "atmosphere/SkyRenderer.hpp"
#include "atmosphere/VolumeEffects.hpp"
#include "data/CameraMath.hpp"
#include "data/PlanetResources.hpp"
#include "giants/CometRenderer.hpp"
#include "giants/GiantRenderer.hpp"
#include "giants/RingRenderer.hpp"
#include "overlay/LabelProbe.hpp"
#include "platform/dispatch/Clock.hpp"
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
#include "platform/view/Drawable.hpp"
#include "render/DeviceClass.hpp"
#include "render/HitchLog.hpp"
#include "render/PerfOptions.hpp"
#include "render/RendererFrame.hpp"
#include "render/Settings.hpp"
#include "render/TerrainPipelines.hpp"
#include "render/Upscaler.hpp"
#include "space/SpaceRenderer.hpp"
#include "space/StarRenderer.hpp"
#include "terrain/GroundProbe.hpp"
#include "terrain/LayerCache.hpp"
#include "terrain/MeshBodyRenderer.hpp"
#include "terrain/ModelRenderer.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace render {

namespace {

using Textures = std::array<std::shared_ptr<gpu::Texture>, 5>;

/// Per layer slot: the active layer's texture, or the placeholder.
Textures layerTextures(const data::PlanetResources& planet, std::shared_ptr<gpu::Texture> data::LoadedLayer::*texture,
                       const std::shared_ptr<gpu::Texture>& placeholder) {
    // Fills all five slots, so a shader never meets an unbound one: with two active layers, slots
    // 0 and 1 take their textures and 2 to 4 the placeholder. A layer that lacks this texture gets
    // the placeholder as well.
    Textures textures;
    const auto& layers = planet.activeLayers();
    for (std::size_t i = 0; i < textures.size(); ++i) {
        const auto* found = i < layers.size() ? (layers[i].*texture).get() : nullptr;
        textures[i] = found ? layers[i].*texture : placeholder;
    }
    return textures;
}

glm::dvec3 xyz(const glm::vec4& v) { return {v.x, v.y, v.z}; }

} // namespace

// Encodes one frame into one command buffer. Work with encoders of its own comes first, then the
// main pass with the branch for the world, then the frame end and presentation. The frame owns an
// in-flight slot, which must come back exactly once: by hand while no completion handler is
// attached, through the handler afterwards. An early return therefore has to match the side of
// addCompletedHandler it stands on.
void Renderer::encodeFrame(platform::View& view, Frame& frame) {
    const int slot = frame.slot;
    const FrameInput& in = *frame.input;
    const data::PlanetManifest& manifest = *frame.manifest;
    const data::PlanetResources& planet = *frame.planet;
    const gpu::NBFrameUniforms& u = frame.uniforms;
    const auto& uniforms = frame.uniformBuffer;

    // Acquisitions: a frame that cannot have its command buffer, pass or drawable gives its slot back.
    const double t1 = platform::mediaTime();
    auto cmd = queue->makeCommandBuffer();
    // While upscaling the scene is drawn into the upscaler's targets, not into the drawable.
    const gpu::RenderPassDescriptor* scene = upscaler ? upscaler->scenePass() : nullptr;
    // Each acquisition depends on the one before: no command buffer means no pass, and no pass
    // means the view isn't asked for a drawable. One test of the drawable thus covers all three.
    std::optional<gpu::RenderPassDescriptor> pass =
        !cmd ? std::nullopt : scene ? std::optional(*scene) : view.currentRenderPassDescriptor();
    std::shared_ptr<platform::Drawable> drawable = pass ? view.currentDrawable() : nullptr;
    if (!drawable) {
        inflight.signal();
        return;
    }
    const double drawableWait = platform::mediaTime() - t1;
    // Moving the start forward takes the wait out of the measured time: a start at 10.000 s with a
    // wait of 0.004 s becomes 10.004 s.
    cpuEncodeStart += drawableWait; // waiting for the drawable is not encoding
    if (HitchLog::enabled()) hitchWaits.drawable = drawableWait;
    cmd->setLabel("Frame");

    if (testStallPeriod() > 0) encodeTestStall(*cmd);

    const Textures heights = layerTextures(planet, &data::LoadedLayer::height, placeholderHeight);
    const Textures colours = layerTextures(planet, &data::LoadedLayer::color, placeholderColor);

    if (frame.terrainWorld) {
        const bool colour = PerfOptions::isOn(PerfOption::colorCache) || (pipelineShaderBits & 4) != 0;
        const bool cacheHeights = PerfOptions::isOn(PerfOption::layerCache);
        // A cache that is still active gets its update even with both options off, so that it
        // learns of the change.
        if (layerCache && (cacheHeights || colour || layerCache->active || layerCache->colorActive)) {
            terrain::LayerCache::ColorInputs inputs{
                colours, layerTextures(planet, &data::LoadedLayer::residual, placeholderResidual),
                ground->enabled ? ground->smoothedHeight : std::nullopt, frame.pixelAngle, u.residualGain};
            // The cache is handed the queue and not this command buffer. It runs ahead of the
            // terrain pass, which binds the cache's results.
            layerCache->update(cacheHeights, colour, *queue, clipmap->levels, planet, in.camera, uniforms, heights,
                               heightSampler, colorSampler, inputs);
        }
        ground->encode(*cmd, slot, uniforms, heights, heightSampler, in.camera, manifest.radius,
                       clipmap->finestCellMetres);
    }

    if (in.space && space) {
        if (labelProbe->onFrame)
            labelProbe->onFrame(in, space::SpaceRenderer::projectLabels(in, frame.viewProj, lastDrawableSize));
    } else {
        // Cleared for each world outside space: the callback of an earlier mesh body would go on
        // answering with that body's radius.
        labelProbe->meshOcclusion = nullptr;
        if (manifest.isMeshBody()) {
            // The weak pointer keeps the callback from holding the renderer alive, and the radius
            // is copied because the manifest is just borrowed from the frame. A renderer that is
            // gone answers -1.
            labelProbe->meshOcclusion = [weak = weak_from_this(), radius = manifest.radius](
                                            const overlay::LabelProbe::Anchor& anchor, const data::CameraPose& camera) {
                const auto renderer = weak.lock();
                if (!renderer) return -1.0;
                constexpr double toRad = std::numbers::pi / 180.0;
                const double lat = anchor.latDeg * toRad, lon = anchor.lonDeg * toRad;
                // Latitude and longitude become a point in the body's axes, with z through the
                // north pole: latitude 0, longitude 90 at altitude 0 gives (0, radius, 0).
                const glm::dvec3 point = (radius + anchor.alt) * glm::dvec3(std::cos(lat) * std::cos(lon),
                                                                            std::cos(lat) * std::sin(lon), std::sin(lat));
                return renderer->meshBody->occlusion(point, terrain::MeshBodyRenderer::cameraPosition(camera, radius),
                                                     anchor.radius.value_or(40));
            };
        }
        const bool terrainLabels = !manifest.isGiant() && !manifest.isMeshBody() && !manifest.isStar();
        labelProbe->frame(*cmd, slot, uniforms, heights, heightSampler, in, manifest, frame.viewProj,
                          lastDrawableSize.height, terrainLabels);
    }

    if (frame.terrainWorld)
        models->encodePrepass(*cmd, uniforms, heights, colours, heightSampler, colorSampler);

    const auto& target = drawable->texture();
    // While upscaling this is the smaller size the scene renders at, not the drawable's. The
    // passes below read it as this frame's size; the label calls above still worked with the size
    // of the frame before.
    lastDrawableSize = scene ? renderSize(view) : platform::Size{double(target->width()), double(target->height())};

    if (skyBodies) skyBodies->beginFrame(*pass);
    const bool drewSun = (u.skyFlags & gpu::NBSkyFlags::sunDisc) != 0;
    // The handler must be attached before the commit. It can run on another thread after this
    // function has returned, so it captures copies of the slot and the sun flag and nothing that
    // refers to `frame`.
    cmd->addCompletedHandler([weak = weak_from_this(), slot, drewSun](gpu::CommandBuffer& done) {
        if (auto renderer = weak.lock()) {
            renderer->frameCompleted(done, slot, drewSun);
            // The locked pointer may be the last one to the renderer, so it is handed on here and
            // not simply dropped at the end of the handler.
            releaseHeldRenderer(std::move(renderer));
        }
    });

    if (frame.earth.active) {
        const glm::dvec3 sunENU = xyz(u.sunENU);
        earth->encodeTables(*cmd, manifest);
        // Picks the first layer marked global; a layer without the mark counts as not global. When
        // none is marked, the eye probe gets a null texture.
        const data::LoadedLayer* firstGlobal = nullptr;
        for (const auto& layer : planet.globalLayers())
            if (!firstGlobal && layer.descriptor.global.value_or(false)) firstGlobal = &layer;
        earth->encodeEyeProbe(*cmd, uniforms, manifest, firstGlobal ? firstGlobal->color : nullptr,
                              frame.cameraAltitude);
        earth->encodeSkyView(*cmd, uniforms, sunENU, frame.cameraAltitude);
        earth->encodeAerial(*cmd, uniforms, sunENU, frame.cameraAltitude);
    }
    // Worlds with clouds skip the volume's passes and get an aerial texture from the sky bodies
    // instead, which encodeTerrainPass binds at slot 19.
    if (!manifest.clouds) {
        if (frame.volume.skyLimb) volume->encodeLimb(*cmd, uniforms);
        if (frame.volume.active()) volume->encodePrepass(*cmd, uniforms);
    } else if (skyBodies) {
        skyBodies->encodeVenusAerial(*cmd, uniforms);
    }
    // The prepass runs just for a giant with a ring renderer, and its result decides whether the
    // giant branch draws the rings.
    const bool ringsDrawn = manifest.isGiant() && rings &&
                            rings->encodePrepass(*cmd, in, planet, uniforms, surfaceDetail != 0,
                                                 lastDrawableSize.height, slot);

    // Zero means no space weather to draw; it stays zero for a frame in space.
    std::uint8_t spaceWeather = 0;
    std::optional<space::SpaceFrame> spaceFrame;
    if (!in.space) {
        spaceWeather = encodeSpaceWeatherPrepass(*cmd, in, manifest, uniforms, u.exposure);
    } else {
        const auto& s = *in.space;
        space::SpaceFrame f;
        f.siteId = s.scene ? s.scene->siteId() : std::string();
        f.siteTime = s.siteTime;
        f.tdb = s.tdb;
        f.cameraPosition = s.camera.position;
        f.forward = s.camera.forward;
        // The basis is made square even when the camera's `up` leans: forward (1, 0, 0) and up (0,
        // 0, 1) give right (0, -1, 0), and the second cross product gives (0, 0, 1) back. `up`
        // must not be parallel to `forward`, or the first product is zero and cannot be
        // normalised.
        f.right = glm::normalize(glm::cross(s.camera.forward, s.camera.up));
        f.up = glm::cross(f.right, f.forward);
        f.viewProj = frame.viewProj;
        f.nearPlane = frame.nearPlane;
        f.pixelAngle = frame.pixelAngle;
        f.drawableSize = lastDrawableSize;
        f.exposure = u.exposure;
        // Sunlight falls with the square of the distance from the origin, relative to one
        // astronomical unit: at 2 units the ratio is 0.5 and the irradiance 0.25. The minimum of 1
        // m avoids a division by zero at the origin.
        const double au = 1.495978707e11 / std::max(glm::length(s.camera.position), 1.0);
        f.sunIrradianceAtCamera = au * au;
        f.uniforms = uniforms;
        f.bodies = s.bodies;
        f.enhanced = surfaceDetail != 0;
        f.star = in.star;
        // `sunFacing` stays unset unless the star's face is imaged, the scene is known and it has
        // an end camera.
        if (in.star && in.star->faceImaged.value_or(false) && s.scene)
            if (const auto end = space::StarSpacePass::endCamera(*s.scene)) f.sunFacing = space::SunFacing{end->first, end->second};
        if (space) space->prepare(*cmd, f);
        // Stored even without a space renderer, since `branch` is told of the frame and the
        // renderer separately. The move comes after `prepare`, which still reads `f`.
        spaceFrame = std::move(f);
    }

    bool meshDrawn = false, coma = false;
    if (manifest.isMeshBody()) {
        const terrain::MeshBodyRenderer::FrameContext context{in, manifest, frame.proj, frame.view, u.exposure,
                                                              surfaceDetail != 0, lastDrawableSize, slot};
        meshDrawn = meshBody->prepare(*cmd, planet, context);
        // The coma depends on the mesh: when `prepare` reports nothing to draw, neither appears.
        coma = meshDrawn && meshBody->wantsComa(surfaceDetail != 0);
    }

    // What needs an encoder of its own on this command buffer has to be done by now; this one
    // stays open until the branch has drawn.
    auto encoder = cmd->makeRenderCommandEncoder(*pass);
    if (!encoder) {
        // Nothing can be drawn, but the frame's slot must come back: the completion handler gives it
        // back once the pre-passes ran. The drawable is not shown.
        cmd->commit();
        return;
    }
    encoder->setLabel("Main");
    if (upscaler) upscaler->setViewport(*encoder);

    // `branch` makes the choice from plain facts about the world and the renderers at hand; the
    // cases below rely on it for the renderers they use without a test.
    const Branch taken = branch({spaceFrame.has_value(), space != nullptr, manifest.isStar(), star != nullptr,
                                 manifest.isGiant(), giant != nullptr, manifest.isMeshBody()});
    lastBranch = taken;
    switch (taken) {
    case Branch::space:
        space->encode(*encoder, *spaceFrame, in, skyBodies.get(), u.skyFlags, data::f4(frame.viewProj), slot);
        break;
    case Branch::sun: {
        const auto starView = star->view(in, manifest, frame.proj, frame.aspect, u.exposure, lastDrawableSize.height,
                                         surfaceDetail != 0);
        // Without its assets the star itself is left out, while the sky bodies, the space weather
        // and the occulter are still drawn.
        if (const auto assets = star->assets(planet))
            star->encode(*encoder, *assets, manifest.radius, starView, slot, glm::vec3(u.sunColor));
        if (skyBodies) skyBodies->encode(*encoder, uniforms, u.skyFlags, nullptr);
        if (spaceWeather) encodeSpaceWeather(*encoder, spaceWeather);
        // Comes last, so that the occulter lies over all that was drawn before it.
        star->encodeOcculter(*encoder, starView, slot);
        break;
    }
    case Branch::giant:
        giant->encode(*encoder, uniforms, planet, in, surfaceDetail != 0, lastDrawableSize.height, slot,
                      static_cast<int>(detailTier));
        // The order matters for blending: the giant, the sky behind it, then the rings and the
        // space weather over both.
        if (skyBodies) skyBodies->encode(*encoder, uniforms, u.skyFlags, nullptr);
        if (ringsDrawn && rings) rings->encode(*encoder, uniforms, slot);
        if (spaceWeather) encodeSpaceWeather(*encoder, spaceWeather);
        break;
    case Branch::mesh:
        if (meshDrawn && !(debugFlags & gpu::NBDebugFlags::hideGeometry)) meshBody->encodeMesh(*encoder, wireframe);
        // encodeSkyPass leaves culling and depth state to its caller. The terrain pass sets both
        // at its end; this branch has no terrain pass and sets them itself.
        encoder->setCullMode(gpu::CullMode::none);
        encoder->setDepthStencilState(skyDepth);
        encodeSkyPass(*encoder, frame, false);
        if (coma) meshBody->encodeComaSky(*encoder, skyDepth);
        break;
    case Branch::terrain:
    // A frame that matches no other branch is drawn as terrain.
    case Branch::none:
        encodeTerrainPass(*encoder, frame);
        encodeSkyPass(*encoder, frame, true);
        if (comets) comets->encode(*encoder, uniforms);
        if (frame.volume.plumes && !manifest.clouds) volume->encodePlumes(*encoder, uniforms);
        if (spaceWeather) encodeSpaceWeather(*encoder, spaceWeather);
        break;
    }

    encoder->endEncoding();
    // Needs the main encoder closed, since the upscaler and the captures work on its finished
    // result with the same command buffer.
    encodeFrameEnd(*cmd, *drawable);
    cpuEncodeEnd();
    // The command buffer is still uncommitted here; presentFrame takes it on together with the
    // drawable.
    presentFrame(cmd, drawable, view);
}

// Draws the ground and the models standing on it. It first picks a pipeline, then binds the
// buffers, samplers and textures shared by the pipelines, then draws, and at the end leaves the
// encoder in the state encodeSkyPass expects.
void Renderer::encodeTerrainPass(gpu::RenderEncoder& encoder, const Frame& frame) {
    const data::PlanetManifest& manifest = *frame.manifest;
    const data::PlanetResources& planet = *frame.planet;
    const bool clouds = manifest.clouds.has_value();

    encoder.setCullMode(gpu::CullMode::back);
    encoder.setFrontFacingWinding(gpu::Winding::counterClockwise);
    encoder.setTriangleFillMode(wireframe ? gpu::TriangleFillMode::lines : gpu::TriangleFillMode::fill);
    encoder.setDepthStencilState(terrainDepth);

    // Tier 0 is kept for surface detail switched off; otherwise the clamped detail tier moves up
    // by one. A detailTier of 2 gives 3, 7 also gives 3 and -1 gives 1, so the indices below stay
    // within 0 to 3.
    const int tier = surfaceDetail == 0 ? 0 : static_cast<int>(std::clamp<std::int64_t>(detailTier, 0, 2)) + 1;
    // The chain goes from the most special pipeline to the plainest. A null pipeline counts like a
    // condition that doesn't hold, so a variant that isn't available falls through to the next one
    // and the ground is still drawn.
    if (auto p = frame.earth.active ? earth->terrainPipeline(tier) : nullptr) {
        encoder.setRenderPipelineState(p);
        earth->bindTerrain(encoder, manifest);
    } else if (auto v = frame.volume.haze && !clouds ? volume->terrainPipeline(tier) : nullptr) {
        encoder.setRenderPipelineState(v);
        // Both stages read the volume's buffer at index 6, clear of the shared buffers at 0 and 1
        // bound below.
        encoder.setVertexBuffer(volume->buffer, 0, 6);
        volume->bindTerrainTable(encoder);
        encoder.setFragmentBuffer(volume->buffer, 0, 6);
    } else if (auto m = frame.models && !clouds ? models->terrainPipeline(tier) : nullptr) {
        encoder.setRenderPipelineState(m);
        models->bindTerrain(encoder);
    } else if (clouds) {
        auto below = venusBelowPipeline(tier, manifest, frame.cameraAltitude);
        // The cloud variants follow the four plain ones in the same table: tier 2 uses entry 6.
        encoder.setRenderPipelineState(below ? below : (*terrainPipelines)[tier + 4]);
    } else {
        // The polar variant is looked up just when it is enabled and the view reaches a pole; when
        // it is missing, the plain pipeline stands in.
        auto polar = polarTerrain() && viewReachesPole(frame.input->camera, manifest) ? polarPipelines->get(tier) : nullptr;
        encoder.setRenderPipelineState(polar ? polar : (*terrainPipelines)[tier]);
    }

    encoder.setVertexBuffer(frame.uniformBuffer, 0, 0);
    encoder.setVertexBuffer(frame.instanceBuffer, 0, 1);
    if (layerCache) layerCache->bind(encoder);
    encoder.setFragmentBuffer(frame.uniformBuffer, 0, 0);
    encoder.setVertexSamplerState(heightSampler, 0);
    encoder.setVertexSamplerState(colorSampler, 1);
    // Sampler 2 differs between the stages: the vertex stage gets the tile sampler, the fragment
    // stage the detail sampler.
    encoder.setVertexSamplerState(tileVertexSampler, 2);
    encoder.setFragmentSamplerState(heightSampler, 0);
    encoder.setFragmentSamplerState(colorSampler, 1);
    encoder.setFragmentSamplerState(detailSampler, 2);

    const auto& layers = planet.activeLayers();
    // Each layer takes three slots, for height, colour and residual: layer 3 uses 3, 8 and 17.
    // Slots 10 to 13 between them belong to the detail tiles, and 19 and 20 to the clouds. The
    // numbers must match the shaders.
    for (std::size_t i = 0; i < 5; ++i) {
        const data::LoadedLayer* layer = i < layers.size() ? &layers[i] : nullptr;
        const auto& height = layer && layer->height ? layer->height : placeholderHeight;
        const auto& colour = layer && layer->color ? layer->color : placeholderColor;
        const auto& residual = layer && layer->residual ? layer->residual : placeholderResidual;
        const auto slot = static_cast<std::uint32_t>(i);
        encoder.setVertexTexture(height, slot);
        encoder.setFragmentTexture(height, slot);
        encoder.setVertexTexture(colour, slot + 5);
        encoder.setFragmentTexture(colour, slot + 5);
        encoder.setVertexTexture(residual, slot + 14);
        encoder.setFragmentTexture(residual, slot + 14);
    }

    if (const auto& tiles = planet.detailTiles()) {
        // The vertex stage gets plain heights at 10 and 12; the fragment stage reads height
        // gradients at the same numbers, with the albedos at 11 and 13. The placeholders below
        // fill the same six bindings.
        encoder.setVertexTexture(tiles->terrainHeight, 10);
        encoder.setVertexTexture(tiles->regolithHeight, 12);
        encoder.setFragmentTexture(tiles->terrainHeightGrad, 10);
        encoder.setFragmentTexture(tiles->terrainAlbedo, 11);
        encoder.setFragmentTexture(tiles->regolithHeightGrad, 12);
        encoder.setFragmentTexture(tiles->regolithAlbedo, 13);
    } else {
        encoder.setVertexTexture(placeholderDetailHeight, 10);
        encoder.setVertexTexture(placeholderDetailHeight, 12);
        encoder.setFragmentTexture(placeholderDetailHeightGrad, 10);
        encoder.setFragmentTexture(placeholderDetailAlbedo, 11);
        encoder.setFragmentTexture(placeholderDetailHeightGrad, 12);
        encoder.setFragmentTexture(placeholderDetailAlbedo, 13);
    }

    bool hidden = false;
    if (clouds) {
        const auto& cloudMap = planet.cloudTexture() ? planet.cloudTexture() : placeholderResidual;
        const auto& aerial = skyBodies ? skyBodies->venusAerialTexture : nullptr;
        // Slot 19 holds the aerial texture when the sky bodies made one, otherwise the cloud map.
        encoder.setFragmentTexture(aerial ? aerial : cloudMap, 19);
        encoder.setFragmentTexture(planet.cloudNoise() ? planet.cloudNoise() : placeholderNoise3D, 20);
        // Just a world with clouds can hide its ground this way; the models are then left out too.
        hidden = skyBodies && skyBodies->lowEndHidesTerrain(manifest, frame.cameraAltitude);
    }

    // An empty instance list, a missing index buffer, hidden ground or the debug flag skips the
    // draw alone; the state changes below must still happen.
    if (frame.instanceCount > 0 && clipmap->indexBuffer && !hidden && !(debugFlags & gpu::NBDebugFlags::hideGeometry))
        encoder.drawIndexedPrimitives(gpu::PrimitiveType::triangle, clipmap->indexCount, gpu::IndexType::uint16,
                                      clipmap->indexBuffer, 0, frame.instanceCount);
    // Ends the wireframe mode here, so that the models and the sky are filled even when the ground
    // is drawn as lines.
    encoder.setTriangleFillMode(gpu::TriangleFillMode::fill);
    if (frame.models && !hidden) models->encodeMain(encoder);
    // Leaves the state the sky needs: encodeSkyPass sets neither culling nor depth.
    encoder.setCullMode(gpu::CullMode::none);
    encoder.setDepthStencilState(skyDepth);
}

// Draws the background and then the sky bodies over it. `terrainPass` is false for mesh bodies,
// which keeps the earth and haze skies out, so they get the low-end atmosphere or the plain sky.
// The caller must have set culling and depth state.
void Renderer::encodeSkyPass(gpu::RenderEncoder& encoder, const Frame& frame, bool terrainPass) {
    const data::PlanetManifest& manifest = *frame.manifest;
    const data::PlanetResources& planet = *frame.planet;
    const bool clouds = manifest.clouds.has_value();
    const bool haze = frame.volume.haze && !clouds;
    const auto& cloudMap = planet.cloudTexture() ? planet.cloudTexture() : placeholderResidual;
    const auto& cloudNoise = planet.cloudNoise() ? planet.cloudNoise() : placeholderNoise3D;

    // Three vertices make one triangle, drawn without a vertex buffer of positions. The haze sky
    // brings its own count.
    std::uint32_t vertexCount = 3;
    if (auto e = terrainPass && frame.earth.active ? earth->skyPipeline() : nullptr) {
        encoder.setRenderPipelineState(e);
        earth->bindSky(encoder, manifest);
    } else if (auto v = terrainPass && haze ? volume->skyPipeline() : nullptr) {
        encoder.setRenderPipelineState(v);
        encoder.setVertexBuffer(frame.uniformBuffer, 0, 0);
        encoder.setVertexBuffer(volume->buffer, 0, 6);
        encoder.setFragmentBuffer(volume->buffer, 0, 6);
        vertexCount = volume->skyVertexCount;
        volume->bindSky(encoder, frame.uniformBuffer);
    } else if (skyBodies && skyBodies->encodeLowEndAtmosphere(encoder, frame.uniformBuffer, manifest,
                                                                 frame.cameraAltitude, cloudMap, cloudNoise,
                                                                 colorSampler)) {
        // The low-end atmosphere has encoded itself when it returns true; a count of zero keeps
        // the shared draw below from adding a second sky.
        vertexCount = 0;
    } else {
        encoder.setRenderPipelineState(skyPipeline);
    }
    encoder.setFragmentBuffer(frame.uniformBuffer, 0, 0);
    encoder.setFragmentTexture(cloudMap, 0);
    encoder.setFragmentTexture(cloudNoise, 1);
    encoder.setFragmentSamplerState(colorSampler, 0);
    if (vertexCount > 0) encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, vertexCount);

    if (skyBodies)
        skyBodies->encode(encoder, frame.uniformBuffer, frame.uniforms.skyFlags,
                          terrainPass && haze ? volume->buffer : nullptr);
}

// Plans test stalls in pairs 0.17 s apart. With a period of 10 s, a first call at 100 plans 110
// and 110.17 and returns false. A call at 110 is due and leaves 110.17; one at 110.18 uses that up
// and plans 120.01 and 120.18.
bool Renderer::testStallDue(std::vector<double>& stallAt, double now, double period) {
    if (stallAt.empty()) stallAt = {now + period, now + period + 0.17};
    if (now < stallAt.front()) return false;
    // One entry is used per call, so after a long pause two overdue stalls fall on two successive
    // calls and not on the same one.
    stallAt.erase(stallAt.begin());
    if (stallAt.empty()) stallAt = {now + period - 0.17, now + period};
    return true;
}

void Renderer::encodeTestStall(gpu::CommandBuffer& cmd) {
    if (!testStallDue(testStallAt, platform::mediaTime(), testStallPeriod())) return;
    if (!testSpin) {
        if (testSpinFailed_) return;
        try {
            // Built when the first stall is due, so a run without stalls never pays for it.
            // computePipeline throws when each of its attempts failed; the check below turns that
            // into a lasting stop.
            testSpin = DeviceClass::computePipeline(*device, *library, "testSpinKernel");
            testSpinOut = device->makeBuffer(64);
        } catch (const platform::Error&) {
        }
        if (!testSpin || !testSpinOut) {
            testSpinFailed_ = true; // no stalls without the kernel
            // The kernel may have been built and just the buffer failed; clearing it leaves no
            // half-made pair behind.
            testSpin = nullptr;
            return;
        }
    }
    // The clamp comes before the narrowing cast: a setting of 0 or less runs 1 iteration, and one
    // beyond 32 bits runs the largest count instead of wrapping round to a small one.
    const auto iterations = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(intSetting("testStallIters", 20'000'000), 1, std::numeric_limits<std::uint32_t>::max()));
    auto compute = cmd.makeComputeCommandEncoder();
    if (!compute) return;
    compute->setComputePipelineState(testSpin);
    compute->setBytes(&iterations, sizeof iterations, 0);
    compute->setBuffer(testSpinOut, 0, 1);
    // A single group of one thread: the spin's length follows the iteration count and isn't
    // shortened by running in parallel.
    compute->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
    compute->endEncoding();
    if (HitchLog::enabled()) HitchLog::note(platform::stringf("testStall spin %u", iterations));
}

} // namespace render
