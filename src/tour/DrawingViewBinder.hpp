#pragma once

#include "platform/view/View.hpp"

#include <cstdint>
#include <memory>

namespace tour {

/// Binds the view the tour is drawn in to its controller: puts the view into the tour's view hierarchy
/// (under the overlay) and connects it to the controller. The view takes no part in event handling.
/// Main thread.
class DrawingViewBinder {
public:
    /// What the view needs of the tour controller.
    class Controller {
    public:
        virtual ~Controller() = default;
        /// Grows at every teardown of the tour's host; an attachment made for an older generation is
        /// stale.
        virtual std::uint64_t hostGeneration() const = 0;
        /// Makes or reuses the renderer for the view and starts the frames.
        virtual void attach(const std::shared_ptr<platform::View>& view) = 0;
        /// Sizes the view's drawable for the current render scale.
        virtual void applyRenderScale(platform::View& view) = 0;
    };

    explicit DrawingViewBinder(std::shared_ptr<Controller> controller) : controller(std::move(controller)) {}

    /// Makes the view (headless with a zero frame unless the host gives one, such as a window's) and
    /// queues its attachment on the main queue: it runs on a later turn, and only while the controller
    /// and the view still exist and the host has not been torn down meanwhile.
    std::shared_ptr<platform::View> makeView(std::shared_ptr<platform::View> view = nullptr) const;
    /// Applies the render scale once the view is attached (it has a delegate); before that the
    /// attachment applies it itself.
    void updateView(platform::View& view) const;
    /// Pauses the view when it leaves the hierarchy.
    static void dismantleView(platform::View& view);

    std::shared_ptr<Controller> controller;
};

} // namespace tour
