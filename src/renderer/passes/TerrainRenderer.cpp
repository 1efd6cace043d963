// The terrain renderer's construction, what the renderer asks of it, the performance rebuild of its
// pipelines, and its part of a frame.

#include "renderer/passes/TerrainRenderer.hpp"

#include "atmosphere/EarthEffects.hpp"
#include "atmosphere/SkyRenderer.hpp"
#include "atmosphere/VolumeEffects.hpp"
#include "data/astronomy/CameraPose.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/resources/PlanetResources.hpp"
#include "gpu/TerrainShaders.hpp"
#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/frame/QualityTarget.hpp"
#include "renderer/FrameContext.hpp"
#include "renderer/passes/TerrainPipelines.hpp"
#include "terrain/ColorCacheCover.hpp"
#include "terrain/GroundProbe.hpp"
#include "terrain/GroundVertices.hpp"
#include "terrain/LayerCache.hpp"
#include "terrain/LayerColorCache.hpp"
#include "terrain/ModelRenderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace renderer {

namespace DeviceClass = render::DeviceClass;
namespace perfOption = render::perfOption;
using render::PerfOption;
using render::PerfOptions;
using render::QualityLevel;

// The holders point at types the header only forward-declares, such as the probe and the layer
// cache, so the constructor and destructor have to be defined here, where those types are
// complete.
TerrainRenderer::TerrainRenderer() = default;

TerrainRenderer::~TerrainRenderer() = default;

// Has to run before the `make...` methods: `makeClipmap` dereferences the device stored here, and
// `makeGround` and `makeLayerCache` dereference the stored factory. The members are filled before
// the build, so they are set even when it returns false.
bool TerrainRenderer::buildTerrainPipelines(const render::PipelineFactory& factory, ViewFormats formats,
                                            const RenderConfig& config) {
    factory_ = factory;
    device_ = factory.sharedDevice();
    formats_ = formats;
    config_ = config;
    return pipelines_.build(factory, formats, config);
}

bool TerrainRenderer::buildSkyPipeline() { return pipelines_.buildSky(); }

// Values are applied from the general to the specific: the clipmap's own configuration, then the
// low-end class, then each explicit construction setting. A later step overwrites an earlier one.
void TerrainRenderer::makeClipmap() {
    const ConstructionSettings& settings = config_.construction;
    clipmap_ = std::make_unique<terrain::Clipmap>(*device_, config_.subsystems.terrain.clipmap);
    if (settings.cellPerAltitude) clipmap_->cellPerAltitude = *settings.cellPerAltitude;
    // These must stay ahead of the explicit settings below. With `groundLevelsMax` set to 4, a
    // low-end device ends with 4 extra levels but keeps the coarseness of 2.0, which has no
    // override here.
    if (config_.lowEnd) {
        clipmap_->coarseness = 2.0;
        clipmap_->maxExtraLevels = 2;
    }
    if (settings.groundLevelsMax) clipmap_->maxExtraLevels = *settings.groundLevelsMax;
    if (settings.levelEdgePixels) clipmap_->levelEdgePixels = *settings.levelEdgePixels;
    if (settings.screenMeshSnap) clipmap_->screenMeshSnap = *settings.screenMeshSnap;
}

void TerrainRenderer::makeGround(std::shared_ptr<gpu::CommandQueue> queue) {
    const bool lowEnd = config_.lowEnd;
    queue_ = std::move(queue);
    ground_ = std::make_unique<terrain::GroundProbe>(*factory_, config_.subsystems.terrain.probe);
    // A low-end GPU shades its vertices in parallel and keeps the vertex work in its vertex functions;
    // a CPU rasteriser shades them on the one thread that draws, which in the low-end class cost more
    // than the kernel on all of its threads.
    const bool cpuRasterizer = config_.cpuRasterizer;
    // The kernels the first frames need: those that read the height cache when the pipelines do.
    const bool layerCache = lowEnd && (config_.shaderBits & perfOption::shaderBit(PerfOption::layerCache)) != 0;
    // The first flag is false only for a low-end device with a real GPU. Outside the low-end class
    // it is true, and a low-end CPU rasteriser turns it back on.
    groundVertices_ =
        std::make_unique<terrain::GroundVertices>(*factory_, !lowEnd || cpuRasterizer, layerCache);
}

void TerrainRenderer::makeLayerCache() {
    layerCache_ = std::make_unique<terrain::LayerCache>(*factory_, config_.subsystems.terrain.layerCache);
}

