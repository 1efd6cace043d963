/*
 * Owns a GL buffer name from construction to destruction, keeping the memory count in step with
 * its length.
 */
#include "platform/gpu/Buffer.hpp"

#include "platform/gpu/ObjectMemory.hpp"
#include "platform/gpu/detail/DeviceCore.hpp"
#include "platform/gpu/detail/Gl.hpp"
#include "platform/gpu/detail/ReadyFence.hpp"

namespace gpu {

using detail::ObjectKind;

Buffer::Buffer(std::shared_ptr<detail::DeviceCore> core, uint32_t name, size_t length, StorageMode mode, void* mapped)
    : core_(std::move(core)), name_(name), length_(length), mode_(mode), mapped_(mapped),
      fence_(std::make_unique<detail::ReadyFence>()) {
    detail::countBuffer(this, length_, true);
}

Buffer::~Buffer() {
    detail::countBuffer(this, length_, false);
    // The exchange takes the fence out so that it is deleted once; deleting it needs a current
    // context.
    if (void* sync = fence_->sync.exchange(nullptr)) {
        core_->makeCurrent();
        glDeleteSync(static_cast<GLsync>(sync));
    }
    // The name is handed to the core for retirement, not deleted here.
    core_->retire(ObjectKind::buffer, name_);
}

void Buffer::setLabel(const std::string& label) {
    label_ = label;
    core_->makeCurrent();
    glObjectLabel(GL_BUFFER, name_, GLsizei(label.size()), label.data());
}

} // namespace gpu
