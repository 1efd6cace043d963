// The saver's launch cover joined to a tour: the tour view shows it and the tour controller lifts it.

#include "data/decoders/SceneCatalog.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/draw/Image.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/LayerRenderer.hpp"
#include "platform/view/View.hpp"
#include "saver/LaunchCoverView.hpp"
#include "saver/TourControllerPlayer.hpp"
#include "tour/TourController.hpp"
#include "tour/TourView.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

namespace {

/// A tour controller may start reading the scene catalogue in the background; the test waits for it,
/// so that the process never ends (destroying what the reading uses) while it runs.
class SaverLaunchCover : public ::testing::Test {
protected:
    void TearDown() override { (void)data::SceneCatalog::bodies(); }
};

/// The program never runs its static destructors (it ends through `_exit` once its views are torn
/// down); a tour and its views made here leave work behind in the libraries they started, so this
/// process ends the same way once every test has run.
class EndLikeTheProgram : public ::testing::Environment {
public:
    void TearDown() override {
        std::fflush(nullptr);
        ::_exit(::testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
    }
};
const auto* const endLikeTheProgram = ::testing::AddGlobalTestEnvironment(new EndLikeTheProgram);

TEST_F(SaverLaunchCover, CoversTheWholeCanvasUntilTheControllerRevealsIt) {
    // The clock stays virtual until everything the test made has gone: timers the tour left behind
    // must never see the real clock jump in under them.
    struct VirtualTime {
        VirtualTime() { platform::VirtualClock::install(100); }
        ~VirtualTime() { platform::VirtualClock::uninstall(); }
    } virtualTime;
    const auto surface = platform::View::makeHeadless({960, 540}, 2);
    const auto controller = std::make_shared<tour::TourController>();
    const auto tourView = tour::TourView::make(controller, surface);
    const auto cover = saver::TourControllerPlayer::joinCover(controller->launchCover(), *tourView, *surface);

    // A screen saver's cover is plain black, in window points over the overlay, under the chrome.
    EXPECT_TRUE(cover->plain());
    EXPECT_EQ(controller->launchCover().display().get(), static_cast<tour::LaunchCoverDisplay*>(cover.get()));
    EXPECT_EQ(cover->frame(), (platform::Rect{0, 0, 960, 540}));
    EXPECT_EQ(cover->pixelScale(), 2);
    const auto& layers = tourView->rootLayer()->sublayers();
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0], tourView->overlay()->rootLayer());
    EXPECT_EQ(layers[1], tourView->coverLayer());
    EXPECT_EQ(cover->rootLayer()->superlayer(), tourView->coverLayer().get());

    // Drawn as the renderer draws the tour view's root, on the canvas, the cover hides every corner.
    const auto canvas = tourView->canvas().size();
    const auto drawn = [&](double at) {
        return platform::ui::renderLayerTree(*tourView->rootLayer(), canvas, 0.25, at);
    };
    const auto covered = drawn(platform::mediaTime());
    ASSERT_TRUE(covered);
    const uint32_t w = covered->pixelWidth() - 1, h = covered->pixelHeight() - 1;
    for (const auto& [x, y] : {std::pair{0u, 0u}, {w, 0u}, {0u, h}, {w, h}, {w / 2, h / 2}})
        EXPECT_EQ(covered->alphaAt(x, y), 255) << x << "," << y;

    // A tour that cannot run lifts the cover on the next turn of the main queue, over half a second.
    controller->showUnsupported("no GPU here");
    platform::RunLoop::main().runUntil([&] { return cover->rootLayer()->animation("fade") != nullptr; });
    const double now = platform::mediaTime();
    EXPECT_NEAR(cover->rootLayer()->presentationOpacity(now + 0.25), 0.5, 1e-6);
    const auto revealed = drawn(now + 0.5);
    ASSERT_TRUE(revealed);
    EXPECT_EQ(revealed->alphaAt(w / 2, h / 2), 0);
}

TEST_F(SaverLaunchCover, FollowsTheWindowWhenItIsResized) {
    const auto surface = platform::View::makeHeadless({960, 540});
    const auto controller = std::make_shared<tour::TourController>();
    const auto tourView = tour::TourView::make(controller, surface);
    const auto cover = saver::TourControllerPlayer::joinCover(controller->launchCover(), *tourView, *surface);
    tourView->layout({1280, 400});
    EXPECT_EQ(cover->frame(), (platform::Rect{0, 0, 1280, 400}));
    const double scale = tourView->canvas().scale();
    EXPECT_DOUBLE_EQ(tourView->coverLayer()->transform().a, 1 / scale);
    EXPECT_DOUBLE_EQ(tourView->coverLayer()->transform().d, 1 / scale);
}

} // namespace