void TerrainRenderer::setFinestCell(double metres) { clipmap_->finestCellMetres = metres; }

double TerrainRenderer::finestCellMetres() const { return clipmap_->finestCellMetres; }

// Reads the same two fields that `applyQuality` writes, so a described level can be applied again
// unchanged. A field added to one of them belongs in the other too. Both need the clipmap to
// exist.
void TerrainRenderer::describeQuality(QualityLevel& level) const {
    level.groundLevels = clipmap_->maxExtraLevels;
    level.coarseness = clipmap_->coarseness;
}

void TerrainRenderer::applyQuality(const QualityLevel& level) {
    clipmap_->maxExtraLevels = level.groundLevels;
    clipmap_->coarseness = level.coarseness;
}

std::optional<double> TerrainRenderer::groundHeight() const { return ground_->smoothedHeight; }

// Needs `makeGround` to have run, as `groundHeight` does: neither tests the probe for null.
void TerrainRenderer::forgetHistory() { ground_->restart(); }

// Ground vertices that were never made do not hold this back; once made, they have to be warm
// along with the pipelines.
bool TerrainRenderer::warm() const {
    return pipelines_.warm() && (!groundVertices_ || groundVertices_->warm());
}

std::function<void()> TerrainRenderer::rebuildForPerfOptions() {
    // One variant after the other on this queue, so that the frames keep the GPU.
    const TerrainPipelines::Rebuilt rebuilt = pipelines_.rebuild();
    // An incomplete result is only logged here. The installer is returned all the same, and the
    // decision on what to keep rests with `install`.
    if (!rebuilt.complete)
        platform::Log::system("PERFSWAP no Real data only terrain pipeline: the terrain keeps its pipelines");
    // The installer carries its own copy of the new pipelines and does nothing if the renderer is
    // gone by the time it runs. `weak_from_this` needs a renderer owned by a `shared_ptr`; without
    // one the lock fails and nothing is installed.
    return [weak = weak_from_this(), rebuilt] {
        if (const auto terrain = weak.lock()) terrain->pipelines_.install(rebuilt);
    };
}

// Adds two angles at the planet's centre to the camera's latitude: from the camera to its horizon
// on the lowest ground, and from there on to the farthest point where the highest terrain can
// still rise above that horizon. With radius 1000, both height limits 0 and altitude 1000, the
// first is acos(0.5) = 60 degrees and the second 0, so latitude 15 gives 75 and reaches, while
// latitude 5 gives 65 and does not.
bool TerrainRenderer::viewReachesPole(const data::CameraPose& camera, const data::PlanetManifest& manifest) {
    const double radius = manifest.radius;
    const double inner = radius + manifest.minHeight;
    // A camera at or below the lowest ground would push the ratio past 1, where `acos` yields NaN.
    // Holding the distance at least 1 above `inner` prevents that, and the angle becomes very
    // small instead.
    const double fromCamera = std::acos(std::min(inner / std::max(radius + camera.altitude, inner + 1), 1.0));
    const double fromTerrain = std::acos(std::min(inner / (radius + manifest.maxHeight), 1.0));
    return std::abs(camera.latDeg) + (fromCamera + fromTerrain) * 180.0 / std::numbers::pi > 70;
}

// The terrain renderer's part of a frame: the clipmap update, the ground's pre-passes, the ground and the
// sky drawn behind it.

namespace {

constexpr double groundDegToRad = std::numbers::pi / 180.0;

/// The ground draw's binding slots, as the terrain functions declare them.
namespace slots = gpu::terrainShaders;

/// x mod m in [0, m).
double wrappedDegrees(double x, double m) {
    // `fmod` keeps the sign of `x`, so a negative remainder is moved up by one period: -10 modulo
    // 360 gives -10, then 350.
    const double r = std::fmod(x, m);
    return r < 0 ? r + m : r;
}

/// Per layer slot: the active layer's residual texture, or the placeholder.
FrameContext::LayerTextures residualTextures(const data::PlanetResources& planet,
                                             const std::shared_ptr<gpu::Texture>& placeholder) {
    FrameContext::LayerTextures textures;
    const auto& layers = planet.activeLayers();
    // Runs over the slots and not the layers, so a world with few layers still fills every slot,
    // and layers beyond the last slot are left out.
    for (std::size_t i = 0; i < textures.size(); ++i)
        textures[i] = i < layers.size() && layers[i].residual ? layers[i].residual : placeholder;
    return textures;
}

/// Whether the frame's terrain vertex functions read the height layer cache: their pipelines were
/// built in the low-end class with its bit.
bool readsLayerCache(bool lowEnd, const FrameContext& frame) {
    // Asks the bits that travel with the frame's pipelines and not the current option, because the
    // shaders that will run decide whether the cache is read.
    return lowEnd && (frame.pipelineShaderBits & perfOption::shaderBit(PerfOption::layerCache)) != 0;
}

/// The tier index of the frame's terrain pipelines: 0 real data only, 1 to 3 the detail tier + 1.
int terrainTier(const FrameContext& frame) {
    // The clamp keeps the index within 0 to 3 for whatever tier the frame holds: an enhanced frame
    // with detail tier 1 gives 2, one with tier 5 gives 3, and a frame that is not enhanced gives
    // 0 whatever its tier.
    return frame.enhanced ? std::clamp(frame.detailTier, 0, 2) + 1 : 0;
}

} // namespace

