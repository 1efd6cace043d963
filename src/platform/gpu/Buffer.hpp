#pragma once

#include "platform/gpu/Types.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace gpu {

namespace detail {
struct DeviceCore;
struct ReadyFence;
} // namespace detail

/// A GPU buffer. Shared buffers are mapped persistently and coherently: `contents()` stays valid for
/// the buffer's life and CPU writes are seen by commands committed afterwards. Private buffers have
/// no contents (nullptr). Any offset can be bound (the layer handles GL's offset alignment).
class Buffer {
public:
    Buffer(std::shared_ptr<detail::DeviceCore> core, uint32_t name, size_t length, StorageMode mode, void* mapped);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    void* contents() const { return mapped_; }
    size_t length() const { return length_; }
    StorageMode storageMode() const { return mode_; }
    const std::string& label() const { return label_; }
    void setLabel(const std::string& label);

    /// Layer-internal.
    uint32_t glName() const { return name_; }
    detail::ReadyFence& readyFence() const { return *fence_; }

private:
    std::shared_ptr<detail::DeviceCore> core_;
    uint32_t name_;
    size_t length_;
    StorageMode mode_;
    void* mapped_;
    std::string label_;
    std::unique_ptr<detail::ReadyFence> fence_;
};

} // namespace gpu
