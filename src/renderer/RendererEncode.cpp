// The encoding half of a frame: one command buffer with the passes' pre-passes in their fixed order, one
// main render encoder with exactly one branch by world kind, the frame end and the presentation. Also
// the renderer's own ground pre-pass, terrain and sky passes, and the low-end test stall.

#include "renderer/Renderer.hpp"

#include "atmosphere/EarthEffects.hpp"
#include "atmosphere/SkyRenderer.hpp"
#include "atmosphere/VolumeEffects.hpp"
#include "data/resources/PlanetResources.hpp"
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
#include "render/Settings.hpp"
#include "render/Upscaler.hpp"
#include "renderer/FramePass.hpp"
#include "renderer/TerrainPipelines.hpp"
#include "terrain/GroundProbe.hpp"
#include "terrain/GroundVertices.hpp"
#include "terrain/LayerCache.hpp"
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
    Textures textures;
    const auto& layers = planet.activeLayers();
    for (std::size_t i = 0; i < textures.size(); ++i) {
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
    std::optional<gpu::RenderPassDescriptor> pass =
        !cmd ? std::nullopt : scene ? std::optional(*scene) : view.currentRenderPassDescriptor();
    std::shared_ptr<platform::Drawable> drawable = pass ? view.currentDrawable() : nullptr;
    if (!drawable) {
        inflight.signal();
        return;
    }
    const double drawableWait = platform::mediaTime() - t1;
    cpuEncodeStart += drawableWait; // waiting for the drawable is not encoding
    if (HitchLog::enabled()) hitchWaits.drawable = drawableWait;
    cmd->setLabel("Frame");

    if (testStallPeriod() > 0) encodeTestStall(*cmd);

    frame.heights = layerTextures(*frame.planet, &data::LoadedLayer::height, placeholderHeight);
    frame.colours = layerTextures(*frame.planet, &data::LoadedLayer::color, placeholderColor);
    frame.pass = &*pass;
    // The passes after the labels see the size of the drawable the frame draws into.
    frame.preparedDrawableSize = frame.drawableSize;
    const auto& target = drawable->texture();
    lastDrawableSize = scene ? renderSize(view) : platform::Size{double(target->width()), double(target->height())};
    frame.drawableSize = lastDrawableSize;

    passes_->encodePrepasses(*cmd, frame);

    const bool drewSun = (frame.uniforms.skyFlags & gpu::NBSkyFlags::sunDisc) != 0;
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
    cpuEncodeEnd();
    presentFrame(cmd, drawable, view);
}

void Renderer::encodeMainPass(gpu::RenderEncoder& encoder, FrameContext& frame) {
    const data::PlanetManifest& manifest = *frame.manifest;
    const Branch taken = branch({frame.spaceFrame.has_value(), space != nullptr, manifest.isStar(), star != nullptr,
                                 manifest.isGiant(), giant != nullptr, manifest.isMeshBody()});
    lastBranch = taken;
    passes_->encode(taken, encoder, frame);
}

void Renderer::encodeGroundPrepass(gpu::CommandBuffer& cmd, FrameContext& frame) {
    const data::PlanetResources& planet = *frame.planet;
    const bool colour = PerfOptions::isOn(PerfOption::colorCache) || (pipelineShaderBits & 4) != 0;
    const bool cacheHeights = PerfOptions::isOn(PerfOption::layerCache);
    if (layerCache && (cacheHeights || colour || layerCache->active || layerCache->colorActive)) {
        terrain::LayerCache::ColorInputs inputs{
            frame.colours, layerTextures(planet, &data::LoadedLayer::residual, placeholderResidual),
            ground->enabled ? ground->smoothedHeight : std::nullopt, frame.pixelAngle, frame.uniforms.residualGain};
        layerCache->update(cacheHeights, colour, *queue, clipmap->levels, planet, frame.input->camera,
                           frame.uniformBuffer, frame.heights, heightSampler, colorSampler, inputs);
    }
    ground->encode(cmd, frame.slot, frame.uniformBuffer, frame.heights, heightSampler, frame.input->camera,
                   frame.manifest->radius, clipmap->finestCellMetres);
    if (!groundVertices) return;
    const auto& tiles = planet.detailTiles();
    const terrain::GroundVertices::Inputs inputs{frame.uniformBuffer,
                                                 frame.instanceBuffer,
                                                 frame.instanceCount,
                                                 frame.heights,
                                                 tiles ? tiles->terrainHeight : placeholderDetailHeight,
                                                 tiles ? tiles->regolithHeight : placeholderDetailHeight,
                                                 heightSampler,
                                                 tileVertexSampler};
    frame.groundVerticesKey =
        groundVertices->encode(cmd, frame.slot, terrainTier(), frame.uniforms.layerCount, inputs);
}

int Renderer::terrainTier() const {
    return surfaceDetail == 0 ? 0 : static_cast<int>(std::clamp<std::int64_t>(detailTier, 0, 2)) + 1;
}