void TerrainRenderer::updateClipmap(FrameContext& frame) {
    const data::PlanetResources& planet = *frame.planet;
    const data::PlanetManifest& manifest = *frame.manifest;
    const data::CameraPose& camera = frame.input->camera;
    // Must come before the context is filled, since the smoothed height handed to the clipmap
    // below is taken from the probe.
    ground_->read(frame.slot, camera.altitude);
    // Set again for every frame because it belongs to the world being shown. A value from the
    // construction settings wins and is left alone; a manifest without one falls back to 0.02.
    if (!config_.construction.cellPerAltitude) clipmap_->cellPerAltitude = manifest.cellPerAltitude.value_or(0.02);
    clipmap_->screenMeshPixels = PerfOptions::isOn(PerfOption::screenMesh) ? config_.once.screenMeshPixels : 0;
    terrain::Clipmap::FrameContext& context = clipmapContext_;
    context.camera = camera;
    context.radius = manifest.radius;
    context.flattening = manifest.flattening;
    context.minHeight = manifest.minHeight;
    context.maxHeight = manifest.maxHeight;
    context.viewProj = frame.viewProj;
    // A disabled probe may still hold an older height, so the clipmap gets none in that case.
    context.groundHeight = ground_->enabled ? ground_->smoothedHeight : std::nullopt;
    context.finestTexelMetres = finestHeightTexelMetres(planet, camera);
    // Scale at the centre of the picture, where a small angle equals its tangent: 1000 pixels of
    // height with a half-angle tangent of 0.5 give 1000 pixels per radian.
    context.pixelsPerRadian = frame.drawableSize.height / (2 * frame.tanHalfFov);
    siteHeightRanges(planet, frame.enhanced, context.heightRanges);
    clipmap_->update(context);
    // Copied only after the update, so the frame reports the statistics of its own blocks and not
    // those of the frame before.
    frame.groundStats = clipmap_->stats;
}

void TerrainRenderer::encodeGroundPrepass(gpu::CommandBuffer& cmd, FrameContext& frame) {
    // Only this frame's blocks: a world drawn by the ground without being a terrain world (a giant or
    // the Sun without their renderers) has no ground of its own, and the clipmap still holds the blocks
    // of the last terrain world.
    frame.instanceCount = copyInstances(clipmap_->instances, *frame.instanceBuffer);
    const data::PlanetResources& planet = *frame.planet;
    const FrameResources& r = *resources;
    // Either source is enough. Switching the option off does not withdraw the request for colour
    // while the frame's pipelines still carry the bit.
    const bool colour = PerfOptions::isOn(PerfOption::colorCache) || (frame.pipelineShaderBits & 4) != 0;
    const bool cacheHeights = PerfOptions::isOn(PerfOption::layerCache);
    // A cache that is still active is updated even when neither heights nor colour are wanted any
    // more, so that it receives both flags as false. Testing the wishes alone would leave it
    // without that call.
    if (layerCache_ && (cacheHeights || colour || layerCache_->active || layerCache_->colorActive)) {
        terrain::LayerCache::ColorInputs inputs{
            frame.colours, residualTextures(planet, r.placeholderResidual),
            ground_->enabled ? ground_->smoothedHeight : std::nullopt, frame.pixelAngle, frame.uniforms.residualGain};
        // The update is given the queue and not `cmd`, unlike the probe and the ground vertices
        // below, which encode into the frame's command buffer.
        layerCache_->update(cacheHeights, colour, *queue_, clipmap_->levels, planet, frame.input->camera,
                            frame.uniformBuffer, frame.heights, r.heightSampler, r.colorSampler, inputs);
    }
    ground_->encode(cmd, frame.slot, frame.uniformBuffer, frame.heights, r.heightSampler, frame.input->camera,
                    frame.manifest->radius, clipmap_->finestCellMetres);
    // Without ground vertices the frame's key and vertex buffer keep the values they came with.
    if (!groundVertices_) return;
    const auto& tiles = planet.detailTiles();
    // Without detail tiles both tile heights fall back to the same placeholder. The layer cache is
    // handed over only when the frame's pipelines read it, and stays null otherwise.
    const terrain::GroundVertices::Inputs inputs{frame.uniformBuffer,
                                                 frame.instanceBuffer,
                                                 frame.instanceCount,
                                                 frame.heights,
                                                 tiles ? tiles->terrainHeight : r.placeholderDetailHeight,
                                                 tiles ? tiles->regolithHeight : r.placeholderDetailHeight,
                                                 r.heightSampler,
                                                 r.tileVertexSampler,
                                                 readsLayerCache(config_.lowEnd, frame) ? layerCache_.get() : nullptr};
    frame.groundVerticesKey =
        groundVertices_->encode(cmd, frame.slot, terrainTier(frame), frame.uniforms.layerCount, inputs);
    // A key of 0 means no vertices were encoded for this frame, so the frame gets no buffer.
    // `encodeGround` later passes the same key to `bind`.
    frame.groundVertexBuffer = frame.groundVerticesKey != 0 ? groundVertices_->buffer(frame.slot) : nullptr;
}

