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
