/*
 * Turns calls on command buffers and encoders into a flat list of commands in a `Recording`,
 * without making any GL call itself. A command buffer has at most one open encoder: making one
 * appends a begin command and sets `encoding_`, the encoder's methods append to the same list, and
 * `endEncoding` appends the end command and frees the buffer for the next encoder. Commands hold
 * raw pointers, so the objects behind them are handed to `retain`, while inline bytes and names
 * are copied into the recording and referred to by number. Arguments that fail a check drop the
 * call, or give a null encoder, instead of throwing.
 */
#include "platform/gpu/Bindings.hpp"
#include "platform/gpu/BlitEncoder.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/gpu/detail/DeviceCore.hpp"
#include "platform/gpu/detail/Misuse.hpp"
#include "platform/gpu/detail/Recording.hpp"

#include "platform/foundation/Log.hpp"

#include <cstring>

namespace gpu {

using namespace detail::cmd;

// Returns an offset into `bytes` rather than a pointer, so it stays valid when a later block makes
// the storage grow and move. With 300 bytes stored, the next block starts at (300 + 255) / 256 *
// 256 = 512.
uint32_t detail::Recording::addBytes(const void* data, size_t length) {
    // Each block starts on 256 bytes, which satisfies every GL buffer offset alignment.
    const size_t at = (bytes.size() + 255) / 256 * 256;
    bytes.resize(at + length);
    // An empty block may come with a null `data`, which memcpy does not accept even for zero
    // bytes. It still gets an aligned offset, which the next block then shares.
    if (length) std::memcpy(bytes.data() + at, data, length);
    return uint32_t(at);
}

// `begin` is the index of the encoder's begin command. An index survives the growth of `commands`,
// where a pointer would not, so a label can be set at any point of the encoding; a later label
// replaces the earlier one.
void detail::Recording::labelEncoder(size_t begin, const std::string& label) {
    const uint32_t text = addText(label);
    // The lambda is compiled for each command type of the variant, so the `requires` test is what
    // lets types without a `label` field build; for those the call changes nothing.
    std::visit(
        [&](auto& c) {
            if constexpr (requires { c.label; }) c.label = text;
        },
        commands[begin]);
}

namespace {

// The values serve as bit positions in `slotLimitLogged` and as indices into the `kinds` names, so
// the order here must match both.
enum class SlotKind : uint8_t { buffer, texture, sampler };

/// Whether `index` is a slot of the binding rule; a slot past it is dropped, told once per device,
/// stage and kind.
bool slotInRange(detail::DeviceCore& core, Stage stage, SlotKind kind, uint32_t index) {
    // Only buffers have a limit that depends on the stage: compute has its own, vertex and
    // fragment share one. Texture and sampler limits are the same for the three stages.
    const uint32_t limit = kind == SlotKind::texture ? bindings::textureSlots
                           : kind == SlotKind::sampler ? bindings::samplerSlots
                           : stage == Stage::compute   ? bindings::computeBufferSlots
                                                       : bindings::renderBufferSlots;
    // Callers index their per-stage arrays and narrow the slot to `uint8_t` only after this test
    // has passed.
    if (index < limit) return true;
    // Three bits per stage, one for each kind: a fragment sampler is bit 1 * 3 + 2 = 5. A fourth
    // kind would need a wider stride, or it would collide with the next stage's buffer bit.
    const uint32_t bit = 1u << (unsigned(stage) * 3 + unsigned(kind));
    // `fetch_or` returns the bits as they were before, so when several threads hit the same case
    // at once, just one of them finds the bit clear and reports it.
    if ((core.slotLimitLogged.fetch_or(bit) & bit) == 0) {
        // Both tables are indexed by enum value and must keep the order of `Stage` and `SlotKind`.
        static constexpr const char* stages[] = {"vertex", "fragment", "kernel"};
        static constexpr const char* kinds[] = {"buffer", "texture", "sampler"};
        detail::reportMisuse(platform::stringf("%s %s slot %u is past the limit of %u; the binding is dropped",
                                               stages[int(stage)], kinds[int(kind)], index, limit));
    }
    return false;
}

} // namespace

// --- CommandQueue ---

CommandQueue::CommandQueue(std::shared_ptr<detail::DeviceCore> core) : core_(std::move(core)) {}

// The buffer has to be owned by a shared pointer, because making an encoder calls
// `shared_from_this`.
std::shared_ptr<CommandBuffer> CommandQueue::makeCommandBuffer() { return std::make_shared<CommandBuffer>(core_); }

// --- CommandBuffer (recording side; commit and replay are in Replay.cpp) ---

CommandBuffer::CommandBuffer(std::shared_ptr<detail::DeviceCore> core)
    : core_(std::move(core)), recording_(std::make_unique<detail::Recording>()) {
    // Spares short recordings the first few reallocations; longer ones grow past 64 as usual.
    recording_->commands.reserve(64);
}

// Defined here, where `Recording` is a complete type, as the `unique_ptr` holding it needs for
// deletion.
CommandBuffer::~CommandBuffer() = default;

// All checks come before the first change to the recording, so a refused pass leaves no trace and
// the caller can try again with another descriptor. Callers must be ready for nullptr.
std::shared_ptr<RenderEncoder> CommandBuffer::makeRenderCommandEncoder(const RenderPassDescriptor& pass) {
    // Encoders append to one shared list, so two open at once would mix their commands; and
    // nothing may be added once the buffer has left the `notEnqueued` state.
    if (encoding_ || status_ != CommandBufferStatus::notEnqueued) return nullptr;
    bool any = pass.depthAttachment.texture != nullptr;
    for (const auto& c : pass.colorAttachments) {
        // Empty colour slots are allowed, so attachments may have gaps, for instance slots 0 and 2
        // without 1.
        if (!c.texture) continue;
        any = true;
        const auto info = formatInfo(c.texture->pixelFormat());
        // A colour target needs a known format that is neither compressed nor depth, and a level
        // that exists: a texture with 5 levels accepts 0 to 4. One bad attachment refuses the
        // whole pass.
        if (!info || info->compressed || info->depth || c.level >= c.texture->mipmapLevelCount()) return nullptr;
    }
    if (pass.depthAttachment.texture) {
        const auto info = formatInfo(pass.depthAttachment.texture->pixelFormat());
        if (!info || !info->depth) return nullptr;
    }
    // A pass needs at least one texture; depth alone is enough.
    if (!any) return nullptr;
    // The descriptor is copied, so the caller may change its own afterwards. The begin command
    // carries only the index of the copy: 0 for the first pass, 1 for the second.
    recording_->passes.push_back(pass);
    recording_->commands.emplace_back(BeginRender{uint32_t(recording_->passes.size() - 1)});
    encoding_ = true;
    // The encoder's constructor takes the last command as its begin command, so `BeginRender` must
    // already be in the list and nothing may be appended in between. The encoder also shares
    // ownership of this command buffer, which it needs until it ends.
    return std::make_shared<RenderEncoder>(shared_from_this(), *recording_);
}

// Follows the order of the render version: test, append the begin command, mark the buffer as
// encoding, then construct the encoder that looks up that command.
std::shared_ptr<ComputeEncoder> CommandBuffer::makeComputeCommandEncoder() {
    if (encoding_ || status_ != CommandBufferStatus::notEnqueued) return nullptr;
    recording_->commands.emplace_back(BeginCompute{});
    encoding_ = true;
    return std::make_shared<ComputeEncoder>(shared_from_this(), *recording_);
}

// Same gate as the other two factories, so a blit encoder cannot be opened while a render or
// compute encoder is still recording.
std::shared_ptr<BlitEncoder> CommandBuffer::makeBlitCommandEncoder() {
    if (encoding_ || status_ != CommandBufferStatus::notEnqueued) return nullptr;
    recording_->commands.emplace_back(BeginBlit{});
    encoding_ = true;
    return std::make_shared<BlitEncoder>(shared_from_this(), *recording_);
}

// Does not look at `encoding_`, so a group opened here can enclose several encoders. The name is
// copied into the recording and the command keeps its number.
void CommandBuffer::pushDebugGroup(const std::string& name) {
    recording_->commands.emplace_back(PushGroup{recording_->addText(name)});
}
void CommandBuffer::popDebugGroup() { recording_->commands.emplace_back(PopGroup{}); }

// The handler list is guarded by the same lock as the status, error and times, so handlers may be
// added from a thread other than the recording one.
void CommandBuffer::addCompletedHandler(Handler handler) {
    std::lock_guard guard(lock_);
    handlers_.push_back(std::move(handler));
}

// The flag, not the number, says whether a time was asked for: the 0 here is a filler, while
// `present(drawable, 0)` with a time of 0 stores true. A null drawable is ignored.
void CommandBuffer::present(std::shared_ptr<Drawable> drawable) {
    if (drawable) presents_.push_back({std::move(drawable), 0, false});
}

void CommandBuffer::present(std::shared_ptr<Drawable> drawable, double atTime) {
    if (drawable) presents_.push_back({std::move(drawable), atTime, true});
}

// A snapshot: the status may have moved on by the time the caller looks at it.
CommandBufferStatus CommandBuffer::status() const {
    std::lock_guard guard(lock_);
    return status_;
}

// Copies the shared pointer under the lock, so the caller keeps its error even if the member is
// replaced later.
std::shared_ptr<platform::Error> CommandBuffer::error() const {
    std::lock_guard guard(lock_);
    return error_;
}

double CommandBuffer::gpuStartTime() const {
    std::lock_guard guard(lock_);
    return gpuStart_;
}

double CommandBuffer::gpuEndTime() const {
    std::lock_guard guard(lock_);
    return gpuEnd_;
}

// Returns a copy, so the caller can walk the times without holding the lock.
std::vector<GroupTime> CommandBuffer::groupTimes() const {
    std::lock_guard guard(lock_);
    return groupTimes_;
}

// --- RenderEncoder ---

RenderEncoder::RenderEncoder(std::shared_ptr<CommandBuffer> commandBuffer, detail::Recording& recording)
    : commandBuffer_(std::move(commandBuffer)), rec_(recording), begin_(recording.commands.size() - 1) {}

// An encoder released without `endEncoding` closes itself here. Otherwise `encoding_` would stay
// set and the command buffer would refuse to make another encoder.
RenderEncoder::~RenderEncoder() {
    if (!ended_) endEncoding();
}

void RenderEncoder::setLabel(const std::string& label) { rec_.labelEncoder(begin_, label); }

// A null pipeline leaves the current one in place, and setting the current one again records
// nothing.
void RenderEncoder::setRenderPipelineState(const std::shared_ptr<RenderPipeline>& pipeline) {
    if (!pipeline || pipeline.get() == pipeline_) return;
    pipeline_ = pipeline.get();
    rec_.retain(pipeline);
    rec_.commands.emplace_back(SetRenderPipeline{pipeline.get()});
}

// `buffers_` and `offsets_` mirror what was last recorded for each stage and slot, to leave out
// repeated bindings. Setting buffer b at offset 0 and then at 256 records two commands but retains
// b once.
void RenderEncoder::setBuffer(Stage stage, const std::shared_ptr<Buffer>& buffer, size_t offset, uint32_t index) {
    const int s = int(stage);
    if (!slotInRange(*commandBuffer_->core_, stage, SlotKind::buffer, index)) return;
    // The final test on `buffer` excludes null from the shortcut, so unbinding is recorded each
    // time, even if the slot already holds null.
    if (buffers_[s][index] == buffer.get() && offsets_[s][index] == offset && buffer) return;
    // A buffer still in the slot was retained when it was put there; only a change of buffer needs
    // another `retain`.
    if (buffers_[s][index] != buffer.get()) rec_.retain(buffer);
    buffers_[s][index] = buffer.get();
    offsets_[s][index] = offset;
    rec_.commands.emplace_back(SetBuffer{stage, uint8_t(index), buffer.get(), offset});
}

// The range test has to stay first in the condition, since `offsets_` is indexed right after it.
// Updating the mirror also lets a later `setBuffer` with the same buffer and this offset be
// skipped.
void RenderEncoder::setBufferOffset(Stage stage, size_t offset, uint32_t index) {
    const int s = int(stage);
    if (!slotInRange(*commandBuffer_->core_, stage, SlotKind::buffer, index) || offsets_[s][index] == offset) return;
    offsets_[s][index] = offset;
    rec_.commands.emplace_back(SetBufferOffset{stage, uint8_t(index), offset});
}

// The bytes are copied during the call, so the caller may reuse its memory at once. Contents are
// not compared with earlier ones: each call in range adds a block and a command.
void RenderEncoder::setBytes(Stage stage, const void* bytes, size_t length, uint32_t index) {
    if (!slotInRange(*commandBuffer_->core_, stage, SlotKind::buffer, index)) return;
    // The recording's own address serves as a marker that cannot equal a buffer's. It is there to
    // be compared, not to be used as a buffer.
    buffers_[int(stage)][index] = &rec_; // no buffer: the next setBuffer records again
    rec_.commands.emplace_back(SetBytes{stage, uint8_t(index), rec_.addBytes(bytes, length), uint32_t(length)});
}

// Unlike `setBuffer`, null gets no special treatment: clearing a slot whose mirror is already null
// records nothing. The range test again protects the array access beside it.
void RenderEncoder::setTexture(Stage stage, const std::shared_ptr<Texture>& texture, uint32_t index) {
    const int s = int(stage);
    if (!slotInRange(*commandBuffer_->core_, stage, SlotKind::texture, index) || textures_[s][index] == texture.get())
        return;
    textures_[s][index] = texture.get();
    rec_.retain(texture);
    rec_.commands.emplace_back(SetTexture{stage, uint8_t(index), texture.get()});
}

// Samplers have a mirror of their own, so texture 0 and sampler 0 of a stage are tracked
// separately.
void RenderEncoder::setSampler(Stage stage, const std::shared_ptr<Sampler>& sampler, uint32_t index) {
    const int s = int(stage);
    if (!slotInRange(*commandBuffer_->core_, stage, SlotKind::sampler, index) || samplers_[s][index] == sampler.get())
        return;
    samplers_[s][index] = sampler.get();
    rec_.retain(sampler);
    rec_.commands.emplace_back(SetSampler{stage, uint8_t(index), sampler.get()});
}

// The vertex and fragment forms share the helpers above but have separate rows in the mirrors, so
// one buffer bound for both stages is recorded once for each.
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

// The command takes the two values out of the state object instead of pointing to it, so nothing
// has to be retained and the caller may release the state right away.
void RenderEncoder::setDepthStencilState(const std::shared_ptr<DepthStencilState>& state) {
    if (!state) return;
    rec_.commands.emplace_back(SetDepthStencil{state->depthCompareFunction(), state->depthWriteEnabled()});
}
// From here to `setVisibilityResultMode` no value is mirrored: each call adds a command, even when
// it repeats the current setting.
void RenderEncoder::setCullMode(CullMode mode) { rec_.commands.emplace_back(SetCull{mode}); }
void RenderEncoder::setFrontFacingWinding(Winding winding) { rec_.commands.emplace_back(SetWinding{winding}); }
void RenderEncoder::setDepthBias(float bias, float slope, float clamp) {
    rec_.commands.emplace_back(SetDepthBias{bias, slope, clamp});
}
void RenderEncoder::setTriangleFillMode(TriangleFillMode mode) { rec_.commands.emplace_back(SetFill{mode}); }
void RenderEncoder::setViewport(const Viewport& viewport) { rec_.commands.emplace_back(SetViewport{viewport}); }
void RenderEncoder::setScissorRect(const ScissorRect& rect) { rec_.commands.emplace_back(SetScissor{rect}); }
// The command stores the offset in 32 bits, so it must fit in them.
void RenderEncoder::setVisibilityResultMode(VisibilityResultMode mode, size_t offset) {
    rec_.commands.emplace_back(SetVisibility{mode, uint32_t(offset)});
}

// A draw without vertices or instances is dropped here, so no empty direct draw enters the list.
void RenderEncoder::drawPrimitives(PrimitiveType type, uint32_t start, uint32_t count, uint32_t instances,
                                   uint32_t baseInstance) {
    if (count == 0 || instances == 0) return;
    rec_.commands.emplace_back(Draw{type, start, count, instances, baseInstance});
}

// The index buffer is an argument of the draw and not a slot, so it is retained with each draw.
// `baseVertex` is signed and may be negative.
void RenderEncoder::drawIndexedPrimitives(PrimitiveType type, uint32_t count, IndexType indexType,
                                          const std::shared_ptr<Buffer>& indices, size_t offset, uint32_t instances,
                                          int32_t baseVertex, uint32_t baseInstance) {
    if (!indices || count == 0 || instances == 0) return;
    rec_.retain(indices);
    rec_.commands.emplace_back(
        DrawIndexed{type, indexType, count, indices.get(), offset, instances, baseVertex, baseInstance});
}

// The counts are in the arguments buffer, so unlike the direct form an empty draw cannot be
// filtered out while recording.
void RenderEncoder::drawPrimitives(PrimitiveType type, const std::shared_ptr<Buffer>& arguments, size_t offset) {
    if (!arguments) return;
    rec_.retain(arguments);
    rec_.commands.emplace_back(DrawIndirect{type, arguments.get(), offset});
}

// Indices and arguments are separate objects that may have different owners, so both are retained;
// if either is missing, the draw is dropped.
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

// May be called more than once: `ended_` makes later calls, including the destructor's, do
// nothing. Without it a second end command would be recorded, and `encoding_` might be cleared
// under an encoder opened since.
void RenderEncoder::endEncoding() {
    if (ended_) return;
    ended_ = true;
    rec_.commands.emplace_back(EndRender{});
    commandBuffer_->encoding_ = false;
}

// --- ComputeEncoder ---

ComputeEncoder::ComputeEncoder(std::shared_ptr<CommandBuffer> commandBuffer, detail::Recording& recording)
    : commandBuffer_(std::move(commandBuffer)), rec_(recording), begin_(recording.commands.size() - 1) {}

// Closes the pass if the caller did not, for the same reason as in `RenderEncoder`.
ComputeEncoder::~ComputeEncoder() {
    if (!ended_) endEncoding();
}

void ComputeEncoder::setLabel(const std::string& label) { rec_.labelEncoder(begin_, label); }

// Must come before any dispatch: the dispatch methods read the declared threadgroup size from
// `pipeline_` and drop the call while it is null.
void ComputeEncoder::setComputePipelineState(const std::shared_ptr<ComputePipeline>& pipeline) {
    if (!pipeline || pipeline.get() == pipeline_) return;
    pipeline_ = pipeline.get();
    rec_.retain(pipeline);
    rec_.commands.emplace_back(SetComputePipeline{pipeline.get()});
}

// The compute encoder keeps no mirror of its slots, so each binding in range is retained and
// recorded, repeated or not.
void ComputeEncoder::setBuffer(const std::shared_ptr<Buffer>& buffer, size_t offset, uint32_t index) {
    if (!slotInRange(*commandBuffer_->core_, Stage::compute, SlotKind::buffer, index)) return;
    rec_.retain(buffer);
    rec_.commands.emplace_back(SetBuffer{Stage::compute, uint8_t(index), buffer.get(), offset});
}

void ComputeEncoder::setBufferOffset(size_t offset, uint32_t index) {
    if (!slotInRange(*commandBuffer_->core_, Stage::compute, SlotKind::buffer, index)) return;
    rec_.commands.emplace_back(SetBufferOffset{Stage::compute, uint8_t(index), offset});
}

// Copies the data at once, as the render version does, but has no slot mirror to invalidate.
void ComputeEncoder::setBytes(const void* bytes, size_t length, uint32_t index) {
    if (!slotInRange(*commandBuffer_->core_, Stage::compute, SlotKind::buffer, index)) return;
    rec_.commands.emplace_back(SetBytes{Stage::compute, uint8_t(index), rec_.addBytes(bytes, length), uint32_t(length)});
}

void ComputeEncoder::setTexture(const std::shared_ptr<Texture>& texture, uint32_t index) {
    if (!slotInRange(*commandBuffer_->core_, Stage::compute, SlotKind::texture, index)) return;
    rec_.retain(texture);
    rec_.commands.emplace_back(SetTexture{Stage::compute, uint8_t(index), texture.get()});
}

void ComputeEncoder::setSamplerState(const std::shared_ptr<Sampler>& sampler, uint32_t index) {
    if (!slotInRange(*commandBuffer_->core_, Stage::compute, SlotKind::sampler, index)) return;
    rec_.retain(sampler);
    rec_.commands.emplace_back(SetSampler{Stage::compute, uint8_t(index), sampler.get()});
}

// Records directly when the asked group size is the declared one; otherwise converts the request
// to a thread count and lets `dispatchThreads` regroup it.
void ComputeEncoder::dispatchThreadgroups(Size groups, Size threadsPerThreadgroup) {
    if (!pipeline_ || groups.width == 0 || groups.height == 0 || groups.depth == 0) return;
    const Size local = pipeline_->threadgroupSize();
    const Size& asked = threadsPerThreadgroup;
    if (asked.width == local.width && asked.height == local.height && asked.depth == local.depth) {
        // The command holds both the groups and the total threads: 4x4x1 groups of 8x8x1 give
        // 32x32x1 threads.
        rec_.commands.emplace_back(Dispatch{{groups.width, groups.height, groups.depth},
                                            {groups.width * local.width, groups.height * local.height,
                                             groups.depth * local.depth}});
        return;
    }
    // GL runs only the group size the kernel declares: the same threads run in groups of that size, and
    // a kernel that relies on its group layout is told once.
    if (pipeline_->firstGroupSizeMismatch())
        detail::reportMisuse(platform::stringf(
            "kernel %s declares threadgroups of %ux%ux%u; dispatched with %ux%ux%u, ran with the declared size",
            pipeline_->label().c_str(), local.width, local.height, local.depth, asked.width, asked.height,
            asked.depth));
    // With a declared size of 8x8x1, 10x10x1 groups of 16x16x1 become 160x160x1 threads and then
    // 20x20x1 groups. A zero in the asked size gives zero threads, which `dispatchThreads` drops.
    dispatchThreads({groups.width * asked.width, groups.height * asked.height, groups.depth * asked.depth}, asked);
}

// The second argument is left unnamed because it has no effect: the group size comes from the
// pipeline.
void ComputeEncoder::dispatchThreads(Size threads, Size) {
    if (!pipeline_ || threads.width == 0 || threads.height == 0 || threads.depth == 0) return;
    const Size local = pipeline_->threadgroupSize();
    // Rounds up so that the last, partly filled group still runs: 100 threads in groups of 8 give
    // (100 + 7) / 8 = 13 groups, room for 104. `g` must not be zero.
    auto groups = [](uint32_t n, uint32_t g) { return (n + g - 1) / g; };
    // The exact thread counts travel beside the rounded group counts, since 100 could not be
    // recovered from 13 groups of 8.
    rec_.commands.emplace_back(Dispatch{{groups(threads.width, local.width), groups(threads.height, local.height),
                                         groups(threads.depth, local.depth)},
                                        {threads.width, threads.height, threads.depth}});
}

void ComputeEncoder::dispatchThreadgroups(const std::shared_ptr<Buffer>& indirectBuffer, size_t offset,
                                          Size threadsPerThreadgroup) {
    // The arguments are three 32-bit group counts, 12 bytes on a 4-byte boundary, which must lie
    // wholly inside the buffer: with 64 bytes the last valid offset is 52.
    if (!pipeline_ || !indirectBuffer || offset % 4 != 0 || offset + 12 > indirectBuffer->length()) return;
    const Size local = pipeline_->threadgroupSize();
    const Size& asked = threadsPerThreadgroup;
    // The group counts are in the buffer and unknown while recording, so they are not converted as
    // in the direct form; a difference in size is only reported. The sizes are compared first, so
    // that a matching dispatch does not ask for the kernel's single report, which both forms
    // share.
    if ((asked.width != local.width || asked.height != local.height || asked.depth != local.depth) &&
        pipeline_->firstGroupSizeMismatch())
        detail::reportMisuse(platform::stringf(
            "kernel %s declares threadgroups of %ux%ux%u; dispatched indirectly with %ux%ux%u, ran with the declared "
            "size",
            pipeline_->label().c_str(), local.width, local.height, local.depth, asked.width, asked.height,
            asked.depth));
    rec_.retain(indirectBuffer);
    rec_.commands.emplace_back(DispatchIndirect{indirectBuffer.get(), offset});
}

// `scope` goes into the command unchanged, and the barrier takes its place in the list between the
// dispatches recorded before and after it.
void ComputeEncoder::memoryBarrier(uint32_t scope) { rec_.commands.emplace_back(Barrier{scope}); }

void ComputeEncoder::pushDebugGroup(const std::string& name) { rec_.commands.emplace_back(PushGroup{rec_.addText(name)}); }
void ComputeEncoder::popDebugGroup() { rec_.commands.emplace_back(PopGroup{}); }

// Safe to repeat, like the render version; clearing `encoding_` is what lets the command buffer
// open its next encoder.
void ComputeEncoder::endEncoding() {
    if (ended_) return;
    ended_ = true;
    rec_.commands.emplace_back(EndCompute{});
    commandBuffer_->encoding_ = false;
}

// --- BlitEncoder ---

BlitEncoder::BlitEncoder(std::shared_ptr<CommandBuffer> commandBuffer, detail::Recording& recording)
    : commandBuffer_(std::move(commandBuffer)), rec_(recording), begin_(recording.commands.size() - 1) {}

// Ends the encoding when the caller has not, so that an abandoned blit encoder does not block the
// command buffer.
BlitEncoder::~BlitEncoder() {
    if (!ended_) endEncoding();
}

void BlitEncoder::setLabel(const std::string& label) { rec_.labelEncoder(begin_, label); }

// A copy must fit both buffers completely; it is dropped, not shortened. 50 bytes from offset 60
// of a 100-byte source would end at 110, so nothing is recorded.
void BlitEncoder::copyFromBuffer(const std::shared_ptr<Buffer>& source, size_t sourceOffset,
                                 const std::shared_ptr<Buffer>& destination, size_t destinationOffset, size_t size) {
    if (!source || !destination || size == 0 || sourceOffset + size > source->length() ||
        destinationOffset + size > destination->length())
        return;
    rec_.retain(source);
    rec_.retain(destination);
    rec_.commands.emplace_back(CopyBuffer{source.get(), sourceOffset, destination.get(), destinationOffset, size});
}

// Only a missing object drops the copy here; the region and strides are recorded as given. The
// bytes are not in `destination` when this returns, since the copy is merely recorded.
void BlitEncoder::copyFromTexture(const std::shared_ptr<Texture>& source, uint32_t slice, uint32_t level, Origin origin,
                                  Size size, const std::shared_ptr<Buffer>& destination, size_t offset,
                                  size_t bytesPerRow, size_t bytesPerImage) {
    if (!source || !destination) return;
    rec_.retain(source);
    rec_.retain(destination);
    rec_.commands.emplace_back(
        CopyTextureToBuffer{source.get(), slice, level, origin, size, destination.get(), offset, bytesPerRow, bytesPerImage});
}

// The buffer is retained, not copied, so changing its contents before the copy runs can change
// what reaches the texture. `copyFromBytes` takes a copy instead.
void BlitEncoder::copyFromBuffer(const std::shared_ptr<Buffer>& source, size_t offset, size_t bytesPerRow,
                                 size_t bytesPerImage, Size size, const std::shared_ptr<Texture>& destination,
                                 uint32_t slice, uint32_t level, Origin origin) {
    if (!source || !destination) return;
    rec_.retain(source);
    rec_.retain(destination);
    rec_.commands.emplace_back(
        CopyBufferToTexture{source.get(), offset, bytesPerRow, bytesPerImage, size, destination.get(), slice, level, origin});
}

// One `size` serves both sides, while slice, level and origin are given separately for each.
void BlitEncoder::copyFromTexture(const std::shared_ptr<Texture>& source, uint32_t sourceSlice, uint32_t sourceLevel,
                                  Origin sourceOrigin, Size size, const std::shared_ptr<Texture>& destination,
                                  uint32_t destinationSlice, uint32_t destinationLevel, Origin destinationOrigin) {
    if (!source || !destination) return;
    rec_.retain(source);
    rec_.retain(destination);
    rec_.commands.emplace_back(CopyTexture{source.get(), sourceSlice, sourceLevel, sourceOrigin, size, destination.get(),
                                           destinationSlice, destinationLevel, destinationOrigin});
}

// Takes its copy of the caller's pixels during the call, so the memory at `bytes` need only stay
// valid until it returns.
void BlitEncoder::copyFromBytes(const void* bytes, size_t bytesPerRow, size_t bytesPerImage, Size size,
                                const std::shared_ptr<Texture>& destination, uint32_t slice, uint32_t level,
                                Origin origin) {
    if (!bytes || !destination || size.width == 0 || size.height == 0 || size.depth == 0) return;
    const auto info = formatInfo(destination->pixelFormat());
    // The `gpu::` prefix is needed because the parameter `bytesPerRow` hides the function of that
    // name.
    const size_t tightRow = gpu::bytesPerRow(destination->pixelFormat(), size.width);
    // Rows may be padded but not shorter than their pixels: 10 pixels of 4 bytes need a
    // `bytesPerRow` of at least 40.
    if (!info || info->compressed || bytesPerRow < tightRow || level >= destination->mipmapLevelCount()) return;
    // A `bytesPerImage` of 0 means that the images follow each other without a gap.
    const size_t image = bytesPerImage ? bytesPerImage : bytesPerRow * size.height;
    // Counts the last row without its padding, so nothing is read past the final pixel. For 10x4x2
    // pixels of 4 bytes with rows of 64, an image is 256 bytes and the length 256 * 1 + 64 * 3 +
    // 40 = 488, not 512.
    const size_t length = image * (size.depth - 1) + bytesPerRow * (size.height - 1) + tightRow;
    rec_.retain(destination);
    // The command carries `bytesPerImage` as it was passed, 0 included, and not the computed
    // `image`.
    rec_.commands.emplace_back(CopyBytesToTexture{rec_.addBytes(bytes, length), bytesPerRow, bytesPerImage, size,
                                                  destination.get(), slice, level, origin});
}

void BlitEncoder::generateMipmaps(const std::shared_ptr<Texture>& texture) {
    if (!texture) return;
    rec_.retain(texture);
    rec_.commands.emplace_back(GenerateMipmaps{texture.get()});
}

// As with buffer copies, a range that does not fit is dropped whole: in a 64-byte buffer, 16 bytes
// at offset 48 are recorded and 17 are not.
void BlitEncoder::fillBuffer(const std::shared_ptr<Buffer>& buffer, size_t offset, size_t length, uint8_t value) {
    if (!buffer || length == 0 || offset + length > buffer->length()) return;
    rec_.retain(buffer);
    rec_.commands.emplace_back(FillBuffer{buffer.get(), offset, length, value});
}

void BlitEncoder::pushDebugGroup(const std::string& name) { rec_.commands.emplace_back(PushGroup{rec_.addText(name)}); }
void BlitEncoder::popDebugGroup() { rec_.commands.emplace_back(PopGroup{}); }

// Repeated calls are harmless because `ended_` is tested first; the end command is appended before
// the command buffer is released for another encoder.
void BlitEncoder::endEncoding() {
    if (ended_) return;
    ended_ = true;
    rec_.commands.emplace_back(EndBlit{});
    commandBuffer_->encoding_ = false;
}

} // namespace gpu