void TerrainRenderer::encodeGround(gpu::RenderEncoder& encoder, const FrameContext& frame) {
    const data::PlanetManifest& manifest = *frame.manifest;
    const data::PlanetResources& planet = *frame.planet;
    const FrameResources& r = *resources;
    const bool clouds = manifest.clouds.has_value();

    encoder.setCullMode(gpu::CullMode::back);
    encoder.setFrontFacingWinding(gpu::Winding::counterClockwise);
    encoder.setTriangleFillMode(frame.wireframe ? gpu::TriangleFillMode::lines : gpu::TriangleFillMode::fill);
    encoder.setDepthStencilState(r.terrainDepth);

    // Also decides on the colour-cache twin and may leave one in `twinToWarm_`, which
    // `warmCacheAloneTwin` picks up after the ground's draw.
    bindTerrainPipeline(encoder, frame);
    encoder.setVertexBuffer(frame.uniformBuffer, 0, slots::frameBuffer);
    encoder.setVertexBuffer(frame.instanceBuffer, 0, slots::instanceBuffer);
    if (groundVertices_) groundVertices_->bind(encoder, frame.slot, frame.groundVerticesKey, frame.instanceBuffer);
    if (layerCache_) layerCache_->bind(encoder);
    encoder.setFragmentBuffer(frame.uniformBuffer, 0, slots::frameBuffer);
    encoder.setVertexSamplerState(r.heightSampler, slots::heightSampler);
    encoder.setVertexSamplerState(r.colorSampler, slots::colourSampler);
    encoder.setVertexSamplerState(r.tileVertexSampler, slots::detailSampler);
    encoder.setFragmentSamplerState(r.heightSampler, slots::heightSampler);
    encoder.setFragmentSamplerState(r.colorSampler, slots::colourSampler);
    encoder.setFragmentSamplerState(r.detailSampler, slots::detailSampler);

    bindTerrainTextures(encoder, planet);

    // Only a clouded world with a sky renderer can set this. It then suppresses the ground, the
    // twin's extra draw and the models together.
    bool hidden = false;
    if (clouds) {
        const auto& cloudMap = planet.cloudTexture() ? planet.cloudTexture() : r.placeholderResidual;
        const auto aerial = frame.skyRenderer ? frame.skyRenderer->venusAerialTexture() : nullptr;
        // One slot serves two sources: the sky renderer's aerial texture when there is one,
        // otherwise the world's cloud map or its placeholder.
        encoder.setFragmentTexture(aerial ? aerial : cloudMap, slots::cloudTexture);
        encoder.setFragmentTexture(planet.cloudNoise() ? planet.cloudNoise() : r.placeholderNoise3D,
                                   slots::cloudNoiseTexture);
        hidden = frame.skyRenderer && frame.skyRenderer->lowEndHidesTerrain(manifest, frame.cameraAltitude);
    }

    if (frame.instanceCount > 0 && clipmap_->indexBuffer && !hidden &&
        !(frame.debugFlags & gpu::NBDebugFlags::hideGeometry))
        encoder.drawIndexedPrimitives(gpu::PrimitiveType::triangle, clipmap_->indexCount, gpu::IndexType::uint16,
                                      clipmap_->indexBuffer, 0, frame.instanceCount);
    // Has to follow the ground's draw, whose depth hides the twin's fragments, and has to precede
    // the models, because it reuses the ground's bindings.
    if (!hidden) warmCacheAloneTwin(encoder, frame);
    // Wireframe applies to the ground only; without this the models and the sky would be drawn as
    // lines too.
    encoder.setTriangleFillMode(gpu::TriangleFillMode::fill);
    if (frame.models && !hidden) frame.modelRenderer->encodeMain(encoder);
    // `encodeSky` sets neither the cull mode nor the depth state, so the encoder is left here in
    // the state the sky is drawn with.
    encoder.setCullMode(gpu::CullMode::none);
    encoder.setDepthStencilState(r.skyDepth);
}

