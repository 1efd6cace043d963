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
class Texture;

/// Records copies, fills and mipmap generation.
class BlitEncoder {
public:
    BlitEncoder(std::shared_ptr<CommandBuffer> commandBuffer, detail::Recording& recording);
    ~BlitEncoder();
    BlitEncoder(const BlitEncoder&) = delete;
    BlitEncoder& operator=(const BlitEncoder&) = delete;

    void setLabel(const std::string& label);
    void copyFromBuffer(const std::shared_ptr<Buffer>& source, size_t sourceOffset,
                        const std::shared_ptr<Buffer>& destination, size_t destinationOffset, size_t size);
    /// Rows of the texture region go `bytesPerRow` apart into the buffer, images `bytesPerImage` apart.
    void copyFromTexture(const std::shared_ptr<Texture>& source, uint32_t sourceSlice, uint32_t sourceLevel,
                         Origin sourceOrigin, Size sourceSize, const std::shared_ptr<Buffer>& destination,
                         size_t destinationOffset, size_t destinationBytesPerRow, size_t destinationBytesPerImage);
    void copyFromBuffer(const std::shared_ptr<Buffer>& source, size_t sourceOffset, size_t sourceBytesPerRow,
                        size_t sourceBytesPerImage, Size sourceSize, const std::shared_ptr<Texture>& destination,
                        uint32_t destinationSlice, uint32_t destinationLevel, Origin destinationOrigin);
    void copyFromTexture(const std::shared_ptr<Texture>& source, uint32_t sourceSlice, uint32_t sourceLevel,
                         Origin sourceOrigin, Size sourceSize, const std::shared_ptr<Texture>& destination,
                         uint32_t destinationSlice, uint32_t destinationLevel, Origin destinationOrigin);
    /// Copies `bytes` (rows `bytesPerRow` apart, images `bytesPerImage` apart, 0 = rows x bytesPerRow)
    /// into a region of `destination`, in order with the GPU work around it: the bytes are staged when
    /// the command buffer is committed, in the command buffer's own part of the layer's upload ring, and
    /// copied on the GPU. This is how a texture that frames in flight may still sample is updated every
    /// frame without waiting for them and without racing them (unlike `Texture::replaceRegion`).
    /// Uncompressed formats only; a region past the level is ignored.
    void copyFromBytes(const void* bytes, size_t bytesPerRow, size_t bytesPerImage, Size size,
                       const std::shared_ptr<Texture>& destination, uint32_t slice, uint32_t level, Origin origin);
    /// Fills the levels below the first from it.
    void generateMipmaps(const std::shared_ptr<Texture>& texture);
    void fillBuffer(const std::shared_ptr<Buffer>& buffer, size_t offset, size_t length, uint8_t value);

    void pushDebugGroup(const std::string& name);
    void popDebugGroup();
    void endEncoding();

private:
    std::shared_ptr<CommandBuffer> commandBuffer_;
    detail::Recording& rec_;
    size_t begin_;
    bool ended_ = false;
};

} // namespace gpu
