#include "ViewFixture.hpp"
#include "Xvfb.hpp"

#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/view/HostEvents.hpp"
#include "platform/view/X11Connection.hpp"
#include "support/Eventually.hpp"
#include "support/LogCapture.hpp"

#include <optional>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <thread>

namespace view_test {
namespace {

using platform::Size;
using platform::View;
using platform::X11Connection;

/// (red, green, blue) of a screen pixel.
using Rgb = std::array<uint8_t, 3>;
constexpr Rgb screenRed{255, 0, 0}, screenCleared{188, 0, 255};

/// The window's pixels as the X server holds them (what the screen shows), row 0 at the top.
std::vector<Rgb> screenshot(void* display, uint64_t window, uint32_t width, uint32_t height) {
    auto* d = static_cast<Display*>(display);
    XSync(d, False);
    XImage* image = XGetImage(d, Window(window), 0, 0, width, height, AllPlanes, ZPixmap);
    std::vector<Rgb> out;
    if (!image) return out;
    auto channel = [](unsigned long pixel, unsigned long mask) {
        return uint8_t((pixel & mask) >> std::countr_zero(mask));
    };
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, int(x), int(y));
            out.push_back({channel(p, image->red_mask), channel(p, image->green_mask), channel(p, image->blue_mask)});
        }
    XDestroyImage(image);
    return out;
}

class X11ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (server.display().empty()) GTEST_SKIP() << "no X server for the window tests: " << server.why();
        std::string failure;
        connection = X11Connection::open(server.display(), &failure);
        ASSERT_TRUE(connection) << failure;
        gpu::DeviceOptions options;
        options.debug = true;
        options.x11Display = connection->display();
        device = gpu::Device::createSystemDefault(options, &failure);
        ASSERT_TRUE(device) << failure;
        drawer = std::make_unique<FrameDrawer>(device);
        delegate->onDraw = [&](View& v) { drawer->drawPresenting(v); };
    }

    void TearDown() override {
        if (device) {
            EXPECT_EQ(device->glErrorCount(), 0u);
        }
        // Views and the device go before the connection they use.
        views.clear();
        drawer.reset();
        device.reset();
        connection.reset();
    }

    std::shared_ptr<View> windowedView(uint64_t window) {
        auto view = View::makeWindowed(connection, window);
        if (view) {
            configure(*view, device);
            view->setDelegate(delegate);
            views.push_back(view);
        }
        return view;
    }

    /// Waits until the window shows the frame (the X server takes its time on a busy machine): the shape
    /// over the top half, the cleared colour below. A scaled frame blends the two rows at the edge.
    void expectScreen(uint64_t window, uint32_t width, uint32_t height, bool scaled = false) {
        std::vector<Rgb> pixels;
        testing_support::eventually([&] {
            pixels = screenshot(connection->display(), window, width, height);
            if (!pixels.empty() && pixels.front() == screenRed && pixels.back() == screenCleared) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        });
        ASSERT_EQ(pixels.size(), size_t(width) * height);
        const uint32_t half = height / 2;
        const uint32_t edge = scaled ? 1 : 0;
        for (uint32_t y : {0u, half - 1 - edge, half + edge, height - 1})
            for (uint32_t x : {0u, width / 2, width - 1})
                EXPECT_EQ(pixels[y * width + x], y < half ? screenRed : screenCleared) << x << "," << y;
    }

    Xvfb server;
    std::shared_ptr<X11Connection> connection;
    std::shared_ptr<gpu::Device> device;
    std::unique_ptr<FrameDrawer> drawer;
    std::shared_ptr<TestDelegate> delegate = std::make_shared<TestDelegate>();
    std::vector<std::shared_ptr<View>> views;
};

TEST_F(X11ViewTest, WindowShowsTheFrameWithRowZeroAtTheTop) {
    auto window = connection->createWindow(64, 48, "view test");
    ASSERT_TRUE(window);
    auto view = windowedView(window->id);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->bounds(), (Size{64, 48}));
    EXPECT_EQ(view->drawableSize(), (Size{64, 48}));
    view->draw();
    expectScreen(window->id, 64, 48);
    // The window shows the same bytes as the drawable holds.
    const auto drawn = readBack(*view->presentedTexture());
    EXPECT_EQ(drawn.front(), red);
    EXPECT_EQ(drawn.back(), cleared);
}

