/*
 * Makes command buffers that share the queue's device core; the queue keeps no list of them.
 */
#include "platform/gpu/CommandQueue.hpp"

#include "platform/gpu/CommandBuffer.hpp"

namespace gpu {

CommandQueue::CommandQueue(std::shared_ptr<detail::DeviceCore> core) : core_(std::move(core)) {}

std::shared_ptr<CommandBuffer> CommandQueue::makeCommandBuffer() { return std::make_shared<CommandBuffer>(core_); }

} // namespace gpu
