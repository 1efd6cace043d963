#pragma once

#include "platform/gpu/PixelFormat.hpp"
#include "platform/gpu/Types.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gpu {

namespace detail {
struct DeviceCore;
struct ReadyFence;
struct ProgramLayout;
} // namespace detail

class Function;

struct RenderPipelineColorAttachment {
    PixelFormat pixelFormat = PixelFormat::invalid;
    bool blendingEnabled = false;
    BlendFactor sourceRGBBlendFactor = BlendFactor::one;
    BlendFactor destinationRGBBlendFactor = BlendFactor::zero;
    BlendOperation rgbBlendOperation = BlendOperation::add;
    BlendFactor sourceAlphaBlendFactor = BlendFactor::one;
    BlendFactor destinationAlphaBlendFactor = BlendFactor::zero;
    BlendOperation alphaBlendOperation = BlendOperation::add;
    uint8_t writeMask = ColorWriteMask::all;
};

enum class VertexFormat : uint8_t {
    float1, float2, float3, float4, half2, half4, int1, int2, int4, uint1, uint2, uint4,
    uchar4Normalized, ushort2Normalized, short2Normalized
};
enum class VertexStepFunction : uint8_t { perVertex, perInstance };

struct VertexAttribute {
    uint32_t location = 0;
    VertexFormat format = VertexFormat::float4;
    uint32_t offset = 0;
    uint32_t bufferIndex = 0; // vertex-stage buffer slot
};

struct VertexBufferLayout {
    uint32_t bufferIndex = 0;
    uint32_t stride = 0;
    VertexStepFunction stepFunction = VertexStepFunction::perVertex;
    uint32_t stepRate = 1;
};

/// Vertex attributes fetched by the pipeline from vertex-stage buffer slots (GLSL `layout(location)`
/// inputs). Pipelines without one read their buffers in the shader.
struct VertexDescriptor {
    std::vector<VertexAttribute> attributes;
    std::vector<VertexBufferLayout> layouts;
};

struct RenderPipelineDescriptor {
    std::string label;
    std::shared_ptr<Function> vertexFunction;
    std::shared_ptr<Function> fragmentFunction; // none for depth-only pipelines
    std::array<RenderPipelineColorAttachment, 8> colorAttachments;
    PixelFormat depthAttachmentPixelFormat = PixelFormat::invalid;
    std::optional<VertexDescriptor> vertexDescriptor;
};

class RenderPipeline {
public:
    RenderPipeline(std::shared_ptr<detail::DeviceCore> core, uint32_t program, const RenderPipelineDescriptor& descriptor,
                   std::unique_ptr<detail::ProgramLayout> layout);
    ~RenderPipeline();
    RenderPipeline(const RenderPipeline&) = delete;
    RenderPipeline& operator=(const RenderPipeline&) = delete;

    const std::string& label() const { return label_; }

    /// Layer-internal.
    uint32_t glProgram() const { return program_; }
    const detail::ProgramLayout& layout() const { return *layout_; }
    const std::array<RenderPipelineColorAttachment, 8>& colorAttachments() const { return colors_; }
    PixelFormat depthAttachmentPixelFormat() const { return depthFormat_; }
    bool hasFragmentFunction() const { return hasFragment_; }
    const std::optional<VertexDescriptor>& vertexDescriptor() const { return vertex_; }
    detail::ReadyFence& readyFence() const { return *fence_; }
    /// The vertex array of this pipeline on the main context (made on first use).
    uint32_t mainVertexArray() const;

private:
    std::shared_ptr<detail::DeviceCore> core_;
    uint32_t program_;
    std::string label_;
    std::array<RenderPipelineColorAttachment, 8> colors_;
    PixelFormat depthFormat_;
    bool hasFragment_;
    std::optional<VertexDescriptor> vertex_;
    std::unique_ptr<detail::ProgramLayout> layout_;
    std::unique_ptr<detail::ReadyFence> fence_;
    mutable uint32_t vao_ = 0;
};

/// A compute kernel. Its threadgroup size is the `local_size` the kernel declares:
/// `threadExecutionWidth()` is its x size and `maxTotalThreadsPerThreadgroup()` the product, so that
/// a threadgroup of (width, total / width, 1) is exactly the declared one for 1D and 2D kernels.
class ComputePipeline {
public:
    ComputePipeline(std::shared_ptr<detail::DeviceCore> core, uint32_t program, std::string label,
                    std::unique_ptr<detail::ProgramLayout> layout);
    ~ComputePipeline();
    ComputePipeline(const ComputePipeline&) = delete;
    ComputePipeline& operator=(const ComputePipeline&) = delete;

    const std::string& label() const { return label_; }
    uint32_t threadExecutionWidth() const;
    uint32_t maxTotalThreadsPerThreadgroup() const;
    Size threadgroupSize() const;

    /// Layer-internal.
    uint32_t glProgram() const { return program_; }
    const detail::ProgramLayout& layout() const { return *layout_; }
    detail::ReadyFence& readyFence() const { return *fence_; }
    /// True the first time only: a dispatch asked for a threadgroup size other than the declared one.
    bool firstGroupSizeMismatch() const { return !groupSizeMismatch_.exchange(true); }

private:
    std::shared_ptr<detail::DeviceCore> core_;
    uint32_t program_;
    std::string label_;
    std::unique_ptr<detail::ProgramLayout> layout_;
    std::unique_ptr<detail::ReadyFence> fence_;
    mutable std::atomic<bool> groupSizeMismatch_{false};
};

} // namespace gpu
