/*
 * Turns the calls of one render pass into commands appended to a shared recording; no GL call is
 * made here. The setters for pipelines, buffers, textures and samplers compare against a
 * per-stage, per-slot cache of what the recording already binds and drop repeats, while
 * fixed-function state is recorded on each call. Commands carry raw pointers, so the objects
 * behind them are passed to the recording's `retain` as well. Encoding finishes with
 * `endEncoding`, called explicitly or by the destructor, and all setters and draws belong before
 * it.
 */
#include "platform/gpu/RenderEncoder.hpp"

#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/gpu/detail/DeviceCore.hpp"
#include "platform/gpu/detail/Recording.hpp"

namespace gpu {

using namespace detail::cmd;
using detail::SlotKind;
using detail::slotInRange;

// The recording must already hold at least one command, the one `begin_` is to point at; with an
// empty list the subtraction would wrap. The recording is kept by reference and has to outlive the
// encoder.
RenderEncoder::RenderEncoder(std::shared_ptr<CommandBuffer> commandBuffer, detail::Recording& recording)
    : commandBuffer_(std::move(commandBuffer)), rec_(recording), begin_(recording.commands.size() - 1) {}

// Closes the pass if the caller did not, so that the recording gets its EndRender and the command
// buffer's `encoding_` flag is cleared.
RenderEncoder::~RenderEncoder() {
    if (!ended_) endEncoding();
}

// Labels the command at `begin_` after the fact. An index is kept because it still names the same
// command as the list grows.
void RenderEncoder::setLabel(const std::string& label) { rec_.labelEncoder(begin_, label); }

// A null pipeline is ignored and leaves the current one in place.
void RenderEncoder::setRenderPipelineState(const std::shared_ptr<RenderPipeline>& pipeline) {
    if (!pipeline || pipeline.get() == pipeline_) return;
    pipeline_ = pipeline.get();
    rec_.retain(pipeline);
    rec_.commands.emplace_back(SetRenderPipeline{pipeline.get()});
}

// Records a binding unless the slot already has this buffer at this offset. A null buffer is
// always recorded, even on a fresh slot whose cache is null too.
void RenderEncoder::setBuffer(Stage stage, const std::shared_ptr<Buffer>& buffer, size_t offset, uint32_t index) {
    const int s = int(stage);
    // Has to come first: the index is used on the cache arrays and narrowed to 8 bits below.
    if (!slotInRange(*commandBuffer_->core_, stage, SlotKind::buffer, index)) return;
    if (buffers_[s][index] == buffer.get() && offsets_[s][index] == offset && buffer) return;
    // Moving the offset within the bound buffer needs no second `retain`.
    if (buffers_[s][index] != buffer.get()) rec_.retain(buffer);
    buffers_[s][index] = buffer.get();
    offsets_[s][index] = offset;
    rec_.commands.emplace_back(SetBuffer{stage, uint8_t(index), buffer.get(), offset});
}

// Moves the offset of a slot without naming the buffer. The cache is updated too, so after binding
// a buffer at 0 and moving it to 256, a `setBuffer` with the same buffer at 256 records nothing.
void RenderEncoder::setBufferOffset(Stage stage, size_t offset, uint32_t index) {
    const int s = int(stage);
    if (!slotInRange(*commandBuffer_->core_, stage, SlotKind::buffer, index) || offsets_[s][index] == offset) return;
    offsets_[s][index] = offset;
    rec_.commands.emplace_back(SetBufferOffset{stage, uint8_t(index), offset});
}

// Contents are not compared with earlier ones, so each call with a valid slot records a command.
// The length is stored in 32 bits.
void RenderEncoder::setBytes(Stage stage, const void* bytes, size_t length, uint32_t index) {
    if (!slotInRange(*commandBuffer_->core_, stage, SlotKind::buffer, index)) return;
    buffers_[int(stage)][index] = &rec_; // no buffer: the next setBuffer records again
    rec_.commands.emplace_back(SetBytes{stage, uint8_t(index), rec_.addBytes(bytes, length), uint32_t(length)});
}

// Unlike `setBuffer`, a null texture on a slot that is already empty is dropped; null after a real
// texture is recorded and clears the cache entry.
void RenderEncoder::setTexture(Stage stage, const std::shared_ptr<Texture>& texture, uint32_t index) {
    const int s = int(stage);
    if (!slotInRange(*commandBuffer_->core_, stage, SlotKind::texture, index) || textures_[s][index] == texture.get())
        return;
    textures_[s][index] = texture.get();
    rec_.retain(texture);
    rec_.commands.emplace_back(SetTexture{stage, uint8_t(index), texture.get()});
}

// Same scheme as `setTexture`, but the cache has 16 sampler slots per stage where textures have
// 32.
void RenderEncoder::setSampler(Stage stage, const std::shared_ptr<Sampler>& sampler, uint32_t index) {
    const int s = int(stage);
    if (!slotInRange(*commandBuffer_->core_, stage, SlotKind::sampler, index) || samplers_[s][index] == sampler.get())
        return;
    samplers_[s][index] = sampler.get();
    rec_.retain(sampler);
    rec_.commands.emplace_back(SetSampler{stage, uint8_t(index), sampler.get()});
}

// The public setters only fix the stage. Each stage has its own cache row, so index 0 of the
// vertex stage and index 0 of the fragment stage never hide each other's changes.
void RenderEncoder::setVertexBuffer(const std::shared_ptr<Buffer>& b, size_t o, uint32_t i) { setBuffer(Stage::vertex, b, o, i); }
void RenderEncoder::setVertexBufferOffset(size_t o, uint32_t i) { setBufferOffset(Stage::vertex, o, i); }
void RenderEncoder::setVertexBytes(const void* b, size_t l, uint32_t i) { setBytes(Stage::vertex, b, l, i); }
void RenderEncoder::setVertexTexture(const std::shared_ptr<Texture>& t, uint32_t i) { setTexture(Stage::vertex, t, i); }
void RenderEncoder::setVertexSamplerState(const std::shared_ptr<Sampler>& s, uint32_t i) { setSampler(Stage::vertex, s, i); }
void RenderEncoder::setFragmentBuffer(const std::shared_ptr<Buffer>& b, size_t o, uint32_t i) { setBuffer(Stage::fragment, b, o, i); }
void RenderEncoder::setFragmentBufferOffset(size_t o, uint32_t i) { setBufferOffset(Stage::fragment, o, i); }
void RenderEncoder::setFragmentBytes(const void* b, size_t l, uint32_t i) { setBytes(Stage::fragment, b, l, i); }
void RenderEncoder::setFragmentTexture(const std::shared_ptr<Texture>& t, uint32_t i) { setTexture(Stage::fragment, t, i); }
void RenderEncoder::setFragmentSamplerState(const std::shared_ptr<Sampler>& s, uint32_t i) { setSampler(Stage::fragment, s, i); }

// Copies the two values out of the state object at record time, so the object need not be
// retained. Null leaves the previous state in force.
void RenderEncoder::setDepthStencilState(const std::shared_ptr<DepthStencilState>& state) {
    if (!state) return;
    rec_.commands.emplace_back(SetDepthStencil{state->depthCompareFunction(), state->depthWriteEnabled()});
}
void RenderEncoder::setCullMode(CullMode mode) { rec_.commands.emplace_back(SetCull{mode}); }
void RenderEncoder::setFrontFacingWinding(Winding winding) { rec_.commands.emplace_back(SetWinding{winding}); }
void RenderEncoder::setDepthBias(float bias, float slope, float clamp) {
    rec_.commands.emplace_back(SetDepthBias{bias, slope, clamp});
}
void RenderEncoder::setTriangleFillMode(TriangleFillMode mode) { rec_.commands.emplace_back(SetFill{mode}); }
void RenderEncoder::setViewport(const Viewport& viewport) { rec_.commands.emplace_back(SetViewport{viewport}); }
void RenderEncoder::setScissorRect(const ScissorRect& rect) { rec_.commands.emplace_back(SetScissor{rect}); }
// The offset is narrowed to 32 bits, so it must lie below 4 GiB.
void RenderEncoder::setVisibilityResultMode(VisibilityResultMode mode, size_t offset) {
    rec_.commands.emplace_back(SetVisibility{mode, uint32_t(offset)});
}

// A draw without vertices or instances is dropped here and costs no command.
void RenderEncoder::drawPrimitives(PrimitiveType type, uint32_t start, uint32_t count, uint32_t instances,
                                   uint32_t baseInstance) {
    if (count == 0 || instances == 0) return;
    rec_.commands.emplace_back(Draw{type, start, count, instances, baseInstance});
}

// The index buffer is not part of the slot cache: each draw names it and retains it again.
void RenderEncoder::drawIndexedPrimitives(PrimitiveType type, uint32_t count, IndexType indexType,
                                          const std::shared_ptr<Buffer>& indices, size_t offset, uint32_t instances,
                                          int32_t baseVertex, uint32_t baseInstance) {
    if (!indices || count == 0 || instances == 0) return;
    rec_.retain(indices);
    rec_.commands.emplace_back(
        DrawIndexed{type, indexType, count, indices.get(), offset, instances, baseVertex, baseInstance});
}

// The counts are in the buffer and unknown while recording, so an indirect draw is recorded even
// if it turns out to be empty.
void RenderEncoder::drawPrimitives(PrimitiveType type, const std::shared_ptr<Buffer>& arguments, size_t offset) {
    if (!arguments) return;
    rec_.retain(arguments);
    rec_.commands.emplace_back(DrawIndirect{type, arguments.get(), offset});
}

// Needs both buffers and retains both, as the command points at each of them.
void RenderEncoder::drawIndexedPrimitives(PrimitiveType type, IndexType indexType,
                                          const std::shared_ptr<Buffer>& indices, size_t indexOffset,
                                          const std::shared_ptr<Buffer>& arguments, size_t offset) {
    if (!indices || !arguments) return;
    rec_.retain(indices);
    rec_.retain(arguments);
    rec_.commands.emplace_back(DrawIndexedIndirect{type, indexType, indices.get(), indexOffset, arguments.get(), offset});
}

void RenderEncoder::pushDebugGroup(const std::string& name) { rec_.commands.emplace_back(PushGroup{rec_.addText(name)}); }
void RenderEncoder::popDebugGroup() { rec_.commands.emplace_back(PopGroup{}); }

// Calling it again does nothing, which lets the destructor follow an explicit call without a
// second EndRender. Clearing `encoding_` tells the command buffer that this encoder is done.
void RenderEncoder::endEncoding() {
    if (ended_) return;
    ended_ = true;
    rec_.commands.emplace_back(EndRender{});
    commandBuffer_->encoding_ = false;
}

} // namespace gpu
