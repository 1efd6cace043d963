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
class ComputePipeline;
class Sampler;
class Texture;

/// Records compute dispatches. Dispatches run in order; each sees the writes of the ones before it.
class ComputeEncoder {
public:
    ComputeEncoder(std::shared_ptr<CommandBuffer> commandBuffer, detail::Recording& recording);
    ~ComputeEncoder();
    ComputeEncoder(const ComputeEncoder&) = delete;
    ComputeEncoder& operator=(const ComputeEncoder&) = delete;

    void setLabel(const std::string& label);
    void setComputePipelineState(const std::shared_ptr<ComputePipeline>& pipeline);
    void setBuffer(const std::shared_ptr<Buffer>& buffer, size_t offset, uint32_t index);
    void setBufferOffset(size_t offset, uint32_t index);
    void setBytes(const void* bytes, size_t length, uint32_t index);
    /// A texture is read through a sampler or as a storage image, as the kernel declares its slot.
    void setTexture(const std::shared_ptr<Texture>& texture, uint32_t index);
    void setSamplerState(const std::shared_ptr<Sampler>& sampler, uint32_t index);

    /// Runs `threadgroups` groups of `threadsPerThreadgroup` threads; the kernel's `nb_gridSize` is the
    /// number of threads that makes. GL runs groups of the size the kernel declares: another size is
    /// run as the same threads in groups of the declared size (and logged once per kernel).
    void dispatchThreadgroups(Size threadgroups, Size threadsPerThreadgroup);
    /// Runs whole threadgroups of the kernel's declared size that cover `threads`, and hands the kernel
    /// the exact grid in `nb_gridSize`; kernels return for threads outside it.
    void dispatchThreads(Size threads, Size threadsPerThreadgroup);
    /// Runs the number of threadgroups the buffer holds at `offset` (three uint32: x, y, z; the offset a
    /// multiple of 4), written by earlier GPU work if need be. The kernel's `nb_gridSize` is the whole
    /// groups; a group size other than the declared one is run as the declared one (and logged once).
    void dispatchThreadgroups(const std::shared_ptr<Buffer>& indirectBuffer, size_t offset, Size threadsPerThreadgroup);
    /// Makes the writes so far to the resources of `scope` (a `BarrierScope` mask) visible to what
    /// comes after, whether the layer would have placed a barrier there or not. Dispatches see the
    /// writes of those before them without one: the layer puts a barrier of the kinds of reads the next
    /// command makes after any write.
    void memoryBarrier(uint32_t scope);

    void pushDebugGroup(const std::string& name);
    void popDebugGroup();
    void endEncoding();

private:
    std::shared_ptr<CommandBuffer> commandBuffer_;
    detail::Recording& rec_;
    size_t begin_;
    bool ended_ = false;
    const ComputePipeline* pipeline_ = nullptr;
};

} // namespace gpu