// The cheap conditions, tested before the view is examined. The height test also protects the
// division for the aspect ratio in `colourCacheServesView`.
bool TerrainRenderer::colourCacheMayServe(const FrameContext& frame) const {
    return config_.platform.colourCacheAlone && config_.lowEnd && layerCache_ && layerCache_->colorActive &&
           (frame.pipelineShaderBits & perfOption::shaderBit(PerfOption::colorCache)) != 0 &&
           layerCache_->color().texture() && frame.drawableSize.height > 0;
}

bool TerrainRenderer::colourCacheServesView(const FrameContext& frame) const {
    // While the cache fills its finer levels, the ground's own pipeline takes the colour layers where a
    // pixel wants one of them; the twin cannot, and would draw those pixels from the coarse levels.
    if (!colourCacheMayServe(frame) || !layerCache_->color().holdsEveryPlannedLevel()) return false;
    terrain::ColorCacheView view;
    view.camera = frame.input->camera;
    view.tanHalfFovY = frame.tanHalfFov;
    view.aspect = double(frame.drawableSize.width) / double(frame.drawableSize.height);
    view.radius = frame.manifest->radius;
    view.minHeight = frame.manifest->minHeight;
    view.maxHeight = frame.manifest->maxHeight;
    return terrain::colorCacheCoversView(layerCache_->color().table(), view);
}

// With no twin and the build unfinished, the frame is pending and there is nothing to draw. With
// no twin and the build ended, it failed, and nothing is pending. A twin not seen before is
// pending in this frame, and from the next frame on it is found in the list and no longer is.
void TerrainRenderer::noteCacheAloneTwin(std::shared_ptr<gpu::RenderPipeline> twin, bool settled, bool drawsIt) {
    // The list holds its pipelines weakly, so a rebuild can release them. Dropping dead entries
    // keeps the count of drawn twins to pipelines that still exist.
    std::erase_if(twinsDrawn_, [](const auto& drawn) { return drawn.expired(); });
    const bool drawn = !twin || std::any_of(twinsDrawn_.begin(), twinsDrawn_.end(),
                                            [&](const auto& d) { return d.lock() == twin; });
    twinPending_ = !settled || !drawn;
    if (drawn) return;
    if (drawsIt)
        twinsDrawn_.push_back(twin);
    else
        twinToWarm_ = std::move(twin);
}

void TerrainRenderer::warmCacheAloneTwin(gpu::RenderEncoder& encoder, const FrameContext& frame) {
    if (!twinToWarm_) return;
    // With nothing to draw, the twin is let go without being recorded as drawn, so a later frame
    // offers it again.
    if (frame.instanceCount > 0 && clipmap_->indexBuffer) {
        // The ground drawn before it holds the corner's depth: the twin's fragments there lie no nearer,
        // so the corner keeps the frame's picture.
        encoder.setRenderPipelineState(twinToWarm_);
        // One instance in a square of 4 by 4 pixels is enough for a first draw and costs little.
        encoder.setScissorRect({0, 0, 4, 4});
        encoder.drawIndexedPrimitives(gpu::PrimitiveType::triangle, clipmap_->indexCount, gpu::IndexType::uint16,
                                      clipmap_->indexBuffer, 0, 1);
        // The scissor stays in force on the encoder, so it is opened to the full render size
        // again; otherwise the models and the sky would be cut to the corner.
        encoder.setScissorRect({0, 0, std::uint32_t(frame.renderSize.width), std::uint32_t(frame.renderSize.height)});
        twinsDrawn_.push_back(twinToWarm_);
    }
    twinToWarm_.reset();
}

