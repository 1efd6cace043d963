/*
 * Draws the Sun and owns what that takes on the GPU: pipelines, samplers, placeholders and a ring
 * of uniform buffers. For a frame, view turns the camera pose into body-fixed vectors and assets
 * finds the world's images; encode has the frame composed on the CPU, copies its uniforms into the
 * slot's buffer and draws. encodeOcculter reuses that buffer, so it has to follow a site's encode
 * with the same slot; siteBlockSlot_ carries this between them. encodeAhead draws later moments in
 * a small corner with uniforms of their own.
 */
#include "space/StarRenderer.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "data/resources/PlanetResources.hpp"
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

#include <glm/trigonometric.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace space {

namespace {

struct Formats {
    gpu::PixelFormat color;
    gpu::PixelFormat depth;
};

/// Premultiplied colour over the frame; the frame's alpha stays.
void premultipliedOver(gpu::RenderPipelineColorAttachment& c) {
    // The result is source + frame * (1 - source alpha): 0.2 at alpha 0.5 over 0.6 gives 0.5.
    c.blendingEnabled = true;
    c.rgbBlendOperation = c.alphaBlendOperation = gpu::BlendOperation::add;
    c.sourceRGBBlendFactor = gpu::BlendFactor::one;
    c.destinationRGBBlendFactor = gpu::BlendFactor::oneMinusSourceAlpha;
    c.sourceAlphaBlendFactor = gpu::BlendFactor::zero;
    c.destinationAlphaBlendFactor = gpu::BlendFactor::one;
}

std::shared_ptr<gpu::RenderPipeline> buildPipeline(const render::PipelineFactory& factory, Formats formats,
                                                   const std::string& label, const std::string& vertex,
                                                   const std::string& fragment, bool enhanced, bool channel,
                                                   bool blended) {
    gpu::RenderPipelineDescriptor d;
    d.label = label;
    d.colorAttachments[0].pixelFormat = formats.color;
    if (blended) premultipliedOver(d.colorAttachments[0]);
    d.depthAttachmentPixelFormat = formats.depth;
    gpu::FunctionConstantValues constants;
    // The constants specialise the shared fragment function, so each on/off pair needs a pipeline
    // of its own.
    constants.setBool(gpu::constant::starEnhanced, enhanced);
    constants.setBool(gpu::constant::starChannels, channel);
    return factory.renderPipeline(d, vertex, fragment, &constants);
}

/// The six pipelines in index order; throws the first build's error.
std::vector<std::shared_ptr<gpu::RenderPipeline>> makePipelines(const render::PipelineFactory& factory,
                                                                Formats formats) {
    std::vector<std::shared_ptr<gpu::RenderPipeline>> list;
    // The index follows the sum made when the frame is composed: channels add 1, enhanced adds 2,
    // so i = 3 is "Star enhanced euv". bind indexes the list with it, so the order here and the
    // sum there have to change together.
    for (int i = 0; i < 4; ++i) {
        const std::string label = std::string("Star") + (i > 1 ? " enhanced" : " real") + (i % 2 ? " euv" : "");
        list.push_back(buildPipeline(factory, formats, label, "starBodyVertex", "starBodyFragment", i > 1,
                                     i % 2 == 1, false));
    }
    // Index 4 shares the fragment function but draws a quad and blends, as the Sun is laid over a
    // space scene; the occulter comes last and blends over the drawn Sun.
    list.push_back(buildPipeline(factory, formats, "Star space", "starQuadVertex", "starBodyFragment", false,
                                 false, true));
    list.push_back(buildPipeline(factory, formats, "Star occulter", "starBodyVertex", "starOcculterFragment",
                                 false, false, true));
    return list;
}

std::shared_ptr<gpu::Sampler> makeSampler(gpu::Device& device, const char* label, gpu::SamplerMipFilter mip,
                                          gpu::SamplerAddressMode s, gpu::SamplerAddressMode t,
                                          std::uint32_t anisotropy, bool lowEnd) {
    gpu::SamplerDescriptor d;
    d.minFilter = d.magFilter = gpu::SamplerMinMagFilter::linear;
    d.mipFilter = mip;
    d.sAddressMode = s;
    d.tAddressMode = t;
    d.maxAnisotropy = lowEnd ? 1 : anisotropy;
    d.label = label;
    return device.makeSampler(d);
}

/// A 2 x 2 image of mid grey with a level below it, in `slices` slices (an array when more than one). It
/// has the kind of the Sun's images (powers of two, a chain of levels): a CPU rasteriser compiles the
/// Sun's pipelines for the kinds of image bound, so that a slot that is empty in one moment of a site
/// and filled in another would otherwise need a compile of its own (seconds, the Sun's shader being
/// long) for each.
std::shared_ptr<gpu::Texture> makePlaceholder(gpu::Device& device, std::uint32_t slices, const char* label) {
    gpu::TextureDescriptor d;
    // One slice makes a plain 2D texture, so the array placeholder needs at least two.
    d.textureType = slices > 1 ? gpu::TextureType::type2DArray : gpu::TextureType::type2D;
    d.pixelFormat = gpu::PixelFormat::r8Unorm;
    d.width = d.height = 2;
    d.mipmapLevelCount = 2;
    d.arrayLength = slices;
    d.label = label;
    auto texture = device.makeTexture(d);
    const std::array<std::uint8_t, 4> grey{128, 128, 128, 128};
    for (std::uint32_t slice = 0; slice < slices; ++slice) {
        texture->replaceRegion(gpu::Region::make2D(0, 0, 2, 2), 0, slice, grey.data(), 2);
        texture->replaceRegion(gpu::Region::make2D(0, 0, 1, 1), 1, slice, grey.data(), 1);
    }
    return texture;
}

} // namespace

