#include "renderer/LayerPlaceholder.hpp"

#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"

#include <utility>

namespace renderer {

namespace {

// Clearing the lowest set bit leaves 0 for 64 but 64 for 96; zero is ruled out first, as it would
// pass.
bool powerOfTwo(std::uint32_t n) { return n > 0 && (n & (n - 1)) == 0; }

} // namespace

LayerPlaceholder::LayerPlaceholder(std::shared_ptr<gpu::Texture> fallback) : fallback_(std::move(fallback)) {}

LayerPlaceholder::Kind LayerPlaceholder::Kind::of(const gpu::Texture& texture) {
    return {texture.pixelFormat(), powerOfTwo(texture.width()), powerOfTwo(texture.height()),
            texture.mipmapLevelCount() > 1};
}

void LayerPlaceholder::note(const gpu::Texture& layer, gpu::Device& device) {
    if (layer.textureType() != gpu::TextureType::type2D) return;
    const Kind kind = Kind::of(layer);
    if (kind_ == kind) return;
    // Small, and of the layer's kind: 64 or 96 texels wide, 32 or 48 high.
    auto d = gpu::TextureDescriptor::texture2D(kind.format, kind.powerOfTwoWidth ? 64 : 96,
                                               kind.powerOfTwoHeight ? 32 : 48, kind.levels);
    d.usage = gpu::TextureUsage::shaderRead;
    d.label = "layer placeholder";
    auto shaped = device.makeTexture(d);
    // On failure the old image and kind both stay, so the next `note` tries again.
    if (!shaped) return;
    shaped_ = std::move(shaped);
    kind_ = kind;
}

} // namespace renderer
