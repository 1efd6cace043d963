/*
 * Turns compute calls into records appended to the command buffer's recording; no GL call is made
 * here. Binding calls check the slot index first, hand the resource to the recording's `retain`
 * and store a bare pointer to it. Dispatches need a pipeline set before them, because its declared
 * group size decides the group counts of a direct dispatch. Ending appends the closing record and
 * clears the command buffer's encoding flag.
 */
#include "platform/gpu/ComputeEncoder.hpp"

#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/gpu/detail/DeviceCore.hpp"
#include "platform/gpu/detail/Misuse.hpp"
#include "platform/gpu/detail/Recording.hpp"

#include "platform/foundation/Log.hpp"

namespace gpu {

using namespace detail::cmd;
using detail::SlotKind;
using detail::slotInRange;

// The command that opens this encoder must already be the last one in the recording: with 5
// commands, `begin_` is 4, and a label set later goes to that command.
ComputeEncoder::ComputeEncoder(std::shared_ptr<CommandBuffer> commandBuffer, detail::Recording& recording)
    : commandBuffer_(std::move(commandBuffer)), rec_(recording), begin_(recording.commands.size() - 1) {}

ComputeEncoder::~ComputeEncoder() {
    // An encoder dropped without an explicit end is still closed, so the recording gets its
    // EndCompute.
    if (!ended_) endEncoding();
}

void ComputeEncoder::setLabel(const std::string& label) { rec_.labelEncoder(begin_, label); }

void ComputeEncoder::setComputePipelineState(const std::shared_ptr<ComputePipeline>& pipeline) {
    // Null leaves the earlier pipeline in place, and setting the current one again adds no record.
    if (!pipeline || pipeline.get() == pipeline_) return;
    pipeline_ = pipeline.get();
    rec_.retain(pipeline);
    rec_.commands.emplace_back(SetComputePipeline{pipeline.get()});
}

void ComputeEncoder::setBuffer(const std::shared_ptr<Buffer>& buffer, size_t offset, uint32_t index) {
    // The check comes before the narrowing to uint8_t; without it, index 256 would be recorded as
    // slot 0.
    if (!slotInRange(*commandBuffer_->core_, Stage::compute, SlotKind::buffer, index)) return;
    rec_.retain(buffer);
    rec_.commands.emplace_back(SetBuffer{Stage::compute, uint8_t(index), buffer.get(), offset});
}

void ComputeEncoder::setBufferOffset(size_t offset, uint32_t index) {
    if (!slotInRange(*commandBuffer_->core_, Stage::compute, SlotKind::buffer, index)) return;
    // No resource is named, so there is nothing to retain: the record carries just the slot and
    // the new offset.
    rec_.commands.emplace_back(SetBufferOffset{Stage::compute, uint8_t(index), offset});
}

void ComputeEncoder::setBytes(const void* bytes, size_t length, uint32_t index) {
    if (!slotInRange(*commandBuffer_->core_, Stage::compute, SlotKind::buffer, index)) return;
    // The record stores what `addBytes` returns in place of the caller's pointer, with the length
    // narrowed to 32 bits.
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

void ComputeEncoder::dispatchThreadgroups(Size groups, Size threadsPerThreadgroup) {
    // Without a pipeline there is no group size to work with, and a zero on one axis means no
    // threads, so nothing is recorded.
    if (!pipeline_ || groups.width == 0 || groups.height == 0 || groups.depth == 0) return;
    const Size local = pipeline_->threadgroupSize();
    const Size& asked = threadsPerThreadgroup;
    if (asked.width == local.width && asked.height == local.height && asked.depth == local.depth) {
        // The first triple is the group count, the second the grid in threads: 4x4x1 groups of
        // 8x8x1 record a grid of 32x32x1.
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
    // Example: 3x1x1 groups of 16x1x1 are 48x1x1 threads; a kernel that declares 8x8x1 runs them
    // as 6x1x1 groups.
    dispatchThreads({groups.width * asked.width, groups.height * asked.height, groups.depth * asked.depth}, asked);
}

// The requested group size is left unnamed because it has no effect; the declared size decides.
void ComputeEncoder::dispatchThreads(Size threads, Size) {
    if (!pipeline_ || threads.width == 0 || threads.height == 0 || threads.depth == 0) return;
    const Size local = pipeline_->threadgroupSize();
    // Rounds up so that a partly filled group still runs: 100 threads in groups of 8 give (100 +
    // 7) / 8 = 13 groups, which start 104 threads, while the recorded grid stays 100.
    auto groups = [](uint32_t n, uint32_t g) { return (n + g - 1) / g; };
    rec_.commands.emplace_back(Dispatch{{groups(threads.width, local.width), groups(threads.height, local.height),
                                         groups(threads.depth, local.depth)},
                                        {threads.width, threads.height, threads.depth}});
}

void ComputeEncoder::dispatchThreadgroups(const std::shared_ptr<Buffer>& indirectBuffer, size_t offset,
                                          Size threadsPerThreadgroup) {
    // The three counts take 12 bytes, so in a buffer of 64 bytes the last accepted offset is 52.
    if (!pipeline_ || !indirectBuffer || offset % 4 != 0 || offset + 12 > indirectBuffer->length()) return;
    const Size local = pipeline_->threadgroupSize();
    const Size& asked = threadsPerThreadgroup;
    // The counts sit in the buffer and may not be written yet, so they cannot be rescaled as in
    // the direct dispatch; a mismatch affects just the log. The pipeline is asked last, so a
    // matching dispatch does not use up its one report.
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

void ComputeEncoder::memoryBarrier(uint32_t scope) { rec_.commands.emplace_back(Barrier{scope}); }

void ComputeEncoder::pushDebugGroup(const std::string& name) { rec_.commands.emplace_back(PushGroup{rec_.addText(name)}); }
void ComputeEncoder::popDebugGroup() { rec_.commands.emplace_back(PopGroup{}); }

void ComputeEncoder::endEncoding() {
    // An explicit end followed by the destructor records a single EndCompute.
    if (ended_) return;
    ended_ = true;
    rec_.commands.emplace_back(EndCompute{});
    commandBuffer_->encoding_ = false;
}

} // namespace gpu
