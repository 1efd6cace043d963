/*
 * Checks a headless view by drawing into it and reading back what it presents, with no window
 * system involved. The fixture joins a GPU device, a frame drawer, a 64x48 view and a recording
 * delegate; a test puts its per-frame work in the delegate's onDraw and then triggers it with
 * draw(), directly or from a display link. Results are judged from presentedTexture(), its pixels,
 * and the draw counts and sizes the delegate gathered. Timed tests replace the clock with a
 * virtual one and advance it through the main run loop.
 */
#include "ViewFixture.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "support/VirtualTime.hpp"

namespace view_test {
namespace {

using platform::Size;
using platform::View;
using testing_support::VirtualTime;

class HeadlessViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string failure;
        gpu::DeviceOptions options;
        options.debug = true;
        device = gpu::Device::createSystemDefault(options, &failure);
        // A fatal failure here makes GoogleTest skip the test body, so tests may use the device
        // unchecked. TearDown still runs, which is why it tests the pointer.
        ASSERT_TRUE(device) << failure;
        drawer = std::make_unique<FrameDrawer>(device);
        view = View::makeHeadless(Size{64, 48});
        configure(*view, device);
        view->setDelegate(delegate);
    }

    // The onDraw lambdas capture locals of the test body by reference and stay set after it
    // returns, so nothing may draw from here on.
    void TearDown() override {
        if (device) {
            EXPECT_EQ(device->glErrorCount(), 0u);
        }
    }

    // Members are destroyed in reverse order, so the fixture lets go of the delegate, view and
    // drawer before the device they work with.
    std::shared_ptr<gpu::Device> device;
    std::unique_ptr<FrameDrawer> drawer;
    std::shared_ptr<View> view;
    // GoogleTest builds a new fixture for each test, so the delegate's counts and recorded sizes
    // start afresh.
    std::shared_ptr<TestDelegate> delegate = std::make_shared<TestDelegate>();
};

TEST_F(HeadlessViewTest, DrawsOnDemandAndShowsTheClearedColourAndTheShapeWithRowZeroAtTheTop) {
    delegate->onDraw = [&](View& v) { drawer->drawPresenting(v); };
    EXPECT_EQ(view->presentedTexture(), nullptr);
    EXPECT_EQ(delegate->draws, 0);

    view->draw();
    EXPECT_EQ(delegate->draws, 1);
    auto shown = view->presentedTexture();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->pixelFormat(), gpu::PixelFormat::bgra8Unorm_sRGB);
    EXPECT_EQ(shown->width(), 64u);
    EXPECT_EQ(shown->height(), 48u);
    const auto pixels = readBack(*shown);
    // Of the 48 rows, 0 to 23 belong to the shape and 24 to 47 to the clear colour. Sampling rows
    // 23 and 24 pins the edge exactly, and a vertically flipped image would fail at both ends.
    for (uint32_t y : {0u, 10u, 23u})
        for (uint32_t x : {0u, 31u, 63u}) EXPECT_EQ(pixels[y * 64 + x], red) << x << "," << y;
    for (uint32_t y : {24u, 40u, 47u})
        for (uint32_t x : {0u, 31u, 63u}) EXPECT_EQ(pixels[y * 64 + x], cleared) << x << "," << y;

    // The next frame goes to another drawable; the shown one changes only when it is presented.
    drawer->shape = {0, 0, 1, 1};
    view->draw();
    EXPECT_NE(view->presentedTexture(), shown);
    // The bytes are in blue, green, red, alpha order, so the shape colour {0, 0, 1, 1} reads back
    // as {255, 0, 0, 255}.
    EXPECT_EQ(readBack(*view->presentedTexture())[0], (Bgra{255, 0, 0, 255}));
    EXPECT_EQ(readBack(*shown)[0], red);
}

TEST_F(HeadlessViewTest, CurrentDrawableLastsOneDrawAndThreeAreInUseAtMost) {
    std::vector<std::shared_ptr<platform::ViewDrawable>> held;
    delegate->onDraw = [&](View& v) {
        auto d = v.currentDrawable();
        EXPECT_EQ(v.currentDrawable(), d); // the same one throughout the frame
        // A frame without a drawable adds nothing, so four draws leave three entries.
        if (d) held.push_back(d);
    };
    for (int i = 0; i < 4; ++i) view->draw();
    // Three drawables are held and never presented: the fourth frame gets none.
    ASSERT_EQ(held.size(), 3u);
    EXPECT_NE(held[0]->texture(), held[1]->texture());
    EXPECT_NE(held[1]->texture(), held[2]->texture());
    EXPECT_FALSE(view->currentRenderPassDescriptor()); // all three are in use

    // A presented drawable stays on screen; a dropped one is handed out again.
    held[0]->present();
    // Taken before the erase, which drops this drawable without presenting it.
    auto reused = held[1]->texture();
    held.erase(held.begin(), held.begin() + 2);
    // One drawable is on screen and one is still in held, so the frame can get only the dropped
    // one. The callback appends it, bringing held back to two.
    view->draw();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held.back()->texture(), reused);
}