// A software rasteriser's frame is finished (shown, its completion run) once it is drawn, on the main
// run loop, even when no other frame and no wait for this one follows: the commit itself does not wait
// for the rasteriser.
TEST_F(X11ViewTest, AFrameIsShownOnceDrawnWithoutAFrameOrAWaitAfterIt) {
    auto window = connection->createWindow(64, 48, "view test");
    ASSERT_TRUE(window);
    auto view = windowedView(window->id);
    ASSERT_TRUE(view);
    // A green frame first, waited for; then the red one that the screen is to show.
    drawer->shape = {0, 1, 0, 1};
    view->draw();
    drawer->shape = {1, 0, 0, 1};
    auto cb = drawer->encode(*view, [](gpu::CommandBuffer& c, const auto& d) { c.present(d); });
    ASSERT_TRUE(cb);
    std::atomic<bool> completed{false};
    cb->addCompletedHandler([&](gpu::CommandBuffer&) { completed = true; });
    cb->commit();
    EXPECT_TRUE(
        platform::RunLoop::main().runUntil([&] { return completed.load(); }, testing_support::hangBoundSeconds));
    expectScreen(window->id, 64, 48);
}

TEST_F(X11ViewTest, ResizedWindowTellsTheDelegateAndShowsFramesAtTheNewSize) {
    auto window = connection->createWindow(64, 48, "view test");
    ASSERT_TRUE(window);
    auto view = windowedView(window->id);
    ASSERT_TRUE(view);
    view->draw();
    XResizeWindow(static_cast<Display*>(connection->display()), Window(window->id), 80, 60);
    XFlush(static_cast<Display*>(connection->display()));
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return !delegate->sizes.empty(); }, 5));
    ASSERT_FALSE(delegate->sizes.empty());
    EXPECT_EQ(delegate->sizes.back(), (Size{80, 60}));
    EXPECT_EQ(view->bounds(), (Size{80, 60}));
    view->draw();
    expectScreen(window->id, 80, 60);

    // A drawable smaller than the window is scaled onto it.
    view->setAutoResizeDrawable(false);
    view->setDrawableSize({40, 30});
    view->draw();
    EXPECT_EQ(view->presentedTexture()->width(), 40u);
    expectScreen(window->id, 80, 60, true);
}

// A frame drawn at fewer pixels than the window is shown through an image of the window's size when
// it has one (what is laid over it is drawn there at the window's pixels): that image, unscaled, and
// not the drawable itself.
TEST_F(X11ViewTest, ADrawableWithAScreenImageShowsThatImage) {
    auto window = connection->createWindow(80, 60, "view test");
    ASSERT_TRUE(window);
    auto view = windowedView(window->id);
    ASSERT_TRUE(view);
    view->setAutoResizeDrawable(false);
    view->setDrawableSize({40, 30});
    auto cb = drawer->encode(*view, [](gpu::CommandBuffer& c, const std::shared_ptr<platform::ViewDrawable>& d) {
        // The screen image cleared to the rectangle's red, where the drawable is red above its cleared colour.
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = d->screenTexture({80, 60});
        pass.colorAttachments[0].loadAction = gpu::LoadAction::clear;
        pass.colorAttachments[0].clearColor = {1, 0, 0, 1};
        pass.colorAttachments[0].storeAction = gpu::StoreAction::store;
        if (pass.colorAttachments[0].texture) c.makeRenderCommandEncoder(pass)->endEncoding();
        c.present(d);
    });
    ASSERT_TRUE(cb);
    cb->commit();
    cb->waitUntilCompleted();
    ASSERT_TRUE(view->presentedTexture());
    EXPECT_EQ(view->presentedTexture()->width(), 80u);
    // Until the X server shows it; bounded well under the test's own limit, so that a window showing
    // something else says what.
    std::vector<Rgb> pixels;
    testing_support::eventually(
        [&] {
            pixels = screenshot(connection->display(), window->id, 80, 60);
            if (!pixels.empty() && pixels.back() == screenRed) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        },
        testing_support::hangBoundSeconds / 3);
    ASSERT_EQ(pixels.size(), 80u * 60u);
    for (uint32_t y : {0u, 29u, 30u, 59u})
        for (uint32_t x : {0u, 40u, 79u}) EXPECT_EQ(pixels[y * 80 + x], screenRed) << x << "," << y;
}