// The first branch that applies and has a pipeline wins: the Earth, haze, models, clouds, then
// plain terrain. A branch whose pipeline is null falls through to the next, so missing effect
// pipelines still leave the ground one to draw with. Haze and models are passed over on a clouded
// world.
void TerrainRenderer::bindTerrainPipeline(gpu::RenderEncoder& encoder, const FrameContext& frame) {
    const data::PlanetManifest& manifest = *frame.manifest;
    const bool clouds = manifest.clouds.has_value();
    const int tier = terrainTier(frame);
    const bool mayCacheAlone = colourCacheMayServe(frame);
    const bool cacheAlone = mayCacheAlone && colourCacheServesView(frame);
    // Cleared for every frame, because the Earth, haze and cloud branches never touch them and
    // would otherwise report the twin of an earlier frame.
    cacheAloneDrawn_ = false;
    twinPending_ = false;
    twinToWarm_.reset();
    const atmosphere::EarthEffects* earth = frame.earthEffects;
    const atmosphere::VolumeEffects* volume = frame.volumeEffects;
    terrain::ModelRenderer* models = frame.modelRenderer;
    if (auto p = frame.earth.active ? earth->terrainPipeline(tier) : nullptr) {
        encoder.setRenderPipelineState(p);
        earth->bindTerrain(encoder);
    } else if (auto v = frame.volume.haze && !clouds ? volume->terrainPipeline(tier) : nullptr) {
        encoder.setRenderPipelineState(v);
        encoder.setVertexBuffer(volume->buffer, 0, slots::volumeBuffer);
        volume->bindTerrainTable(encoder);
        encoder.setFragmentBuffer(volume->buffer, 0, slots::volumeBuffer);
    } else if (auto m = frame.models && !clouds ? models->terrainPipeline(tier) : nullptr) {
        // The twin's build starts as soon as the ground may read the cache alone, not at the first view
        // the cache covers.
        const int twinVariant = tier + terrain::ModelRenderer::cacheAloneVariants;
        auto twin = mayCacheAlone ? models->terrainPipeline(twinVariant) : nullptr;
        cacheAloneDrawn_ = cacheAlone && twin;
        if (mayCacheAlone) noteCacheAloneTwin(twin, models->terrainVariantSettled(twinVariant), cacheAloneDrawn_);
        encoder.setRenderPipelineState(cacheAloneDrawn_ ? twin : m);
        models->bindTerrain(encoder);
    } else if (clouds) {
        auto below = pipelines_.venusBelow(tier, manifest, frame.cameraAltitude, frame.skyRenderer);
        // The clouded variants lie four above the plain ones: tier 2 uses variant 6. They serve
        // whenever `venusBelow` has no pipeline to offer.
        encoder.setRenderPipelineState(below ? below : pipelines_.terrain(tier + 4, false, frame.uniforms.layerCount));
    } else {
        // The polar pipeline is used only if it exists; until then the ordinary variant draws the
        // pole. A polar frame neither asks for a colour-cache twin nor notes one.
        const bool polar = config_.once.polarTerrain && viewReachesPole(frame.input->camera, manifest) &&
                           pipelines_.polar(tier);
        auto twin = mayCacheAlone && !polar ? pipelines_.cacheAloneTwin(tier, frame.uniforms.layerCount) : nullptr;
        cacheAloneDrawn_ = cacheAlone && twin;
        if (mayCacheAlone && !polar)
            noteCacheAloneTwin(twin, pipelines_.cacheAloneTwinSettled(tier, frame.uniforms.layerCount),
                               cacheAloneDrawn_);
        encoder.setRenderPipelineState(cacheAloneDrawn_ ? twin
                                                        : pipelines_.terrain(tier, polar, frame.uniforms.layerCount));
    }
}

