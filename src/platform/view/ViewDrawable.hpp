#pragma once

#include "platform/gpu/Drawable.hpp"
#include "platform/gpu/Forward.hpp"

#include <memory>

namespace platform {

class View;

namespace detail {
struct DrawableSlot;
}

/// One frame's image of a view: a colour texture of the view's drawable size and colour format that
/// the frame draws into, presented once, through a command buffer or directly. Headless, presenting
/// makes it the frame the screen would show (`View::presentedTexture`); on a window it is copied onto
/// the window. Its texture can be read back (copied into a buffer, `getBytes`) like any other.
///
/// Main thread only, except `texture`.
class ViewDrawable final : public gpu::Drawable, public std::enable_shared_from_this<ViewDrawable> {
public:
    ViewDrawable(std::weak_ptr<View> view, std::shared_ptr<detail::DrawableSlot> slot);

    const std::shared_ptr<gpu::Texture>& texture() const override;
    void present() override;
    /// A time that has passed presents at once. Until then the drawable stays in use (the view hands
    /// out its other drawables meanwhile).
    void present(double atTime) override;

    /// Media time at which it was shown; 0 until then.
    double presentedTime() const { return presentedTime_; }

    /// View-internal.
    const std::shared_ptr<detail::DrawableSlot>& slot() const { return slot_; }
    void markPresented(double time) { presentedTime_ = time; }

private:
    std::weak_ptr<View> view_;
    std::shared_ptr<detail::DrawableSlot> slot_;
    bool presentRequested_ = false;
    double presentedTime_ = 0;
};

} // namespace platform