std::unique_ptr<StarRenderer> StarRenderer::make(const render::PipelineFactory& factory,
                                                 gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                                 const StarRendererSettings& settings) {
    return render::makeRendererOrLog<StarRenderer>("star", factory, colorFormat, depthFormat, settings);
}

// The store's build function captures this, so the renderer must stay at one address. A pipeline
// that fails to build throws out of here before any sampler or buffer is made.
StarRenderer::StarRenderer(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                           gpu::PixelFormat depthFormat, const StarRendererSettings& settings)
    : settings_(settings), device_(factory.device()), factory_(factory), colorFormat_(colorFormat), depthFormat_(depthFormat),
      pipelines_(makePipelines(factory, {colorFormat, depthFormat})),
      store_([this](data::PlanetResources& planet) { return buildStarAssets(planet, device_); }) {
    gpu::Device& device = device_;
    // Both let every fragment through; only the body's writes depth, so the occulter leaves the
    // Sun's depth in place.
    depthState_ = device.makeDepthStencilState({gpu::CompareFunction::always, true, "Star body"});
    noDepthState_ = device.makeDepthStencilState({gpu::CompareFunction::always, false, "Star occulter"});
    using Address = gpu::SamplerAddressMode;
    colorSampler_ = makeSampler(device, "Star colour", gpu::SamplerMipFilter::linear, Address::repeat,
                                Address::clampToEdge, 4, settings_.lowEnd);
    lutSampler_ = makeSampler(device, "Star look-up table", gpu::SamplerMipFilter::notMipmapped, Address::clampToEdge,
                              Address::clampToEdge, 1, settings_.lowEnd);
    tileSampler_ = makeSampler(device, "Star tiles", gpu::SamplerMipFilter::linear, Address::repeat, Address::repeat, 2, settings_.lowEnd);
    placeholder2D_ = makePlaceholder(device, 1, "Star placeholder");
    placeholderArray_ = makePlaceholder(device, 2, "Star placeholder array");
    // Successive slots take different buffers, so writing one frame's uniforms need not touch
    // those an earlier draw may still be reading. They start zeroed, so a buffer has defined
    // contents before its first encode.
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
        buffers_[i] = device.makeBuffer(sizeof(gpu::NBStarUniforms));
        buffers_[i]->setLabel("Star uniforms " + std::to_string(i));
        std::memset(buffers_[i]->contents(), 0, sizeof(gpu::NBStarUniforms));
    }
}

StarRenderer::~StarRenderer() = default;

std::size_t StarRenderer::bufferIndex(int slot) {
    const int n = int(bufferCount);
    // The remainder of a negative number is negative in C++; the second step lifts it into range.
    // With three buffers, slot -1 gives -1, then 2.
    return std::size_t(((slot % n) + n) % n);
}

