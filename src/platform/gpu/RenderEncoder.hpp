#pragma once

#include "platform/gpu/Types.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace gpu {

namespace detail {
struct Recording;
}

class Buffer;
class CommandBuffer;
class DepthStencilState;
class RenderPipeline;
class Sampler;
class Texture;

/// Records the draws of one render pass. Slots are per stage and per kind, as the shaders declare
/// them through the binding include. State starts at the defaults of a new pass: no depth test and
/// no depth writes, no culling, clockwise front faces, filled triangles, no depth bias, viewport and
/// scissor over the whole target, visibility results off.
class RenderEncoder {
public:
    RenderEncoder(std::shared_ptr<CommandBuffer> commandBuffer, detail::Recording& recording);
    ~RenderEncoder();
    RenderEncoder(const RenderEncoder&) = delete;
    RenderEncoder& operator=(const RenderEncoder&) = delete;

    void setLabel(const std::string& label);
    void setRenderPipelineState(const std::shared_ptr<RenderPipeline>& pipeline);

    void setVertexBuffer(const std::shared_ptr<Buffer>& buffer, size_t offset, uint32_t index);
    void setVertexBufferOffset(size_t offset, uint32_t index);
    void setVertexBytes(const void* bytes, size_t length, uint32_t index);
    void setVertexTexture(const std::shared_ptr<Texture>& texture, uint32_t index);
    void setVertexSamplerState(const std::shared_ptr<Sampler>& sampler, uint32_t index);
    void setFragmentBuffer(const std::shared_ptr<Buffer>& buffer, size_t offset, uint32_t index);
    void setFragmentBufferOffset(size_t offset, uint32_t index);
    void setFragmentBytes(const void* bytes, size_t length, uint32_t index);
    void setFragmentTexture(const std::shared_ptr<Texture>& texture, uint32_t index);
    void setFragmentSamplerState(const std::shared_ptr<Sampler>& sampler, uint32_t index);

    void setDepthStencilState(const std::shared_ptr<DepthStencilState>& state);
    void setCullMode(CullMode mode);
    void setFrontFacingWinding(Winding winding);
    void setDepthBias(float depthBias, float slopeScale, float clamp);
    void setTriangleFillMode(TriangleFillMode mode);
    void setViewport(const Viewport& viewport);
    void setScissorRect(const ScissorRect& rect);
    /// Counts the samples that pass the depth test from here on into the pass's visibility result
    /// buffer at `offset` (a multiple of 8): boolean mode writes 0 or 1, counting mode the number of
    /// samples. The result is written when the pass ends.
    void setVisibilityResultMode(VisibilityResultMode mode, size_t offset);

    void drawPrimitives(PrimitiveType type, uint32_t vertexStart, uint32_t vertexCount, uint32_t instanceCount = 1,
                        uint32_t baseInstance = 0);
    void drawIndexedPrimitives(PrimitiveType type, uint32_t indexCount, IndexType indexType,
                               const std::shared_ptr<Buffer>& indexBuffer, size_t indexBufferOffset,
                               uint32_t instanceCount = 1, int32_t baseVertex = 0, uint32_t baseInstance = 0);
    /// Arguments in the buffer: uint32 vertexCount, instanceCount, vertexStart, baseInstance.
    void drawPrimitives(PrimitiveType type, const std::shared_ptr<Buffer>& indirectBuffer, size_t indirectBufferOffset);
    /// Arguments: uint32 indexCount, instanceCount, indexStart, int32 baseVertex, uint32 baseInstance.
    void drawIndexedPrimitives(PrimitiveType type, IndexType indexType, const std::shared_ptr<Buffer>& indexBuffer,
                               size_t indexBufferOffset, const std::shared_ptr<Buffer>& indirectBuffer,
                               size_t indirectBufferOffset);

    void pushDebugGroup(const std::string& name);
    void popDebugGroup();
    void endEncoding();

private:
    void setBuffer(Stage stage, const std::shared_ptr<Buffer>& buffer, size_t offset, uint32_t index);
    void setBufferOffset(Stage stage, size_t offset, uint32_t index);
    void setBytes(Stage stage, const void* bytes, size_t length, uint32_t index);
    void setTexture(Stage stage, const std::shared_ptr<Texture>& texture, uint32_t index);
    void setSampler(Stage stage, const std::shared_ptr<Sampler>& sampler, uint32_t index);

    std::shared_ptr<CommandBuffer> commandBuffer_;
    detail::Recording& rec_;
    size_t begin_;
    bool ended_ = false;
    // What the recording already binds, to drop repeated calls.
    const void* pipeline_ = nullptr;
    const void* buffers_[2][32] = {};
    size_t offsets_[2][32] = {};
    const void* textures_[2][32] = {};
    const void* samplers_[2][16] = {};
};

} // namespace gpu
