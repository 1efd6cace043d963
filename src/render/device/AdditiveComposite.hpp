#pragma once

#include "platform/gpu/Pipeline.hpp"

#include <string>
#include <utility>

namespace render {

/// The pipeline state that adds an offscreen image of emitted light onto the frame: colour added
/// one to one, the frame's alpha kept; drawn inside the main pass, with its depth attachment.
inline gpu::RenderPipelineDescriptor additiveComposite(std::string label, gpu::PixelFormat colorFormat,
                                                        gpu::PixelFormat depthFormat) {
    gpu::RenderPipelineDescriptor d;
    d.label = std::move(label);
    auto& colour = d.colorAttachments[0];
    colour.pixelFormat = colorFormat;
    colour.blendingEnabled = true;
    colour.sourceRGBBlendFactor = gpu::BlendFactor::one;
    colour.destinationRGBBlendFactor = gpu::BlendFactor::one;
    colour.sourceAlphaBlendFactor = gpu::BlendFactor::zero;
    colour.destinationAlphaBlendFactor = gpu::BlendFactor::one;
    d.depthAttachmentPixelFormat = depthFormat;
    return d;
}

} // namespace render
