/*
 * Hands out a view at once and leaves its attachment to a later main-queue turn. Until then
 * `updateView` does nothing for a view without a delegate.
 */
#include "tour/DrawingViewBinder.hpp"

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainThread.hpp"

namespace tour {

std::shared_ptr<platform::View> DrawingViewBinder::makeView(std::shared_ptr<platform::View> view) const {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (!view) view = platform::View::makeHeadless({0, 0});
    const std::uint64_t generation = controller->hostGeneration();
    // Weak captures let the controller or view die while this waits. If generation 3 was captured
    // and a teardown made it 4, the attach is skipped.
    platform::DispatchQueue::main().async(
        [weakController = std::weak_ptr<Controller>(controller), weakView = std::weak_ptr<platform::View>(view),
         generation] {
            const auto c = weakController.lock();
            const auto v = weakView.lock();
            if (c && v && c->hostGeneration() == generation) c->attach(v);
        });
    return view;
}

void DrawingViewBinder::updateView(platform::View& view) const {
    if (view.delegate()) controller->applyRenderScale(view);
}

void DrawingViewBinder::dismantleView(platform::View& view) { view.setPaused(true); }

} // namespace tour