const std::shared_ptr<gpu::Buffer>& StarRenderer::uniformBuffer(int slot) const { return buffers_[bufferIndex(slot)]; }

std::vector<std::string> StarRenderer::pipelineLabels() const {
    std::vector<std::string> labels;
    for (const auto& p : pipelines_) labels.push_back(p->label());
    return labels;
}

StarRenderer::View StarRenderer::view(const render::FrameInput& input, const data::PlanetManifest& manifest,
                                      const glm::dmat4& proj, double aspect, double exposure, double drawableHeight,
                                      bool enhanced) {
    const data::CameraPose& p = input.camera;
    const auto basis = p.basisENU();
    const auto enu = data::CameraMath::enuBasis(p.lonDeg, p.latDeg);
    // The pose's vectors are in the local east, north and up at the camera's longitude and
    // latitude; this turns them into the body-fixed frame that cameraPosM uses.
    const auto toBody = [&](const glm::dvec3& a) { return a.x * enu.east + a.y * enu.north + a.z * enu.up; };
    const double lon = glm::radians(p.lonDeg), lat = glm::radians(p.latDeg);

    View v;
    v.cameraPosM = (manifest.radius + p.altitude) * glm::dvec3(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
    v.right = toBody(basis.right);
    v.up = toBody(basis.up);
    v.forward = toBody(basis.forward);
    v.proj = proj;
    // Dividing by 360 halves the angle and converts it to radians at once: 60 degrees gives the
    // tangent of 30, about 0.577. At 1080 pixels pixelAngle is then about 0.00107 rad.
    v.tanHalfFovY = std::tan(p.fovYDeg * M_PI / 360);
    v.pixelAngle = 2 * v.tanHalfFovY / std::max(drawableHeight, 1.0);
    v.aspect = aspect;
    v.exposure = exposure;
    v.enhanced = enhanced;
    v.time = input.time;
    v.site = input.star;
    v.lowEnd = settings_.lowEnd;
    v.occulter = coronagraphOf(input.cme.get(), input.star.get(), input.time, exposure * photosphereLevel(manifest),
                               v.coronaDisplayGain);
    return v;
}

// The level of the images in use: those of the last frame's world, which on the first frame of a Sun
// world may be none or the previous Sun world's.
double StarRenderer::photosphereLevel(const data::PlanetManifest& manifest) const {
    const auto& current = store_.current();
    if (!current) return 56600;
    // Qualified because the member of the same name hides the free function.
    return space::photosphereLevel(manifest.radius, current->config.referenceDistanceM, current->config.limbDarkening);
}

// The world's texture cache is safe on any thread; the renderer holds the world through its shared
// owner, which the preparation and the frame both have.
std::shared_ptr<const StarRenderer::Assets> StarRenderer::assets(const data::PlanetResources& planet) {
    // shared_from_this needs a world already owned by a shared_ptr and throws otherwise; the cast
    // is there because the store takes it non-const.
    return store_.assets(std::const_pointer_cast<data::PlanetResources>(planet.shared_from_this()));
}

bool StarRenderer::encode(gpu::RenderEncoder& encoder, const Assets& assets, double radius, const View& view, int slot,
                          const glm::dvec3& sunColour) {
    const bool site = !view.spaceQuad;
    // Cleared before composing, so when encode returns false encodeOcculter finds no slot and does
    // not draw over an old block.
    if (site) siteBlockSlot_.reset();
    auto block = composeStarFrame(assets, radius, view, sunColour, settings_.look);
    if (!block) return false;
    if (block->caption) caption_.update(*block->caption);

    const auto& buffer = buffers_[bufferIndex(slot)];
    std::memcpy(buffer->contents(), &block->uniforms, sizeof block->uniforms);
    bind(encoder, *block);
    encoder.setFragmentBuffer(buffer, 0, 0);
    if (site) {
        encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
        siteBlockSlot_ = slot;
    } else {
        const glm::vec4 quad = *view.spaceQuad;
        encoder.setVertexBytes(&quad, sizeof quad, 0);
        encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4);
    }
    return true;
}

