/*
 * Builds the depth states, samplers and neutral textures that frames share. `make` fills one
 * `FrameResources` without stopping at a failure: whatever the device could not create stays null.
 * `missing` then checks the members and names the first kind that has a null, so it has to be
 * asked before the resources are used.
 */
#include "renderer/FrameResources.hpp"

#include "data/resources/TextureLoader.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

namespace renderer {

namespace {

// Filters linearly within and between levels and repeats along s; only t is the caller's choice.
// Callers set the level clamp or anisotropy on the returned descriptor before they make the
// sampler.
gpu::SamplerDescriptor linearSampler(const char* label, gpu::SamplerAddressMode t) {
    gpu::SamplerDescriptor d;
    d.minFilter = gpu::SamplerMinMagFilter::linear;
    d.magFilter = gpu::SamplerMinMagFilter::linear;
    d.mipFilter = gpu::SamplerMipFilter::linear;
    d.sAddressMode = gpu::SamplerAddressMode::repeat;
    d.tAddressMode = t;
    d.label = label;
    return d;
}

/// A one-texel texture (one voxel for 3D) holding `bytes`.
std::shared_ptr<gpu::Texture> flatTexture(gpu::Device& device, gpu::PixelFormat format, const char* label,
                                          const void* bytes, std::size_t bytesPerTexel, bool volume = false) {
    gpu::TextureDescriptor d = gpu::TextureDescriptor::texture2D(format, 1, 1, false);
    if (volume) d.textureType = gpu::TextureType::type3D;
    d.usage = gpu::TextureUsage::shaderRead;
    d.label = label;
    auto texture = device.makeTexture(d);
    // With a single texel, the row and the image strides are both one texel's size. A null texture
    // is passed on for `missing` to report.
    if (texture) texture->replaceRegion(gpu::Region::make3D(0, 0, 0, 1, 1, 1), 0, 0, bytes, bytesPerTexel, bytesPerTexel);
    return texture;
}

/// A 2 x 2 texture with a level below it, every texel `bytes`: of the kind of the detail tiles (both sides
/// powers of two, a chain of levels). A CPU rasteriser compiles the ground's kernels and pipelines for the
/// kinds of image bound, so a world without tiles that bound a single texel here compiled them again.
std::shared_ptr<gpu::Texture> flatDetail(gpu::Device& device, gpu::PixelFormat format, const char* label,
                                         const void* bytes, std::size_t bytesPerTexel) {
    gpu::TextureDescriptor d = gpu::TextureDescriptor::texture2D(format, 2, 2, true);
    d.usage = gpu::TextureUsage::shaderRead;
    d.label = label;
    auto texture = device.makeTexture(d);
    if (!texture) return nullptr;
    // Four texels fill level 0; the level below reads only the first of them. All are equal, so no
    // level has to be filtered from another.
    std::vector<std::uint8_t> texels(4 * bytesPerTexel);
    for (std::size_t i = 0; i < 4; ++i) std::memcpy(texels.data() + i * bytesPerTexel, bytes, bytesPerTexel);
    for (std::uint32_t level = 0; level < texture->mipmapLevelCount(); ++level) {
        // Gives 2 for level 0 and 1 for level 1; the row stride follows, 8 and then 4 bytes for a
        // four-byte texel.
        const std::uint32_t side = 2u >> level;
        texture->replaceRegion(gpu::Region::make2D(0, 0, side, side), level, texels.data(), side * bytesPerTexel);
    }
    return texture;
}

// The byte count passed with each value must match its pixel format, since the upload copies and
// strides by it.
void makePlaceholders(FrameResources& r, gpu::Device& device) {
    r.placeholderHeight = data::TextureLoader::makePlaceholderHeight(device, 512);
    r.placeholderColor = data::TextureLoader::makePlaceholderColor(device, 512);
    // 32768 of 65535 reads as about 0.5 in a 16-bit unorm format.
    const std::uint16_t midHeight = 32768;
    r.placeholderDetailHeight = flatDetail(device, gpu::PixelFormat::r16Unorm, "FlatDetailHeight", &midHeight, 2);
    const std::uint8_t grey[4] = {128, 128, 128, 255};
    r.placeholderDetailAlbedo = flatDetail(device, gpu::PixelFormat::rgba8Unorm, "FlatDetailAlbedo", grey, 4);
    // All-zero bits are 0.0 in half floats; four channels of two bytes make the 8 passed below.
    const std::uint16_t zeroGradient[4] = {0, 0, 0, 0};
    r.placeholderDetailHeightGrad =
        flatDetail(device, gpu::PixelFormat::rgba16Float, "FlatDetailHeightGrad", zeroGradient, 8);
    // 128 of 255 reads as about 0.502, the middle of the unorm range.
    const std::uint8_t midResidual = 128;
    r.placeholderResidual = flatTexture(device, gpu::PixelFormat::r8Unorm, "FlatResidual", &midResidual, 1);
    const std::uint8_t midNoise[4] = {128, 128, 128, 128};
    r.placeholderNoise3D = flatTexture(device, gpu::PixelFormat::rgba8Unorm, "", midNoise, 4, true);
}

} // namespace

FrameResources FrameResources::make(gpu::Device& device, int anisoColor, int anisoDetail) {
    FrameResources r;
    // A fragment passes where its depth is greater than the stored one, so larger depths are
    // nearer the camera.
    r.terrainDepth = device.makeDepthStencilState({gpu::CompareFunction::greater, true, "Terrain depth"});
    // Equality passes too: a sky fragment at exactly the stored depth is drawn, which `greater`
    // would reject.
    r.skyDepth = device.makeDepthStencilState({gpu::CompareFunction::greaterEqual, false, "Sky depth"});
    auto height = linearSampler("Height sampler", gpu::SamplerAddressMode::clampToEdge);
    // Holds back no level: a texture with 32-bit sides has at most 32 levels, numbered 0 to 31.
    height.lodMaxClamp = 32;
    r.heightSampler = device.makeSampler(height);
    auto colour = linearSampler("Colour sampler", gpu::SamplerAddressMode::clampToEdge);
    // The cast would turn a negative count into a huge one, so both counts have to be positive;
    // `RenderConfig::readConstructionSettings` clamps them to 1..16.
    colour.maxAnisotropy = static_cast<std::uint32_t>(anisoColor);
    r.colorSampler = device.makeSampler(colour);
    makePlaceholders(r, device);
    auto detail = linearSampler("Detail sampler", gpu::SamplerAddressMode::repeat);
    detail.maxAnisotropy = static_cast<std::uint32_t>(anisoDetail);
    r.detailSampler = device.makeSampler(detail);
    r.tileVertexSampler = device.makeSampler(linearSampler("Tile vertex sampler", gpu::SamplerAddressMode::repeat));
    return r;
}

// Checks in a fixed order, so with several kinds absent only the first is named. The result is a
// string literal that nobody frees, or null when everything was made.
const char* FrameResources::missing() const {
    if (!terrainDepth || !skyDepth) return "depth states";
    if (!heightSampler || !colorSampler || !detailSampler || !tileVertexSampler) return "samplers";
    if (!placeholderHeight || !placeholderColor || !placeholderDetailHeight || !placeholderDetailAlbedo ||
        !placeholderDetailHeightGrad || !placeholderResidual || !placeholderNoise3D)
        return "placeholder textures";
    return nullptr;
}

} // namespace renderer
