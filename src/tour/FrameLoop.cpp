#include "tour/FrameLoop.hpp"

#include "platform/view/DisplayLink.hpp"

namespace tour {

FrameLoop::~FrameLoop() = default;

void FrameLoop::start(std::shared_ptr<platform::DisplayLink> link) {
    if (link_ && link_ != link) link_->invalidate();
    link_ = std::move(link);
    started_ = false;
}

void FrameLoop::stop() {
    if (link_) link_->invalidate();
    link_.reset();
    started_ = false;
}

std::optional<bool> FrameLoop::hold(bool held) {
    if (!link_) return std::nullopt;
    if (link_->isPaused() == held && started_) return std::nullopt;
    started_ = true;
    link_->setPaused(held);
    return held;
}

bool FrameLoop::releaseMusic() {
    const bool was = musicHeld_;
    musicHeld_ = false;
    return was;
}

} // namespace tour
