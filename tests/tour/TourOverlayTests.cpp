// What the tour hands its overlay: the status text without statistics, and the tour view's canvas.

#include "overlay/LabelLayoutEngine.hpp"
#include "overlay/OverlayView.hpp"
#include "platform/ui/Layer.hpp"
#include "tour/TourController.hpp"
#include "tour/TourView.hpp"

#include <gtest/gtest.h>

TEST(TourOverlayFeed, SwitchingStatisticsOffKeepsOnlyFailureTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"gpu 4.1 ms  levels 6", ""},
        {"Failed to load venus: no such file", "Failed to load venus: no such file"},
        {"Failed", "Failed"},
        {"No planet data", "No planet data"},
        {"\x01stats", ""},
        {"", ""},
    };
    for (const auto& [status, expected] : cases)
        EXPECT_EQ(tour::TourController::statusWithoutStats(status), expected) << status;
}

TEST(TourView, LaysTheOverlayOutOnTheWindowsCanvasAndShowsTheController) {
    const auto size = overlay::LabelLayoutEngine::size();
    const auto insets = overlay::LabelLayoutEngine::insets();
    const auto controller = std::make_shared<tour::TourController>();
    controller->overlay().texts.siteName = "Olympus Mons";
    controller->overlay().texts.planetName = "Mars";
    controller->overlay().switches.visible = true;
    const auto view = tour::TourView::make(controller, nullptr, {0, 0, 10, 0});
    view->layout({1080, 1920});
    EXPECT_EQ(view->canvas().size(), (platform::Size{1440, 2560}));
    EXPECT_EQ(overlay::LabelLayoutEngine::size(), (platform::Size{1440, 2560}));
    EXPECT_DOUBLE_EQ(overlay::LabelLayoutEngine::insets().bottom, 10 / 0.75) << "the host's extra insets count";
    EXPECT_EQ(view->overlay()->frame(), (platform::Rect{0, 0, 1440, 2560}));
    view->setExtraSafeArea({30, 0, 10, 0});
    EXPECT_DOUBLE_EQ(overlay::LabelLayoutEngine::insets().top, 30 / 0.75) << "a new extra inset lays out again";

    view->refresh();
    EXPECT_EQ(view->overlay()->model().title.site, "Olympus Mons");
    EXPECT_EQ(view->overlay()->rootLayer()->opacity(), 1);
    controller->overlay().switches.visible = false;
    view->refresh();
    EXPECT_EQ(view->overlay()->rootLayer()->opacity(), 0);
    ASSERT_EQ(view->rootLayer()->sublayers().size(), 3u);
    EXPECT_EQ(view->rootLayer()->sublayers()[1], view->coverLayer()) << "the host's cover over the overlay";
    EXPECT_EQ(view->rootLayer()->sublayers()[2], view->chromeLayer()) << "the chrome over the cover";
    overlay::LabelLayoutEngine::setSize(size);
    overlay::LabelLayoutEngine::setInsets(insets);
}