TEST_F(HeadlessViewTest, PassDescriptorClearsTheDrawableAndTheViewsDepth) {
    delegate->onDraw = [&](View& v) {
        auto pass = v.currentRenderPassDescriptor();
        // A fatal assertion inside a lambda leaves just the lambda; the test body carries on after
        // draw().
        ASSERT_TRUE(pass);
        const auto& colour = pass->colorAttachments[0];
        EXPECT_EQ(colour.texture, v.currentDrawable()->texture());
        EXPECT_EQ(colour.loadAction, gpu::LoadAction::clear);
        EXPECT_EQ(colour.storeAction, gpu::StoreAction::store);
        // Clear colours are linear: on an sRGB target this 0.5 is stored as about 188 of 255.
        EXPECT_EQ(colour.clearColor.red, 0.5);
        ASSERT_TRUE(pass->depthAttachment.texture);
        EXPECT_EQ(pass->depthAttachment.texture->pixelFormat(), gpu::PixelFormat::depth32Float);
        EXPECT_EQ(pass->depthAttachment.texture->width(), 64u);
        EXPECT_EQ(pass->depthAttachment.clearDepth, 0.0);
        EXPECT_EQ(pass->depthAttachment.loadAction, gpu::LoadAction::clear);
    };
    view->draw();
    view->setDepthStencilPixelFormat(gpu::PixelFormat::invalid);
    delegate->onDraw = [&](View& v) { EXPECT_FALSE(v.currentRenderPassDescriptor()->depthAttachment.texture); };
    view->draw();
    // Proves that both callbacks ran; otherwise the expectations inside them could be skipped
    // unnoticed.
    EXPECT_EQ(delegate->draws, 2);
}

TEST_F(HeadlessViewTest, NoDrawableWithoutDeviceOrPixels) {
    auto bare = View::makeHeadless(Size{64, 48});
    bare->setDelegate(delegate);
    bool asked = false;
    delegate->onDraw = [&](View& v) {
        // Shows that the delegate is called even when there is nothing to draw into; without the
        // flag, a draw that did nothing would pass.
        asked = true;
        EXPECT_FALSE(v.currentDrawable());
        EXPECT_FALSE(v.currentRenderPassDescriptor());
    };
    bare->draw(); // no device
    EXPECT_TRUE(asked);

    auto empty = View::makeHeadless(Size{0, 0});
    configure(*empty, device);
    empty->setDelegate(delegate);
    asked = false;
    empty->draw();
    EXPECT_TRUE(asked);
    // Both views share the delegate, so its count covers one draw from each.
    EXPECT_EQ(delegate->draws, 2);
}

TEST_F(HeadlessViewTest, DrawableSizeFollowsTheFrameAndTellsTheDelegate) {
    struct Step {
        std::function<void(View&)> change;
        Size drawable;
        bool told;
    };
    // The steps build on one another and must keep their order. With the scale at 2, a frame of
    // 40.2 x 30.6 gives 80.4 x 61.2, hence 80 x 61. The last step picks up the 10 x 10 frame set
    // while resizing was off, giving 20 x 20.
    const Step steps[] = {
        {[](View& v) { v.setFrameSize({100, 50}); }, {100, 50}, true},
        {[](View& v) { v.setBackingScaleFactor(2); }, {200, 100}, true},
        {[](View& v) { v.setFrameSize({100, 50}); }, {200, 100}, false}, // unchanged: no call
        {[](View& v) { v.setFrameSize({40.2, 30.6}); }, {80, 61}, true},  // whole pixels
        {[](View& v) { v.setAutoResizeDrawable(false); }, {80, 61}, false},
        {[](View& v) { v.setFrameSize({10, 10}); }, {80, 61}, false}, // the drawable is set by hand now
        {[](View& v) { v.setDrawableSize({33, 17}); }, {33, 17}, true},
        {[](View& v) { v.setAutoResizeDrawable(true); }, {20, 20}, true},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const size_t before = delegate->sizes.size();
        steps[i].change(*view);
        EXPECT_EQ(view->drawableSize(), steps[i].drawable) << "step " << i;
        // Compares the growth of the list, so a step that tells the delegate twice fails as well
        // as one that stays silent.
        EXPECT_EQ(delegate->sizes.size(), before + (steps[i].told ? 1 : 0)) << "step " << i;
        if (steps[i].told && !delegate->sizes.empty()) {
            EXPECT_EQ(delegate->sizes.back(), steps[i].drawable);
        }
    }
    // The next frame draws at the new size.
    delegate->onDraw = [&](View& v) { drawer->drawPresenting(v); };
    view->draw();
    EXPECT_EQ(view->presentedTexture()->width(), 20u);
    EXPECT_EQ(view->presentedTexture()->height(), 20u);
}

