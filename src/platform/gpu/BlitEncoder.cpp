/*
 * Turns copy, fill and mipmap requests into commands appended to the command buffer's recording;
 * no GL call is made here, as the work is replayed when the command buffer is committed. Commands
 * hold raw pointers, so each request first retains its buffers and textures in the recording.
 * Requests with a missing object or an empty or overlong buffer range are dropped without an
 * error. Ending the encoder, by call or by destruction, lets the command buffer open its next one.
 */
#include "platform/gpu/BlitEncoder.hpp"

#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/gpu/detail/DeviceCore.hpp"
#include "platform/gpu/detail/Recording.hpp"

namespace gpu {

using namespace detail::cmd;

// The command buffer appends BeginBlit just before it constructs the encoder, so the last index is
// this encoder's own begin command, the one setLabel names. Holding the command buffer by shared
// pointer also keeps the recording alive, which is held only by reference.
BlitEncoder::BlitEncoder(std::shared_ptr<CommandBuffer> commandBuffer, detail::Recording& recording)
    : commandBuffer_(std::move(commandBuffer)), rec_(recording), begin_(recording.commands.size() - 1) {}

BlitEncoder::~BlitEncoder() {
    // An encoder dropped without endEncoding would leave encoding_ set, and the command buffer
    // would then return null for every later encoder.
    if (!ended_) endEncoding();
}

void BlitEncoder::setLabel(const std::string& label) { rec_.labelEncoder(begin_, label); }

void BlitEncoder::copyFromBuffer(const std::shared_ptr<Buffer>& source, size_t sourceOffset,
                                 const std::shared_ptr<Buffer>& destination, size_t destinationOffset, size_t size) {
    // A range may end exactly at the buffer's end: with a length of 64, offset 48 takes 16 bytes,
    // while 17 records nothing.
    if (!source || !destination || size == 0 || sourceOffset + size > source->length() ||
        destinationOffset + size > destination->length())
        return;
    rec_.retain(source);
    rec_.retain(destination);
    rec_.commands.emplace_back(CopyBuffer{source.get(), sourceOffset, destination.get(), destinationOffset, size});
}

void BlitEncoder::copyFromTexture(const std::shared_ptr<Texture>& source, uint32_t slice, uint32_t level, Origin origin,
                                  Size size, const std::shared_ptr<Buffer>& destination, size_t offset,
                                  size_t bytesPerRow, size_t bytesPerImage) {
    if (!source || !destination) return;
    rec_.retain(source);
    rec_.retain(destination);
    rec_.commands.emplace_back(
        CopyTextureToBuffer{source.get(), slice, level, origin, size, destination.get(), offset, bytesPerRow, bytesPerImage});
}

void BlitEncoder::copyFromBuffer(const std::shared_ptr<Buffer>& source, size_t offset, size_t bytesPerRow,
                                 size_t bytesPerImage, Size size, const std::shared_ptr<Texture>& destination,
                                 uint32_t slice, uint32_t level, Origin origin) {
    if (!source || !destination) return;
    rec_.retain(source);
    rec_.retain(destination);
    rec_.commands.emplace_back(
        CopyBufferToTexture{source.get(), offset, bytesPerRow, bytesPerImage, size, destination.get(), slice, level, origin});
}

void BlitEncoder::copyFromTexture(const std::shared_ptr<Texture>& source, uint32_t sourceSlice, uint32_t sourceLevel,
                                  Origin sourceOrigin, Size size, const std::shared_ptr<Texture>& destination,
                                  uint32_t destinationSlice, uint32_t destinationLevel, Origin destinationOrigin) {
    if (!source || !destination) return;
    rec_.retain(source);
    rec_.retain(destination);
    rec_.commands.emplace_back(CopyTexture{source.get(), sourceSlice, sourceLevel, sourceOrigin, size, destination.get(),
                                           destinationSlice, destinationLevel, destinationOrigin});
}

void BlitEncoder::copyFromBytes(const void* bytes, size_t bytesPerRow, size_t bytesPerImage, Size size,
                                const std::shared_ptr<Texture>& destination, uint32_t slice, uint32_t level,
                                Origin origin) {
    if (!bytes || !destination || size.width == 0 || size.height == 0 || size.depth == 0) return;
    const auto info = formatInfo(destination->pixelFormat());
    const size_t tightRow = gpu::bytesPerRow(destination->pixelFormat(), size.width);
    // Rows may be padded but not shorter than the pixels they hold.
    if (!info || info->compressed || bytesPerRow < tightRow || level >= destination->mipmapLevelCount()) return;
    const size_t image = bytesPerImage ? bytesPerImage : bytesPerRow * size.height;
    // The last row and last image count without their padding, so nothing is read past the
    // caller's data. For 4 x 3 x 2 pixels of 4 bytes with rows 32 apart: 96 + 64 + 16 = 176 bytes.
    const size_t length = image * (size.depth - 1) + bytesPerRow * (size.height - 1) + tightRow;
    rec_.retain(destination);
    rec_.commands.emplace_back(CopyBytesToTexture{rec_.addBytes(bytes, length), bytesPerRow, bytesPerImage, size,
                                                  destination.get(), slice, level, origin});
}

void BlitEncoder::generateMipmaps(const std::shared_ptr<Texture>& texture) {
    if (!texture) return;
    rec_.retain(texture);
    rec_.commands.emplace_back(GenerateMipmaps{texture.get()});
}

void BlitEncoder::fillBuffer(const std::shared_ptr<Buffer>& buffer, size_t offset, size_t length, uint8_t value) {
    // The whole fill is dropped when it passes the end; it is not shortened to fit.
    if (!buffer || length == 0 || offset + length > buffer->length()) return;
    rec_.retain(buffer);
    rec_.commands.emplace_back(FillBuffer{buffer.get(), offset, length, value});
}

void BlitEncoder::pushDebugGroup(const std::string& name) { rec_.commands.emplace_back(PushGroup{rec_.addText(name)}); }
void BlitEncoder::popDebugGroup() { rec_.commands.emplace_back(PopGroup{}); }

void BlitEncoder::endEncoding() {
    // A second call must do nothing: by then another encoder may be open, and this would add a
    // stray EndBlit and clear that encoder's flag.
    if (ended_) return;
    ended_ = true;
    rec_.commands.emplace_back(EndBlit{});
    commandBuffer_->encoding_ = false;
}

} // namespace gpu
