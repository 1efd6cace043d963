/*
 * Draws a giant's disc with one three-vertex draw, shaded from a uniform block and eight textures.
 * The constructor makes the fixed state up front: four pipelines, samplers, placeholder textures
 * and three uniform buffers. Each encode takes the world's assets from the cache, composes the
 * block, copies it into the slot's buffer and then picks the pipeline from the finished block, so
 * composing has to come first. preload fills the same cache ahead of the frames. A rebuild
 * compiles new pipelines at once but returns a function that swaps them in later.
 */
#include "giants/GiantRenderer.hpp"

#include "data/resources/PlanetResources.hpp"
#include "giants/GiantUniforms.hpp"
#include "gpu/FunctionConstants.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/MakeRenderer.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/device/ShaderFunctions.hpp"

#include <algorithm>
#include <cstring>

namespace giants {

namespace {

/// The four disc pipelines in index order (2 x enhanced + rings); throws the first failure.
std::vector<std::shared_ptr<gpu::RenderPipeline>> makeDiscPipelines(const render::PipelineFactory& factory,
                                                                     gpu::PixelFormat color, gpu::PixelFormat depth) {
    std::vector<std::shared_ptr<gpu::RenderPipeline>> list;
    for (int i = 0; i < 4; ++i) {
        // The order must match giantPipelineIndex: 0 is real, 1 real with rings, 2 enhanced, 3
        // enhanced with rings. Index 3, for example, sets both constants and is labelled "Giant
        // enhanced rings".
        const bool enhanced = i >= 2, rings = i % 2 == 1;
        gpu::RenderPipelineDescriptor d;
        d.label = std::string("Giant") + (enhanced ? " enhanced" : " real") + (rings ? " rings" : "");
        d.colorAttachments[0].pixelFormat = color;
        d.depthAttachmentPixelFormat = depth;
        gpu::FunctionConstantValues constants;
        constants.setBool(gpu::constant::giantEnhanced, enhanced);
        constants.setBool(gpu::constant::giantRings, rings);
        list.push_back(factory.renderPipeline(d, std::string(render::ShaderFunctions::giantVertex),
                                              std::string(render::ShaderFunctions::giantFragment), &constants));
    }
    return list;
}

// The t mode also serves the third axis, which matters for the noise volume alone: its sampler
// repeats in all three directions.
std::shared_ptr<gpu::Sampler> discSampler(gpu::Device& device, const char* label, gpu::SamplerMipFilter mip,
                                          gpu::SamplerAddressMode s, gpu::SamplerAddressMode t,
                                          std::uint32_t anisotropy) {
    gpu::SamplerDescriptor d;
    d.minFilter = d.magFilter = gpu::SamplerMinMagFilter::linear;
    d.mipFilter = mip;
    d.sAddressMode = s;
    d.tAddressMode = t;
    d.rAddressMode = t;
    d.maxAnisotropy = anisotropy;
    d.label = label;
    return device.makeSampler(d);
}

/// One texel of `texel` in a texture of `type`.
std::shared_ptr<gpu::Texture> placeholder(gpu::Device& device, gpu::TextureType type, gpu::PixelFormat format,
                                          const void* texel, std::size_t bytes, const char* label) {
    gpu::TextureDescriptor d;
    d.textureType = type;
    d.pixelFormat = format;
    d.label = label;
    auto texture = device.makeTexture(d);
    // Throwing here ends the constructor, so a renderer that exists has all its placeholders and
    // encode need not test them.
    if (!texture) throw std::runtime_error(std::string("cannot make ") + label);
    // One texel is a whole row and a whole slice, so its byte count serves as both strides.
    texture->replaceRegion(gpu::Region::make3D(0, 0, 0, 1, 1, 1), 0, 0, texel, bytes, bytes);
    return texture;
}

} // namespace

std::unique_ptr<GiantRenderer> GiantRenderer::make(const render::PipelineFactory& factory,
                                                   gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                                   const GiantRendererSettings& settings) {
    return render::makeRendererOrLog<GiantRenderer>("giant", factory, colorFormat, depthFormat, settings);
}

// The cache's builder captures this, so the renderer must keep one address for its whole life. The
// factory and the two formats are stored because rebuildForPerfOptions needs them again.
GiantRenderer::GiantRenderer(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                             gpu::PixelFormat depthFormat, const GiantRendererSettings& settings)
    : settings_(settings), device_(factory.device()), factory_(factory), colorFormat_(colorFormat), depthFormat_(depthFormat),
      pipelines_(makeDiscPipelines(factory, colorFormat, depthFormat)),
      cache_([this](data::PlanetResources& planet) { return buildGiantAssets(planet, device_); }) {
    gpu::Device& device = device_;
    using Address = gpu::SamplerAddressMode;
    using Mip = gpu::SamplerMipFilter;
    // With an always comparison the disc passes the depth test whatever was drawn before it.
    depthState_ = device.makeDepthStencilState({gpu::CompareFunction::always, true, "Giant disc"});
    const std::uint32_t aniso = settings_.colourAnisotropy;
    // Repeating in s joins the left and right edges of a map without a seam, while clamping in t
    // keeps its top and bottom rows from blending into each other.
    colorSampler_ = discSampler(device, "Giant colour", Mip::linear, Address::repeat, Address::clampToEdge, aniso);
    flowSampler_ = discSampler(device, "Giant flow", Mip::linear, Address::repeat, Address::clampToEdge, 1);
    windSampler_ = discSampler(device, "Giant wind", Mip::notMipmapped, Address::clampToEdge, Address::clampToEdge, 1);
    noiseSampler_ = discSampler(device, "Giant noise", Mip::linear, Address::repeat, Address::repeat, 1);
    // The clear texel makes an absent map read as zero. The grey one reads as 128 / 255, about
    // 0.5, so absent noise sits in the middle of its range.
    const std::uint8_t clear[4] = {0, 0, 0, 0}, grey[4] = {128, 128, 128, 128};
    const float zero = 0;
    placeholder2D_ = placeholder(device, gpu::TextureType::type2D, gpu::PixelFormat::rgba8Unorm, clear, 4,
                                 "Giant placeholder 2D");
    placeholder1D_ = placeholder(device, gpu::TextureType::type1D, gpu::PixelFormat::r32Float, &zero, 4,
                                 "Giant placeholder 1D");
    placeholder3D_ = placeholder(device, gpu::TextureType::type3D, gpu::PixelFormat::rgba8Unorm, grey, 4,
                                 "Giant placeholder 3D");
    // encode writes straight into a buffer's memory, so a slot must not come round again while the
    // GPU still reads it; three buffers leave room for frames in flight.
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
        buffers_[i] = device.makeBuffer(sizeof(gpu::NBGiantUniforms));
        buffers_[i]->setLabel("Giant uniforms " + std::to_string(i));
        // A slot that no encode has filled yet then reads as zeros instead of undefined memory.
        std::memset(buffers_[i]->contents(), 0, sizeof(gpu::NBGiantUniforms));
    }
}

