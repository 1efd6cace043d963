#pragma once

#include "platform/gpu/Forward.hpp"
#include "platform/gpu/PixelFormat.hpp"

#include <memory>

namespace renderer {

/// The pixel formats of the view the pipelines draw into.
struct ViewFormats {
    gpu::PixelFormat color = gpu::PixelFormat::bgra8Unorm_sRGB;
    gpu::PixelFormat depth = gpu::PixelFormat::depth32Float;
};

/// What every frame draws with whatever its world: the depth states, the samplers and the placeholder
/// textures that stand in for a world's absent layers. Made once with the renderer; read-only after.
struct FrameResources {
    std::shared_ptr<gpu::DepthStencilState> terrainDepth;
    std::shared_ptr<gpu::DepthStencilState> skyDepth;
    std::shared_ptr<gpu::Sampler> heightSampler;
    std::shared_ptr<gpu::Sampler> colorSampler;
    std::shared_ptr<gpu::Sampler> detailSampler;
    std::shared_ptr<gpu::Sampler> tileVertexSampler;
    std::shared_ptr<gpu::Texture> placeholderHeight;
    std::shared_ptr<gpu::Texture> placeholderColor;
    std::shared_ptr<gpu::Texture> placeholderDetailHeight;
    std::shared_ptr<gpu::Texture> placeholderDetailAlbedo;
    std::shared_ptr<gpu::Texture> placeholderDetailHeightGrad;
    std::shared_ptr<gpu::Texture> placeholderResidual;
    std::shared_ptr<gpu::Texture> placeholderNoise3D;

    /// Makes them on `device`, with the colour and detail samplers' anisotropy.
    static FrameResources make(gpu::Device& device, int anisoColor, int anisoDetail);
    /// The first kind of resource that could not be made ("depth states", "samplers" or "placeholder
    /// textures"), or none.
    const char* missing() const;
};

} // namespace renderer