void TerrainRenderer::bindTerrainTextures(gpu::RenderEncoder& encoder, const data::PlanetResources& planet) {
    const FrameResources& r = *resources;
    const auto& layers = planet.activeLayers();
    // Each of the five slots is bound in every frame, with placeholders past the last layer, so no
    // texture of the world shown before stays bound. Both stages get the same three textures.
    for (std::size_t i = 0; i < 5; ++i) {
        const data::LoadedLayer* layer = i < layers.size() ? &layers[i] : nullptr;
        const auto& height = layer && layer->height ? layer->height : r.placeholderHeight;
        const auto& colour = layer && layer->color ? layer->color : r.placeholderColor;
        const auto& residual = layer && layer->residual ? layer->residual : r.placeholderResidual;
        const auto slot = static_cast<std::uint32_t>(i);
        encoder.setVertexTexture(height, slots::heightTextures + slot);
        encoder.setFragmentTexture(height, slots::heightTextures + slot);
        encoder.setVertexTexture(colour, slots::colourTextures + slot);
        encoder.setFragmentTexture(colour, slots::colourTextures + slot);
        encoder.setVertexTexture(residual, slots::residualTextures + slot);
        encoder.setFragmentTexture(residual, slots::residualTextures + slot);
    }

    // Each tile: its height (vertex) or its gradient (fragment), then its albedo (fragment).
    constexpr std::uint32_t terrainTile = slots::terrainTileTextures, regolithTile = slots::regolithTileTextures;
    if (const auto& tiles = planet.detailTiles()) {
        encoder.setVertexTexture(tiles->terrainHeight, terrainTile);
        encoder.setVertexTexture(tiles->regolithHeight, regolithTile);
        // The tile's gradient takes the same slot number in the fragment stage as its height does
        // in the vertex stage; the albedo follows one slot higher.
        encoder.setFragmentTexture(tiles->terrainHeightGrad, terrainTile);
        encoder.setFragmentTexture(tiles->terrainAlbedo, terrainTile + 1);
        encoder.setFragmentTexture(tiles->regolithHeightGrad, regolithTile);
        encoder.setFragmentTexture(tiles->regolithAlbedo, regolithTile + 1);
    } else {
        encoder.setVertexTexture(r.placeholderDetailHeight, terrainTile);
        encoder.setVertexTexture(r.placeholderDetailHeight, regolithTile);
        encoder.setFragmentTexture(r.placeholderDetailHeightGrad, terrainTile);
        encoder.setFragmentTexture(r.placeholderDetailAlbedo, terrainTile + 1);
        encoder.setFragmentTexture(r.placeholderDetailHeightGrad, regolithTile);
        encoder.setFragmentTexture(r.placeholderDetailAlbedo, regolithTile + 1);
    }
}

void TerrainRenderer::encodeSky(gpu::RenderEncoder& encoder, const FrameContext& frame, bool afterGround) {
    const data::PlanetManifest& manifest = *frame.manifest;
    const data::PlanetResources& planet = *frame.planet;
    const FrameResources& r = *resources;
    const bool clouds = manifest.clouds.has_value();
    const bool haze = frame.volume.haze && !clouds;
    const auto& cloudMap = planet.cloudTexture() ? planet.cloudTexture() : r.placeholderResidual;
    const auto& cloudNoise = planet.cloudNoise() ? planet.cloudNoise() : r.placeholderNoise3D;

    const atmosphere::SkyRenderer* sky = frame.skyRenderer;
    const atmosphere::EarthEffects* earth = frame.earthEffects;
    const atmosphere::VolumeEffects* volume = frame.volumeEffects;
    // One triangle unless a branch says otherwise: the volume effects bring their own count, and 0
    // means the sky has already been drawn.
    std::uint32_t vertexCount = 3;
    // Over a mesh body `afterGround` is false, which rules out the Earth's and the haze's sky and
    // leaves the low-end atmosphere or the general pipeline.
    if (auto e = afterGround && frame.earth.active ? earth->skyPipeline() : nullptr) {
        encoder.setRenderPipelineState(e);
        earth->bindSky(encoder);
    } else if (auto v = afterGround && haze ? volume->skyPipeline() : nullptr) {
        encoder.setRenderPipelineState(v);
        encoder.setVertexBuffer(frame.uniformBuffer, 0, 0);
        encoder.setVertexBuffer(volume->buffer, 0, 6);
        encoder.setFragmentBuffer(volume->buffer, 0, 6);
        vertexCount = volume->skyVertexCount();
        volume->bindSky(encoder, frame.uniformBuffer);
    } else if (sky && sky->encodeLowEndAtmosphere(encoder, frame.uniformBuffer, manifest, frame.cameraAltitude,
                                                   cloudMap, cloudNoise, r.colorSampler)) {
        // The call in the condition has encoded the atmosphere itself, so the shared draw below
        // must be skipped.
        vertexCount = 0;
    } else {
        encoder.setRenderPipelineState(pipelines_.sky());
    }
    // These come after the branches and replace whatever a branch bound to fragment buffer 0,
    // textures 0 and 1 and sampler 0.
    encoder.setFragmentBuffer(frame.uniformBuffer, 0, 0);
    encoder.setFragmentTexture(cloudMap, 0);
    encoder.setFragmentTexture(cloudNoise, 1);
    encoder.setFragmentSamplerState(r.colorSampler, 0);
    if (vertexCount > 0) encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, vertexCount);

    // Runs after the background in every case, whichever branch drew it. The volume buffer goes
    // along only for a hazy sky behind the ground.
    if (sky) sky->encode(encoder, frame.uniformBuffer, frame.uniforms.skyFlags, afterGround && haze ? volume->buffer : nullptr);
}

