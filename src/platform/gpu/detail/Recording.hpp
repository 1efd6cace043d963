/*
 * Holds GPU work as plain data: a list of variant commands plus the side tables they refer to. A
 * command carries no string, pass descriptor or inline bytes itself; it names them by an index
 * into `passes` or `texts`, or by a byte offset into `bytes`. Replay walks the list in order and
 * resolves these references, so an entry must keep its place once a command names it, and the
 * tables grow at the end.
 */
#pragma once

#include "platform/gpu/Forward.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Types.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace gpu::detail {

// Recorded commands. Objects are referenced by raw pointer; the recording retains each one.
namespace cmd {
// Marks a begin command without a label; replay then pushes no debug group for it and pops none at
// its end. Zero cannot serve, since it is the first text's index.
constexpr uint32_t noText = ~0u;
struct BeginRender { uint32_t pass; uint32_t label = noText; };
struct EndRender {};
struct BeginCompute { uint32_t label = noText; };
struct EndCompute {};
struct BeginBlit { uint32_t label = noText; };
struct EndBlit {};
struct PushGroup { uint32_t text; };
struct PopGroup {};
struct SetRenderPipeline { const RenderPipeline* pipeline; };
struct SetComputePipeline { const ComputePipeline* pipeline; };
struct SetBuffer { Stage stage; uint8_t slot; const Buffer* buffer; size_t offset; };
// Moves the offset within the buffer the slot already holds; replay ignores it if SetBytes filled
// the slot last.
struct SetBufferOffset { Stage stage; uint8_t slot; size_t offset; };
// `at` counts from the start of Recording::bytes, and replay adds the position at which it staged
// that array.
struct SetBytes { Stage stage; uint8_t slot; uint32_t at; uint32_t length; };
struct SetTexture { Stage stage; uint8_t slot; const Texture* texture; };
struct SetSampler { Stage stage; uint8_t slot; const Sampler* sampler; };
struct SetDepthStencil { CompareFunction compare; bool write; };
struct SetCull { CullMode mode; };
struct SetWinding { Winding winding; };
struct SetDepthBias { float bias, slope, clamp; };
struct SetFill { TriangleFillMode mode; };
struct SetViewport { Viewport viewport; };
struct SetScissor { ScissorRect rect; };
struct SetVisibility { VisibilityResultMode mode; uint32_t offset; };
struct Draw { PrimitiveType type; uint32_t start, count, instances, baseInstance; };
// `indexOffset` is in bytes, so 12 with 16-bit indices starts at index 6.
struct DrawIndexed {
    PrimitiveType type; IndexType indexType; uint32_t count; const Buffer* indices; size_t indexOffset;
    uint32_t instances; int32_t baseVertex; uint32_t baseInstance;
};
struct DrawIndirect { PrimitiveType type; const Buffer* arguments; size_t offset; };
struct DrawIndexedIndirect {
    PrimitiveType type; IndexType indexType; const Buffer* indices; size_t indexOffset; const Buffer* arguments;
    size_t offset;
};
// `groups` is what GL dispatches; `grid` goes to the kernel as a uniform if its layout asks for
// the grid size.
struct Dispatch { uint32_t groups[3]; uint32_t grid[3]; };
struct DispatchIndirect { const Buffer* arguments; size_t offset; };
struct Barrier { uint32_t scope; };
struct CopyBuffer { const Buffer* source; size_t sourceOffset; const Buffer* destination; size_t destinationOffset; size_t size; };
struct CopyTextureToBuffer {
    const Texture* source; uint32_t slice, level; Origin origin; Size size; const Buffer* destination;
    size_t offset, bytesPerRow, bytesPerImage;
};
struct CopyBufferToTexture {
    const Buffer* source; size_t offset, bytesPerRow, bytesPerImage; Size size; const Texture* destination;
    uint32_t slice, level; Origin origin;
};
struct CopyTexture {
    const Texture* source; uint32_t sourceSlice, sourceLevel; Origin sourceOrigin; Size size;
    const Texture* destination; uint32_t destinationSlice, destinationLevel; Origin destinationOrigin;
};
struct CopyBytesToTexture {
    uint32_t at; size_t bytesPerRow, bytesPerImage; Size size; const Texture* destination; uint32_t slice, level;
    Origin origin;
};
struct GenerateMipmaps { const Texture* texture; };
struct FillBuffer { const Buffer* buffer; size_t offset, length; uint8_t value; };
} // namespace cmd

using Command = std::variant<cmd::BeginRender, cmd::EndRender, cmd::BeginCompute, cmd::EndCompute, cmd::BeginBlit,
                             cmd::EndBlit, cmd::PushGroup, cmd::PopGroup, cmd::SetRenderPipeline,
                             cmd::SetComputePipeline, cmd::SetBuffer, cmd::SetBufferOffset, cmd::SetBytes,
                             cmd::SetTexture, cmd::SetSampler, cmd::SetDepthStencil, cmd::SetCull, cmd::SetWinding,
                             cmd::SetDepthBias, cmd::SetFill, cmd::SetViewport, cmd::SetScissor, cmd::SetVisibility,
                             cmd::Draw, cmd::DrawIndexed, cmd::DrawIndirect, cmd::DrawIndexedIndirect, cmd::Dispatch,
                             cmd::DispatchIndirect, cmd::Barrier, cmd::CopyBuffer, cmd::CopyTextureToBuffer,
                             cmd::CopyBufferToTexture, cmd::CopyBytesToTexture, cmd::CopyTexture, cmd::GenerateMipmaps, cmd::FillBuffer>;

struct Recording {
    std::vector<Command> commands;
    std::vector<RenderPassDescriptor> passes;
    std::vector<std::string> texts;
    std::vector<uint8_t> bytes; // inline bytes, each block aligned to 16
    // Type-erased owners: each control block keeps the deleter of the real type, so one list can
    // hold objects of different types.
    std::vector<std::shared_ptr<const void>> retained;

    // A null pointer adds nothing. An object retained twice is listed twice, which costs only
    // another reference.
    template <typename T> void retain(const std::shared_ptr<T>& object) {
        if (object) retained.push_back(std::static_pointer_cast<const void>(object));
    }
    // The index returned stays valid as more texts are added; equal strings get separate entries.
    uint32_t addText(const std::string& text) {
        // A frame names its encoders and the groups of its passes: room for them at once, not in steps.
        if (texts.empty()) texts.reserve(64);
        texts.push_back(text);
        return uint32_t(texts.size() - 1);
    }
    // Copies the data, so the caller may release its memory at once.
    uint32_t addBytes(const void* data, size_t length);
    /// Names the encoder whose begin command is at `begin` (a debug group around its commands).
    void labelEncoder(size_t begin, const std::string& label);
};

struct DeviceCore;

enum class SlotKind : uint8_t { buffer, texture, sampler };

/// Whether `index` is a slot of the binding rule; a slot past it is dropped, told once per device,
/// stage and kind.
bool slotInRange(DeviceCore& core, Stage stage, SlotKind kind, uint32_t index);

} // namespace gpu::detail
