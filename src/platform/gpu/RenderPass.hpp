#pragma once

#include "platform/gpu/Types.hpp"

#include <array>
#include <cstdint>
#include <memory>

namespace gpu {

class Buffer;
class Texture;

struct RenderPassColorAttachment {
    std::shared_ptr<Texture> texture;
    uint32_t level = 0;
    uint32_t slice = 0;      // array layer
    uint32_t depthPlane = 0; // layer of a 3D texture
    LoadAction loadAction = LoadAction::dontCare;
    StoreAction storeAction = StoreAction::store;
    ClearColor clearColor;
};

struct RenderPassDepthAttachment {
    std::shared_ptr<Texture> texture;
    uint32_t level = 0;
    uint32_t slice = 0;
    LoadAction loadAction = LoadAction::clear;
    StoreAction storeAction = StoreAction::dontCare;
    double clearDepth = 1.0;
};

/// Where a render pass draws. Attachments are textures (usage render target); the pass covers the
/// size of its first attachment.
struct RenderPassDescriptor {
    std::array<RenderPassColorAttachment, 8> colorAttachments;
    RenderPassDepthAttachment depthAttachment;
    /// Receives one 64-bit result per offset used with `RenderEncoder::setVisibilityResultMode`.
    std::shared_ptr<Buffer> visibilityResultBuffer;
};

} // namespace gpu