TEST_F(X11ViewTest, AWindowThatCannotBeSeenSaysSo) {
    auto window = connection->createWindow(64, 48, "view test");
    ASSERT_TRUE(window);
    auto view = windowedView(window->id);
    ASSERT_TRUE(view);
    int notices = 0;
    auto& centre = platform::NotificationCenter::defaultCenter();
    const auto token = centre.addObserver(platform::HostEvents::windowDidChangeOcclusionState, std::nullopt,
                                          [&](const platform::Notification& note) {
                                              const auto* object = std::any_cast<platform::View*>(&note.object);
                                              if (object && *object == view.get()) ++notices;
                                          });
    auto* d = static_cast<Display*>(connection->display());
    const auto until = [&](bool visible) {
        XFlush(d);
        return platform::RunLoop::main().runUntil([&] { return view->occlusionVisible() == visible; }, 5);
    };
    EXPECT_TRUE(view->occlusionVisible());

    // Covered whole by another window, then uncovered.
    auto cover = connection->createWindow(320, 240, "cover");
    ASSERT_TRUE(cover);
    EXPECT_TRUE(until(false));
    connection->destroyWindow(cover->id);
    EXPECT_TRUE(until(true));

    // Marked hidden by the window manager (minimised), then shown again.
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
    XChangeProperty(d, Window(window->id), state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&hidden), 1);
    EXPECT_TRUE(until(false));
    XDeleteProperty(d, Window(window->id), state);
    EXPECT_TRUE(until(true));

    // Unmapped.
    XUnmapWindow(d, Window(window->id));
    EXPECT_TRUE(until(false));
    EXPECT_EQ(notices, 5);
    centre.removeObserver(token);
}

// The window manager's full-screen state (set here by hand, as no window manager runs) and a resize
// reach the view's observers as transitions: each "will" at once, its "did" once the window settles.
TEST_F(X11ViewTest, FullScreenChangesAndResizesArePostedAsTransitions) {
    auto window = connection->createWindow(64, 48, "view test");
    ASSERT_TRUE(window);
    auto view = windowedView(window->id);
    ASSERT_TRUE(view);
    namespace events = platform::HostEvents;
    std::vector<std::string> posts;
    auto& centre = platform::NotificationCenter::defaultCenter();
    std::vector<std::uint64_t> tokens;
    for (const char* name : {events::windowWillEnterFullScreen, events::windowDidEnterFullScreen,
                             events::windowWillExitFullScreen, events::windowDidExitFullScreen,
                             events::windowWillStartLiveResize, events::windowDidEndLiveResize}) {
        tokens.push_back(centre.addObserver(name, std::nullopt, [&](const platform::Notification& note) {
            const auto* object = std::any_cast<platform::View*>(&note.object);
            if (object && *object == view.get()) posts.push_back(note.name);
        }));
    }
    auto* d = static_cast<Display*>(connection->display());
    const auto until = [&](std::size_t count) {
        XFlush(d);
        return platform::RunLoop::main().runUntil([&] { return posts.size() >= count; }, 10);
    };
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    Atom states[] = {XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False), XInternAtom(d, "_NET_WM_STATE_ABOVE", False)};
    XChangeProperty(d, Window(window->id), state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states), 2);
    EXPECT_TRUE(until(2));
    // Another state changing leaves full screen as it is.
    XChangeProperty(d, Window(window->id), state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states), 1);
    XDeleteProperty(d, Window(window->id), state);
    EXPECT_TRUE(until(4));
    XResizeWindow(d, Window(window->id), 80, 60);
    EXPECT_TRUE(until(6));
    platform::RunLoop::main().runFor(0.05);
    EXPECT_EQ(posts, (std::vector<std::string>{events::windowWillEnterFullScreen, events::windowDidEnterFullScreen,
                                               events::windowWillExitFullScreen, events::windowDidExitFullScreen,
                                               events::windowWillStartLiveResize, events::windowDidEndLiveResize}));
    for (const auto token : tokens) centre.removeObserver(token);
}

TEST_F(X11ViewTest, DrawsIntoAnotherProgramsWindowByItsId) {
    // Another connection stands for the program that owns the window (a screen-saver host).
    auto owner = X11Connection::open(server.display());
    ASSERT_TRUE(owner);
    auto window = owner->createWindow(50, 40, "host window");
    ASSERT_TRUE(window);
    auto view = windowedView(window->id);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->bounds(), (Size{50, 40}));
    view->draw();
    expectScreen(window->id, 50, 40);
    views.clear();
    owner->destroyWindow(window->id);
}

TEST_F(X11ViewTest, UnknownWindowsAndHeadlessDevicesGiveNoDrawable) {
    EXPECT_FALSE(View::makeWindowed(connection, 0x7fffff0));
    EXPECT_FALSE(View::makeWindowed(connection, 0));

    auto window = connection->createWindow(32, 32, "view test");
    ASSERT_TRUE(window);
    auto view = windowedView(window->id);
    ASSERT_TRUE(view);
    std::optional<testing_support::LogCapture> log(std::in_place);
    view->setDevice(gpu::Device::createSystemDefault());
    delegate->onDraw = [](View& v) { EXPECT_FALSE(v.currentDrawable()); };
    view->draw();
    view->draw();
    const std::vector<std::string> lines = log->lines();
    log.reset();
    ASSERT_EQ(lines.size(), 1u); // once, not per frame
    EXPECT_NE(lines[0].find("no surface for window"), std::string::npos) << lines[0];
}

} // namespace
} // namespace view_test