void Renderer::encodeTerrainPass(gpu::RenderEncoder& encoder, const FrameContext& frame) {
    const data::PlanetManifest& manifest = *frame.manifest;
    const data::PlanetResources& planet = *frame.planet;
    const bool clouds = manifest.clouds.has_value();

    encoder.setCullMode(gpu::CullMode::back);
    encoder.setFrontFacingWinding(gpu::Winding::counterClockwise);
    encoder.setTriangleFillMode(wireframe ? gpu::TriangleFillMode::lines : gpu::TriangleFillMode::fill);
    encoder.setDepthStencilState(terrainDepth);

    bindTerrainPipeline(encoder, frame);
    encoder.setVertexBuffer(frame.uniformBuffer, 0, 0);
    encoder.setVertexBuffer(frame.instanceBuffer, 0, 1);
    if (groundVertices) groundVertices->bind(encoder, frame.slot, frame.groundVerticesKey, frame.instanceBuffer);
    if (layerCache) layerCache->bind(encoder);
    encoder.setFragmentBuffer(frame.uniformBuffer, 0, 0);
    encoder.setVertexSamplerState(heightSampler, 0);
    encoder.setVertexSamplerState(colorSampler, 1);
    encoder.setVertexSamplerState(tileVertexSampler, 2);
    encoder.setFragmentSamplerState(heightSampler, 0);
    encoder.setFragmentSamplerState(colorSampler, 1);
    encoder.setFragmentSamplerState(detailSampler, 2);

    bindTerrainTextures(encoder, planet);

    bool hidden = false;
    if (clouds) {
        const auto& cloudMap = planet.cloudTexture() ? planet.cloudTexture() : placeholderResidual;
        const auto aerial = skyBodies ? skyBodies->venusAerialTexture() : nullptr;
        encoder.setFragmentTexture(aerial ? aerial : cloudMap, 19);
        encoder.setFragmentTexture(planet.cloudNoise() ? planet.cloudNoise() : placeholderNoise3D, 20);
        hidden = skyBodies && skyBodies->lowEndHidesTerrain(manifest, frame.cameraAltitude);
    }

    if (frame.instanceCount > 0 && clipmap->indexBuffer && !hidden && !(debugFlags & gpu::NBDebugFlags::hideGeometry))
        encoder.drawIndexedPrimitives(gpu::PrimitiveType::triangle, clipmap->indexCount, gpu::IndexType::uint16,
                                      clipmap->indexBuffer, 0, frame.instanceCount);
    encoder.setTriangleFillMode(gpu::TriangleFillMode::fill);
    if (frame.models && !hidden) models->encodeMain(encoder);
    encoder.setCullMode(gpu::CullMode::none);
    encoder.setDepthStencilState(skyDepth);
}

void Renderer::bindTerrainPipeline(gpu::RenderEncoder& encoder, const FrameContext& frame) {
    const data::PlanetManifest& manifest = *frame.manifest;
    const bool clouds = manifest.clouds.has_value();
    const int tier = terrainTier();
    if (auto p = frame.earth.active ? earth->terrainPipeline(tier) : nullptr) {
        encoder.setRenderPipelineState(p);
        earth->bindTerrain(encoder, manifest);
    } else if (auto v = frame.volume.haze && !clouds ? volume->terrainPipeline(tier) : nullptr) {
        encoder.setRenderPipelineState(v);
        encoder.setVertexBuffer(volume->buffer, 0, 6);
        volume->bindTerrainTable(encoder);
        encoder.setFragmentBuffer(volume->buffer, 0, 6);
    } else if (auto m = frame.models && !clouds ? models->terrainPipeline(tier) : nullptr) {
        encoder.setRenderPipelineState(m);
        models->bindTerrain(encoder);
    } else if (clouds) {
        auto below = venusBelowPipeline(tier, manifest, frame.cameraAltitude);
        encoder.setRenderPipelineState(below ? below : terrainPipeline(tier + 4, false, frame.uniforms.layerCount));
    } else {
        const bool polar = polarTerrain() && viewReachesPole(frame.input->camera, manifest) && polarPipelines->get(tier);
        encoder.setRenderPipelineState(terrainPipeline(tier, polar, frame.uniforms.layerCount));
    }

}

void Renderer::bindTerrainTextures(gpu::RenderEncoder& encoder, const data::PlanetResources& planet) {
    const auto& layers = planet.activeLayers();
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
}

void Renderer::encodeSkyPass(gpu::RenderEncoder& encoder, const FrameContext& frame, bool terrainPass) {
    const data::PlanetManifest& manifest = *frame.manifest;
    const data::PlanetResources& planet = *frame.planet;
    const bool clouds = manifest.clouds.has_value();
    const bool haze = frame.volume.haze && !clouds;
    const auto& cloudMap = planet.cloudTexture() ? planet.cloudTexture() : placeholderResidual;
    const auto& cloudNoise = planet.cloudNoise() ? planet.cloudNoise() : placeholderNoise3D;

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

bool Renderer::testStallDue(std::vector<double>& stallAt, double now, double period) {
    if (stallAt.empty()) stallAt = {now + period, now + period + 0.17};
    if (now < stallAt.front()) return false;
    stallAt.erase(stallAt.begin());
    if (stallAt.empty()) stallAt = {now + period - 0.17, now + period};
    return true;
}

void Renderer::encodeTestStall(gpu::CommandBuffer& cmd) {
    if (!testStallDue(testStallAt, platform::mediaTime(), testStallPeriod())) return;
    if (!testSpin) {
        if (testSpinFailed_) return;
        try {
            testSpin = DeviceClass::computePipeline(*device, *library, "testSpinKernel");
            testSpinOut = device->makeBuffer(64);
        } catch (const platform::Error&) {
        }
        if (!testSpin || !testSpinOut) {
            testSpinFailed_ = true; // no stalls without the kernel
            testSpin = nullptr;
            return;
        }
    }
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
