/*
 * Hands a slot's texture, or a screen image kept in the same slot, to the view for showing, at
 * most once per drawable. Both forms of `present` set one flag before anything else, so the first
 * call decides and later ones return. The view is held weakly: once it is gone, presenting shows
 * nothing.
 */
#include "platform/view/ViewDrawable.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/view/DrawableSlot.hpp"
#include "platform/view/View.hpp"

namespace platform {

ViewDrawable::ViewDrawable(std::weak_ptr<View> view, std::shared_ptr<detail::DrawableSlot> slot)
    : view_(std::move(view)), slot_(std::move(slot)) {}

const std::shared_ptr<gpu::Texture>& ViewDrawable::texture() const { return slot_->texture; }

const std::shared_ptr<gpu::Texture>& ViewDrawable::screenTexture(Size size) {
    NIMBREL_ASSERT_MAIN_THREAD();
    auto& screen = slot_->screen;
    const bool fits = screen && screen->pixelFormat() == slot_->texture->pixelFormat() &&
                      double(screen->width()) == size.width && double(screen->height()) == size.height;
    if (!fits) {
        const auto view = view_.lock();
        // The slot's old image is dropped even when no new one can be made; the null result then
        // makes `shownTexture` fall back to the slot's own texture.
        screen = view ? view->makeScreenTexture(*slot_->texture, size) : nullptr;
    }
    showsScreen_ = screen != nullptr;
    return screen;
}

const std::shared_ptr<gpu::Texture>& ViewDrawable::shownTexture() const {
    return showsScreen_ ? slot_->screen : slot_->texture;
}

void ViewDrawable::present() {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (presentRequested_) return;
    presentRequested_ = true;
    if (auto view = view_.lock()) view->show(*this);
}

void ViewDrawable::present(double atTime) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (presentRequested_) return;
    presentRequested_ = true;
    auto view = view_.lock();
    if (!view) return;
    // With `atTime` 10.000 and a lead of 0.004 the timer is set for 9.996; at media time 9.997 the
    // drawable is shown at once.
    const double start = atTime - view->presentLead();
    if (start <= mediaTime()) {
        view->show(*this);
        return;
    }
    // The timer holds the drawable, which keeps its texture from being handed out again until shown.
    RunLoop::main().addTimer(start, 0, [self = shared_from_this()](double) {
        if (auto v = self->view_.lock()) v->show(*self);
    });
}

} // namespace platform