GiantRenderer::~GiantRenderer() = default;

std::vector<std::string> GiantRenderer::pipelineLabels() const {
    std::vector<std::string> labels;
    for (const auto& p : pipelines_) labels.push_back(p->label());
    return labels;
}

// Any integer slot maps to 0..2. The second remainder handles negative ones: -1 % 3 is -1, plus 3
// is 2, and slot 4 gives 1.
const std::shared_ptr<gpu::Buffer>& GiantRenderer::uniformBuffer(int slot) const {
    return buffers_[std::size_t(((slot % 3) + 3) % 3)];
}

// The planet must be owned by a shared_ptr, or shared_from_this throws. The cast is there because
// the cache's builder takes a planet that is not const.
void GiantRenderer::preload(const data::PlanetResources& planet) {
    cache_.preload(std::const_pointer_cast<data::PlanetResources>(planet.shared_from_this()));
}

void GiantRenderer::encode(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                           const data::PlanetResources& planet, const render::FrameInput& input, bool enhanced,
                           double drawableHeight, int slot, int detailTier,
                           const GiantSettings& frameSettings) {
    const auto assets = cache_.assets(std::const_pointer_cast<data::PlanetResources>(planet.shared_from_this()));
    // Without assets nothing is encoded, and the slot's buffer keeps its earlier block.
    if (!assets) return;
    GiantFrame frame;
    frame.radius = planet.manifest().radius;
    frame.flattening = planet.manifest().flattening;
    frame.camera = input.camera;
    frame.sunDirection = input.sunDirection;
    frame.time = input.time;
    frame.diskGain = diskGain;
    frame.enhanced = enhanced;
    frame.drawableHeight = drawableHeight;
    frame.detailTier = detailTier;
    // The handover counts only if the disc would draw rings itself.
    frame.ringsHandedOver = drawsRings(*assets) && ringsHandedOver;
    GiantSettings settings = frameSettings;
    // The debug view is fixed when the renderer is built, so the frame's own value is overwritten.
    settings.debugLayers = settings_.debugLayers;
    const gpu::NBGiantUniforms block = composeGiantUniforms(*assets, frame, settings);
    const auto& buffer = uniformBuffer(slot);
    std::memcpy(buffer->contents(), &block, sizeof block);

    // The choice follows the block's ring flag, so the ring constant compiled into the shader
    // agrees with the data it reads.
    encoder.setRenderPipelineState(pipelines_[std::size_t(giantPipelineIndex(block, enhanced))]);
    encoder.setDepthStencilState(depthState_);
    encoder.setCullMode(gpu::CullMode::none);
    encoder.setFragmentBuffer(frameUniforms, 0, 0);
    encoder.setFragmentBuffer(buffer, 0, 1);
    // All four layer slots are bound whatever the world has. With two layers, slots 2 and 3 get
    // the placeholder and the block's layerCount is 2; layers past the fourth are ignored.
    for (std::uint32_t i = 0; i < 4; ++i)
        encoder.setFragmentTexture(i < assets->layers.size() ? assets->layers[i].tex : placeholder2D_, i);
    encoder.setFragmentTexture(assets->wind ? assets->wind : placeholder1D_, 4);
    encoder.setFragmentTexture(assets->noise ? assets->noise : placeholder3D_, 5);
    encoder.setFragmentTexture(assets->ringLit ? assets->ringLit : placeholder2D_, 6);
    encoder.setFragmentTexture(assets->ringUnlit ? assets->ringUnlit : placeholder2D_, 7);
    // These indices are the shader's and differ from the order in which the samplers were made:
    // flow comes last, at 3.
    encoder.setFragmentSamplerState(colorSampler_, 0);
    encoder.setFragmentSamplerState(windSampler_, 1);
    encoder.setFragmentSamplerState(noiseSampler_, 2);
    encoder.setFragmentSamplerState(flowSampler_, 3);
    // No vertex buffer is bound here, and culling is off, so the triangle's winding does not
    // matter.
    encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
}

// The slow compiling happens in this call, on the caller's thread; the returned function just
// replaces the list. Nothing locks pipelines_, so that function must run on the thread that
// encodes.
std::function<void()> GiantRenderer::rebuildForPerfOptions() {
    std::vector<std::shared_ptr<gpu::RenderPipeline>> rebuilt;
    try {
        rebuilt = makeDiscPipelines(factory_, colorFormat_, depthFormat_);
    } catch (const std::exception&) {
        // The pipelines in use stay.
    }
    // The weak pointer is tested before this is touched, because the function may run after the
    // renderer is gone. A failed build leaves the list empty, and the size test then keeps the old
    // pipelines.
    return [this, alive = std::weak_ptr<bool>(alive_), rebuilt = std::move(rebuilt)] {
        if (!alive.expired() && rebuilt.size() == 4) pipelines_ = rebuilt;
    };
}

} // namespace giants