TEST_F(HeadlessViewTest, TimedPresentShowsTheFrameAtItsTime) {
    VirtualTime clock(500.0);
    // Frame 1 at once, frame 2 at 500.05 s; frame 3 is drawn meanwhile and must get a third drawable.
    std::shared_ptr<platform::ViewDrawable> timed;
    delegate->onDraw = [&](View& v) {
        if (auto cb = drawer->encode(v, [&](gpu::CommandBuffer& c, const auto& d) {
                // The count already includes the frame being drawn, so 2 means the second draw.
                if (delegate->draws == 2) {
                    timed = d;
                    c.present(d, 500.05);
                } else {
                    c.present(d);
                }
            })) {
            cb->commit();
            cb->waitUntilCompleted();
        }
    };
    view->draw();
    auto first = view->presentedTexture();
    EXPECT_EQ(view->presentedTexture(), first);
    view->draw();
    ASSERT_TRUE(timed);
    // The second frame's commands have completed by now, but completion alone does not show a
    // frame that was given a later time.
    EXPECT_EQ(view->presentedTexture(), first);
    // Zero stands for not yet presented.
    EXPECT_EQ(timed->presentedTime(), 0);

    platform::RunLoop::main().runUntil(500.02);
    EXPECT_EQ(view->presentedTexture(), first);
    platform::RunLoop::main().runUntil(500.06);
    EXPECT_EQ(view->presentedTexture(), timed->texture());
    // The recorded time is the requested 500.05, not the 500.06 to which the loop ran.
    EXPECT_DOUBLE_EQ(timed->presentedTime(), 500.05);

    // A time already passed presents at once.
    delegate->onDraw = [&](View& v) {
        auto cb = drawer->encode(v, [](gpu::CommandBuffer& c, const auto& d) { c.present(d, 400.0); });
        ASSERT_TRUE(cb);
        cb->commit();
        // Checked straight after the commit, with no wait and no turn of the run loop in between.
        EXPECT_EQ(v.presentedTexture(), v.currentDrawable()->texture());
    };
    view->draw();
}

TEST_F(HeadlessViewTest, DisplayLinkTicksDrawThePausedView) {
    // As the tour drives it: the view is paused and the link's tick draws it, here at 30 fps.
    VirtualTime clock(600.0);
    std::vector<double> shownAt;
    delegate->onDraw = [&](View& v) {
        drawer->drawPresenting(v);
        shownAt.push_back(v.currentDrawable()->presentedTime());
    };
    auto link = view->makeDisplayLink([&](platform::DisplayLink& l) {
        // The duration is the display's refresh period, not the longer interval between ticks at
        // the preferred rate.
        EXPECT_EQ(l.duration(), view->refreshPeriod());
        view->draw();
    });
    link->setPreferredFrameRateRange({30, 30, 30});
    link->add(platform::RunLoop::main());
    // Six and a half periods of 1/30 s take in six ticks, and the spare half keeps the end well
    // away from a tick, where rounding could add or lose one.
    platform::RunLoop::main().runUntil(600.0 + 6.5 / 30);
    // Comes before the fatal assertion, which could otherwise return with the link still on the
    // main run loop that other tests share.
    link->invalidate();
    ASSERT_EQ(shownAt.size(), 6u);
    for (size_t i = 1; i < shownAt.size(); ++i) EXPECT_NEAR(shownAt[i] - shownAt[i - 1], 1.0 / 30, 1e-9);
    EXPECT_EQ(readBack(*view->presentedTexture())[0], red);
}

TEST_F(HeadlessViewTest, PresentAfterSchedulingShowsTheFrame) {
    // The transaction-synchronised path: commit, wait until scheduled, then present the drawable.
    delegate->onDraw = [&](View& v) {
        auto cb = drawer->encode(v, [](gpu::CommandBuffer&, const auto&) {});
        ASSERT_TRUE(cb);
        cb->commit();
        cb->waitUntilScheduled();
        // The encoding callback asked for no presentation, so committing and scheduling alone
        // leave the view empty.
        EXPECT_EQ(v.presentedTexture(), nullptr);
        v.currentDrawable()->present();
        v.currentDrawable()->present(); // once only
    };
    view->draw();
    ASSERT_TRUE(view->presentedTexture());
    EXPECT_EQ(readBack(*view->presentedTexture())[0], red);
}

TEST_F(HeadlessViewTest, DrawablesOfAnotherDeviceAreNotShown) {
    std::shared_ptr<platform::ViewDrawable> old;
    delegate->onDraw = [&](View& v) { old = v.currentDrawable(); };
    view->draw();
    ASSERT_TRUE(old);
    std::string failure;
    // The fixture's device pointer is left alone, so the old device stays alive and TearDown still
    // checks its error count.
    view->setDevice(gpu::Device::createSystemDefault({}, &failure));
    ASSERT_TRUE(view->device()) << failure;
    // The drawable outlives both its frame and the change of device, yet presenting it must not
    // alter what the view shows.
    old->present();
    EXPECT_EQ(view->presentedTexture(), nullptr);
}

} // namespace
} // namespace view_test
