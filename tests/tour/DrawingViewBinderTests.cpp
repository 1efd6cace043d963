// The view description of the tour: the deferred attachment, dropped after a teardown, the render scale
// once attached, and the pause when the view leaves.

#include "platform/dispatch/RunLoop.hpp"
#include "tour/DrawingViewBinder.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tour {
namespace {

struct Controller final : DrawingViewBinder::Controller {
    std::uint64_t generation = 0;
    std::vector<std::shared_ptr<platform::View>> attached;
    int renderScales = 0;

    std::uint64_t hostGeneration() const override { return generation; }
    void attach(const std::shared_ptr<platform::View>& view) override { attached.push_back(view); }
    void applyRenderScale(platform::View&) override { ++renderScales; }
};

struct Delegate final : platform::ViewDelegate {
    void drawableSizeWillChange(platform::View&, platform::Size) override {}
    void draw(platform::View&) override {}
};

/// Runs the main queue's work queued so far.
void drainMainQueue() { platform::RunLoop::main().runFor(0.01); }

TEST(DrawingViewBinder, AttachesOnALaterTurnUnlessTheHostWasTornDown) {
    auto controller = std::make_shared<Controller>();
    const DrawingViewBinder binder(controller);

    const auto view = binder.makeView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->bounds(), (platform::Size{0, 0}));
    EXPECT_TRUE(controller->attached.empty()); // not during the make
    drainMainQueue();
    ASSERT_EQ(controller->attached.size(), 1u);
    EXPECT_EQ(controller->attached[0], view);

    // A teardown between the make and the attachment leaves the new view unattached.
    const auto stale = binder.makeView();
    ++controller->generation;
    drainMainQueue();
    EXPECT_EQ(controller->attached.size(), 1u);

    // So does a view that is gone by then.
    binder.makeView().reset();
    drainMainQueue();
    EXPECT_EQ(controller->attached.size(), 1u);
}

TEST(DrawingViewBinder, RenderScaleOnlyOnceAttachedAndPausedWhenDismantled) {
    auto controller = std::make_shared<Controller>();
    const DrawingViewBinder binder(controller);
    const auto view = platform::View::makeHeadless({320, 200});
    EXPECT_EQ(binder.makeView(view), view); // a view the host made is adopted
    binder.updateView(*view);
    EXPECT_EQ(controller->renderScales, 0);
    const auto delegate = std::make_shared<Delegate>();
    view->setDelegate(delegate);
    binder.updateView(*view);
    EXPECT_EQ(controller->renderScales, 1);

    DrawingViewBinder::dismantleView(*view);
    EXPECT_TRUE(view->isPaused());
    drainMainQueue();
}

} // namespace
} // namespace tour