std::uint32_t TerrainRenderer::copyInstances(const std::vector<gpu::NBBlockInstance>& instances, gpu::Buffer& buffer) {
    // Whole instances only. When there are more blocks than fit, the last ones are dropped: 120
    // blocks for a buffer with room for 100 copy the first 100 and return 100.
    const std::size_t fit = buffer.length() / sizeof(gpu::NBBlockInstance);
    const std::size_t count = std::min(instances.size(), fit);
    if (count > 0) std::memcpy(buffer.contents(), instances.data(), count * sizeof(gpu::NBBlockInstance));
    return static_cast<std::uint32_t>(count);
}

void TerrainRenderer::siteHeightRanges(const data::PlanetResources& planet, bool enhanced,
                                       std::vector<terrain::Clipmap::HeightRange>& ranges) {
    ranges.clear();
    const auto& layers = planet.activeLayers();
    const bool earthWithoutDetail = planet.manifest().earth.has_value() && !enhanced;
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        const auto& d = it->descriptor;
        // Global layers, layers without a height texture and layers with an incomplete rectangle
        // contribute no range.
        if (!it->height || d.global.value_or(false) || d.originDeg.size() < 2 || d.sizeDeg.size() < 2) continue;
        const double g = d.blendMargin.value_or(0.08);
        // The margin widens by twice the residual scale, to leave room for residual relief: a
        // scale of 10 gives 30 + 20 = 50. Without a scale, or on the Earth without detail, it
        // stays at 30.
        const double pad = d.residualScale && !earthWithoutDetail ? 30 + 2 * *d.residualScale : 30;
        const double lon0 = d.originDeg[0], lat0 = d.originDeg[1], w = d.sizeDeg[0], h = d.sizeDeg[1];
        const double offset = d.heightOffset.value_or(0);
        // The origin is the corner with the lowest longitude and the highest latitude, and the
        // blend margin is cut from each side. Origin 10, 50 with size 20 by 10 and margin 0.1
        // gives longitudes 12 to 28 and latitudes 41 to 49. Offset 100, scale 1000 and pad 30 give
        // heights 70 to 1130.
        ranges.push_back({lon0 + g * w, lat0 - (1 - g) * h, lon0 + (1 - g) * w, lat0 - g * h, offset - pad,
                          d.heightScale.value_or(1) + offset + pad});
    }
}

double TerrainRenderer::finestHeightTexelMetres(const data::PlanetResources& planet, const data::CameraPose& camera) {
    std::optional<double> finest;
    for (const auto& layer : planet.activeLayers()) {
        if (!layer.height) continue;
        const auto& d = layer.descriptor;
        bool covers = d.global.value_or(false);
        if (!covers && d.originDeg.size() >= 2 && d.sizeDeg.size() >= 2) {
            const double lon0 = d.originDeg[0], lat0 = d.originDeg[1], w = d.sizeDeg[0], h = d.sizeDeg[1];
            // The longitude difference is wrapped so that a layer may cross the 180 degree
            // meridian: with a west edge of 170 and width 30, a camera at -175 is 15 degrees in
            // and covered. The whole rectangle counts here, blend margin included.
            covers = camera.latDeg >= lat0 - h && camera.latDeg <= lat0 && wrappedDegrees(camera.lonDeg - lon0, 360) <= w;
        }
        if (!covers) continue;
        const double texel = layer.uniforms.texelDeg.y;
        finest = finest ? std::min(*finest, texel) : texel;
    }
    // Degrees become metres along the surface: 0.001 degrees on a radius of 6,371,000 m is about
    // 111 m. The result is 0 when no layer with heights covers the camera.
    return finest ? *finest * groundDegToRad * planet.manifest().radius : 0;
}

} // namespace renderer