// Sets everything but the uniforms, which the callers supply at fragment index 0 in different
// ways: encode from the slot's buffer, encodeAhead as inline bytes.
void StarRenderer::bind(gpu::RenderEncoder& encoder, const StarFrameBlock& block) {
    encoder.setRenderPipelineState(pipelines_[std::size_t(block.pipeline)]);
    encoder.setDepthStencilState(depthState_);
    encoder.setCullMode(gpu::CullMode::none);
    // The slot number is also the texture index, so StarTextures has to agree with the shader.
    for (std::size_t i = 0; i < block.textures.size(); ++i) encoder.setFragmentTexture(bound(block, i), std::uint32_t(i));
    encoder.setFragmentSamplerState(colorSampler_, 0);
    encoder.setFragmentSamplerState(lutSampler_, 1);
    encoder.setFragmentSamplerState(tileSampler_, 2);
}

const std::shared_ptr<gpu::Texture>& StarRenderer::bound(const StarFrameBlock& block, std::size_t slot) const {
    if (block.textures[slot]) return block.textures[slot];
    return starArraySlot(slot) ? placeholderArray_ : placeholder2D_;
}

int StarRenderer::encodeAhead(gpu::RenderEncoder& encoder, const Assets& assets, double radius, const View& view,
                              const glm::dvec3& sunColour, const gpu::ScissorRect& frameScissor) {
    const auto ahead = starFramesAhead(assets, radius, view, sunColour, settings_.look);
    if (ahead.empty()) return 0;
    // Only the compile is wanted, so a few pixels are enough; the minimum keeps the small
    // rectangle within the frame's size.
    encoder.setScissorRect({0, 0, std::min(aheadPixels, frameScissor.width), std::min(aheadPixels, frameScissor.height)});
    // Each draws with its own uniforms: the slot's buffer holds the frame's own.
    for (const StarFrameBlock& block : ahead) {
        bind(encoder, block);
        encoder.setFragmentBytes(&block.uniforms, sizeof block.uniforms, 0);
        encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
    }
    // Otherwise later draws in this encoder would stay clipped to the small corner.
    encoder.setScissorRect(frameScissor);
    return int(ahead.size());
}

void StarRenderer::encodeOcculter(gpu::RenderEncoder& encoder, const View& view, int slot) {
    // True only if a site's encode has drawn with this slot since the last call here, which left
    // the camera's uniforms in its buffer. Clearing the mark lets one encode serve one occulter
    // draw.
    const bool current = siteBlockSlot_ == slot;
    siteBlockSlot_.reset();
    // The negated comparison also turns away NaN.
    if (!current || !view.occulter || !(view.occulter->opacity > 0.001)) return;
    // Radius in solar radii and opacity capped at 1, padded to four floats.
    const float disc[4] = {float(view.occulter->radiusRsun), float(std::min(view.occulter->opacity, 1.0)), 0, 0};
    encoder.setRenderPipelineState(pipelines_[occulterPipeline]);
    encoder.setDepthStencilState(noDepthState_);
    encoder.setCullMode(gpu::CullMode::none);
    encoder.setFragmentBuffer(buffers_[bufferIndex(slot)], 0, 0);
    encoder.setFragmentBytes(disc, sizeof disc, 1);
    encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
}

// Builds at once on the calling thread and returns the swap for the caller to run later, so
// pipelines_ does not change until then.
std::function<void()> StarRenderer::rebuildForPerfOptions() {
    std::vector<std::shared_ptr<gpu::RenderPipeline>> rebuilt;
    try {
        rebuilt = makePipelines(factory_, {colorFormat_, depthFormat_});
    } catch (const std::exception&) {
        // The pipelines in use stay.
    }
    return [this, alive = std::weak_ptr<bool>(alive_), rebuilt = std::move(rebuilt)] {
        // Expiry is tested first, since without the renderer pipelines_ is gone. A failed build
        // left the list empty, so the count does not match and nothing is swapped.
        if (!alive.expired() && rebuilt.size() == pipelineCount) pipelines_ = rebuilt;
    };
}

void StarRenderer::preload(const data::PlanetResources& planet) {
    // Goes to the store alone, whose lock guards the preloaded set between the preparation and
    // frame threads.
    store_.preload(std::const_pointer_cast<data::PlanetResources>(planet.shared_from_this()));
}

} // namespace space
