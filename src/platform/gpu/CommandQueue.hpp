#pragma once

#include <memory>
#include <string>

namespace gpu {

namespace detail {
struct DeviceCore;
}

class CommandBuffer;

/// Hands out command buffers. Command buffers run on the GPU in the order they are committed.
class CommandQueue : public std::enable_shared_from_this<CommandQueue> {
public:
    explicit CommandQueue(std::shared_ptr<detail::DeviceCore> core);

    std::shared_ptr<CommandBuffer> makeCommandBuffer();
    const std::string& label() const { return label_; }
    void setLabel(std::string label) { label_ = std::move(label); }

    const std::shared_ptr<detail::DeviceCore>& core() const { return core_; }

private:
    std::shared_ptr<detail::DeviceCore> core_;
    std::string label_;
};

} // namespace gpu
