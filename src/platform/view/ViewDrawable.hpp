#pragma once

#include "platform/gpu/Drawable.hpp"
#include "platform/gpu/Forward.hpp"
#include "platform/view/Geometry.hpp"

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
    /// An image of `size` pixels in the drawable's format, for a frame drawn at fewer pixels than the
    /// screen shows: what is laid over the frame is drawn into it at the screen's own pixels. From the
    /// first call on it is what presenting shows instead of `texture`. Kept with the drawable's slot
    /// while the size holds, so frames in flight keep theirs; nullptr when it cannot be made.
    const std::shared_ptr<gpu::Texture>& screenTexture(Size size);
    /// What presenting shows: the screen image once asked for, else the texture.
    const std::shared_ptr<gpu::Texture>& shownTexture() const;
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
    bool showsScreen_ = false;
    bool presentRequested_ = false;
    double presentedTime_ = 0;
};

} // namespace platform
