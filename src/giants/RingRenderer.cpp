/*
 * Owns the GPU side of the close-up rings: pipelines, depth states and three slots of buffers, so
 * that one frame can be written while earlier ones are drawn. In a frame, `encodePrepass` looks up
 * the world's assets, writes the slot's uniforms and may dispatch the particle cull; `encode` then
 * draws from the same slot. The two are linked by `particlesOn_` and by the cache's current
 * assets, so `encode` belongs after a prepass that returned true. The near plane, exposure and
 * disc gain queries work from the same frame input.
 */
#include "giants/RingRenderer.hpp"

#include "data/resources/PlanetResources.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Sampler.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/MakeRenderer.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/device/ShaderFunctions.hpp"

#include <cstring>

namespace giants {

namespace {

namespace names = render::ShaderFunctions;

/// Colour over the frame with premultiplied alpha; the frame's alpha stays.
void sheetBlending(gpu::RenderPipelineColorAttachment& c) {
    c.blendingEnabled = true;
    c.rgbBlendOperation = c.alphaBlendOperation = gpu::BlendOperation::add;
    // The source colour already carries its alpha, so it is added whole: 0.3 at alpha 0.25 over
    // 0.8 gives 0.3 + 0.75 x 0.8 = 0.9.
    c.sourceRGBBlendFactor = gpu::BlendFactor::one;
    c.destinationRGBBlendFactor = gpu::BlendFactor::oneMinusSourceAlpha;
    c.sourceAlphaBlendFactor = gpu::BlendFactor::zero;
    c.destinationAlphaBlendFactor = gpu::BlendFactor::one;
}

/// A ring pipeline through the shared factory, which tries the half-precision twins first when the
/// low-end options ask for them and falls back to the plain functions.
std::shared_ptr<gpu::RenderPipeline> ringPipeline(const render::PipelineFactory& factory,
                                                  gpu::RenderPipelineDescriptor d, const std::string& vertex,
                                                  const std::string& fragment) {
    return factory.renderPipeline(d, vertex, fragment);
}

std::shared_ptr<gpu::ComputePipeline> cullPipeline(const render::PipelineFactory& factory) {
    const std::string name(names::ringParticlesCull);
    // `make` tests for the kernel beforehand and returns null; this throw serves callers that
    // construct the renderer or call `makePipelines` directly.
    if (!factory.library().hasFunction(name)) throw platform::Error("Nimbrel", 2, "no " + name);
    return factory.computePipeline(name);
}

std::shared_ptr<gpu::Buffer> labelledBuffer(gpu::Device& device, std::size_t bytes, gpu::StorageMode mode,
                                            const std::string& label) {
    auto buffer = device.makeBuffer(bytes, mode);
    if (!buffer) throw std::runtime_error("cannot make " + label);
    buffer->setLabel(label);
    // Private storage has no CPU contents to clear. Zeroed shared memory means that indirect
    // arguments no cull has written yet ask for no vertices and no instances.
    if (mode != gpu::StorageMode::gpuPrivate) std::memset(buffer->contents(), 0, bytes);
    return buffer;
}

} // namespace

// Static and free of member access, so a rebuild can run it on another thread while the current
// pipelines stay in use. Only the sheet blends; the particles are opaque.
RingRenderer::Pipelines RingRenderer::makePipelines(const render::PipelineFactory& factory,
                                                    gpu::PixelFormat color, gpu::PixelFormat depth) {
    gpu::RenderPipelineDescriptor sheet;
    sheet.label = "Ring sheet";
    sheet.colorAttachments[0].pixelFormat = color;
    sheetBlending(sheet.colorAttachments[0]);
    sheet.depthAttachmentPixelFormat = depth;
    gpu::RenderPipelineDescriptor particles;
    particles.label = "Ring particles";
    particles.colorAttachments[0].pixelFormat = color;
    particles.depthAttachmentPixelFormat = depth;
    Pipelines p;
    p.sheet = ringPipeline(factory, sheet, std::string(names::ringSheetVertex), std::string(names::ringSheetFragment));
    p.particles = ringPipeline(factory, particles, std::string(names::ringParticleVertex),
                               std::string(names::ringParticleFragment));
    p.cull = cullPipeline(factory);
    return p;
}

std::unique_ptr<RingRenderer> RingRenderer::make(const render::PipelineFactory& factory,
                                                 gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                                 const RingSettings& settings) {
    if (!factory.library().hasFunction(std::string(names::ringParticlesCull))) return nullptr;
    return render::makeRendererOrLog<RingRenderer>("ring", factory, colorFormat, depthFormat, settings);
}

RingRenderer::RingRenderer(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                           gpu::PixelFormat depthFormat, const RingSettings& settings)
    : settings_(settings), device_(factory.device()), factory_(factory), colorFormat_(colorFormat), depthFormat_(depthFormat),
      pipelines_(makePipelines(factory, colorFormat, depthFormat)),
      cache_([this](const data::PlanetResources& planet) { return loadRingAssets(planet, device_); }) {
    gpu::Device& device = device_;
    // The comparisons treat larger depth as nearer. The translucent sheet is tested but leaves the
    // depth alone, while particles write theirs, so they hide one another and the parts of the
    // sheet behind them.
    sheetDepth_ = device.makeDepthStencilState({gpu::CompareFunction::greaterEqual, false, "Ring sheet"});
    particleDepth_ = device.makeDepthStencilState({gpu::CompareFunction::greater, true, "Ring particles"});
    gpu::SamplerDescriptor d;
    d.minFilter = d.magFilter = gpu::SamplerMinMagFilter::linear;
    d.mipFilter = gpu::SamplerMipFilter::linear;
    d.label = "Ring profile";
    sampler_ = device.makeSampler(d);
    for (std::size_t s = 0; s < 3; ++s) {
        const std::string n = std::to_string(s);
        uniformBuffers_[s] = labelledBuffer(device, sizeof(gpu::NBRingUniforms), gpu::StorageMode::shared, "Ring uniforms " + n);
        // Only the GPU writes and reads these records, so they need no CPU-visible memory.
        particleBuffers_[s] = labelledBuffer(device, particleBytes, gpu::StorageMode::gpuPrivate, "Ring particles " + n);
        argBuffers_[s] = labelledBuffer(device, 16, gpu::StorageMode::shared, "Ring particle args " + n);
    }
}

RingRenderer::~RingRenderer() = default;

// `shared_from_this` requires the planet to be held by a shared_ptr already; otherwise it throws.
void RingRenderer::preload(const data::PlanetResources& planet) { cache_.preload(planet.shared_from_this()); }

std::shared_ptr<const RingAssets> RingRenderer::assetsFor(const data::PlanetResources* planet) {
    // Returns before the cache is asked, so `cache_.current()` still holds the assets of the last
    // world looked up, not null.
    if (!planet || !planet->manifest().isGiant()) return nullptr;
    return cache_.assets(planet->shared_from_this());
}

bool RingRenderer::owns(const render::FrameInput& input, const data::PlanetResources* planet) {
    const auto assets = assetsFor(planet);
    if (!assets) return false;
    if (input.ring) return true;
    const auto& m = planet->manifest();
    return ringsOwned(false, ringGeometry(input.camera, m.radius, m.flattening, assets->config), assets->config);
}

std::optional<double> RingRenderer::nearPlane(const render::FrameInput& input, const data::PlanetResources* planet) {
    if (!owns(input, planet)) return std::nullopt;
    const auto& m = planet->manifest();
    // `owns` has just looked up this planet and found assets, so `current()` is set and belongs to
    // it. Without that call first, it could be null or another world's.
    return ringNearPlane(ringGeometry(input.camera, m.radius, m.flattening, cache_.current()->config).height);
}

std::optional<double> RingRenderer::exposureScale(const render::FrameInput& input, const data::PlanetResources* planet) {
    if (!input.ring || !planet) return std::nullopt;
    const auto assets = cache_.assets(planet->shared_from_this());
    if (!assets) return std::nullopt;
    const auto& m = planet->manifest();
    return ringExposureScale(ringGeometry(input.camera, m.radius, m.flattening, assets->config).height);
}

std::optional<double> RingRenderer::diskGain(const render::FrameInput& input, const data::PlanetResources* planet,
                                             double frameExposure, std::optional<double> diskExposure) {
    // Needs only the manifest, so the gain applies in a ring flight even when the ring textures
    // failed to load.
    if (!input.ring || !planet) return std::nullopt;
    return ringDiskGain(planet->manifest().exposure, diskExposure, frameExposure);
}

bool RingRenderer::encodePrepass(gpu::CommandBuffer& cmd, const render::FrameInput& input,
                                 const data::PlanetResources& planet, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                                 bool enhanced, double drawableHeight, int slot) {
    if (!owns(input, &planet)) return false;
    const auto assets = cache_.current();
    if (!assets) return false;
    RingFrame f;
    f.camera = input.camera;
    f.planetRadius = planet.manifest().radius;
    f.flattening = planet.manifest().flattening;
    f.sunDirection = input.sunDirection;
    f.time = input.time;
    // Borrowed from `input` for this call only. Null outside a ring flight, which also turns the
    // particles off in `composeRingPrepass`.
    f.flight = input.ring.get();
    f.enhanced = enhanced;
    f.drawableHeight = drawableHeight;
    const RingPrepass prepass = composeRingPrepass(*assets, f, settings_);
    const std::size_t s = index(slot);
    // Written straight into shared memory, so the caller must not reuse a slot while the GPU still
    // reads it. Slots repeat every three: 0, 3 and 6 share a buffer.
    std::memcpy(uniformBuffers_[s]->contents(), &prepass.uniforms, sizeof prepass.uniforms);
    particlesOn_[s] = prepass.particles;
    if (prepass.particles) encodeCull(cmd, frameUniforms, s, prepass.gridEdge);
    return true;
}

void RingRenderer::encodeCull(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                              std::size_t s, std::uint32_t gridEdge) {
    // Four vertices make each particle a strip of two triangles. The instance count restarts at 0
    // because the kernel adds to it; otherwise the slot's earlier count would carry over. Being
    // set before the encoder is made, it also leaves an empty draw if there is no encoder.
    const std::uint32_t args[4] = {4, 0, 0, 0};
    std::memcpy(argBuffers_[s]->contents(), args, sizeof args);
    const auto encoder = cmd.makeComputeCommandEncoder();
    if (!encoder) return;
    encoder->setLabel("Ring particles");
    encoder->setComputePipelineState(pipelines_.cull);
    encoder->setBuffer(uniformBuffers_[s], 0, 0);
    encoder->setBuffer(frameUniforms, 0, 1);
    encoder->setBuffer(particleBuffers_[s], 0, 2);
    // The whole arguments: the kernel counts into the instance count, the second word.
    encoder->setBuffer(argBuffers_[s], 0, 3);
    encoder->setTexture(cache_.current()->fine, 0);
    // One layer for each of the four size classes, all as wide as the widest window: an edge of 97
    // runs 97 x 97 x 4 = 37,636 threads.
    render::nb_dispatchThreads(*encoder, {gridEdge, gridEdge, 4}, {8, 8, 1});
    encoder->endEncoding();
    if (!settings_.logStats) return;
    // Captures the counter and the buffer by shared pointer, not `this`, so the handler can run
    // after the renderer is gone. It logs every 60th completed cull.
    cmd.addCompletedHandler([count = statCount_, args = argBuffers_[s]](gpu::CommandBuffer&) {
        if (++*count % 60 != 0) return;
        std::uint32_t instances = 0;
        std::memcpy(&instances, static_cast<const std::uint8_t*>(args->contents()) + 4, 4);
        platform::Log::system(platform::stringf("ring particles %u", instances));
    });
}

void RingRenderer::encode(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& frameUniforms, int slot) {
    const auto assets = cache_.current();
    if (!assets) return;
    const std::size_t s = index(slot);
    encoder.setCullMode(gpu::CullMode::none);
    // Particles go first so that their depth is in place when the sheet is tested against it.
    if (particlesOn_[s]) {
        encoder.setRenderPipelineState(pipelines_.particles);
        encoder.setDepthStencilState(particleDepth_);
        encoder.setVertexBuffer(frameUniforms, 0, 0);
        encoder.setVertexBuffer(uniformBuffers_[s], 0, 1);
        encoder.setVertexBuffer(particleBuffers_[s], 0, 2);
        encoder.setFragmentBuffer(frameUniforms, 0, 0);
        encoder.setFragmentBuffer(uniformBuffers_[s], 0, 1);
        encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, argBuffers_[s], 0);
    }
    encoder.setRenderPipelineState(pipelines_.sheet);
    encoder.setDepthStencilState(sheetDepth_);
    // Bound again because the particle branch, which sets the same two buffers, may not have run.
    encoder.setFragmentBuffer(frameUniforms, 0, 0);
    encoder.setFragmentBuffer(uniformBuffers_[s], 0, 1);
    encoder.setFragmentTexture(assets->profile, 0);
    encoder.setFragmentTexture(assets->unlit, 1);
    encoder.setFragmentTexture(assets->fine, 2);
    encoder.setFragmentSamplerState(sampler_, 0);
    // One triangle with no vertex buffer set for it here; the vertex function works from the
    // vertex index.
    encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
}

std::function<void()> RingRenderer::rebuildForPerfOptions() {
    // Building, the slow part, happens now on the calling thread; the swap waits in the returned
    // function. If a build throws, `rebuilt` stays empty and that function does nothing.
    std::optional<Pipelines> rebuilt;
    try {
        rebuilt = makePipelines(factory_, colorFormat_, depthFormat_);
    } catch (const std::exception&) {
        // The pipelines in use stay.
    }
    return [this, alive = std::weak_ptr<bool>(alive_), rebuilt = std::move(rebuilt)] {
        // `alive_` dies with the renderer, so an expired pointer means `this` must not be touched.
        // The test does not keep the renderer alive, so this has to run on the thread that
        // destroys and draws with it.
        if (!alive.expired() && rebuilt) pipelines_ = *rebuilt;
    };
}

} // namespace giants
