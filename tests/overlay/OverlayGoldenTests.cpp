// The overlay over a fixed frame, in the full and the low-end style, against its golden images; and
// the relations that hold whatever the installed fonts.

#include "OverlayGoldenScene.hpp"
#include "OverlayScene.hpp"

#include "overlay/LowEndOverlayView.hpp"
#include "platform/draw/DrawContext.hpp"
#include "platform/draw/Image.hpp"
#include "platform/draw/ImageRenderer.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/LayerRenderer.hpp"
#include "support/VirtualTime.hpp"
#include "support/golden/GoldenImage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

using namespace overlay;
using overlay_tests::frame;
using overlay_tests::labels;

namespace {

/// The overlay's tree over the frame at half size (960 x 540 pixels).
platform::PNGImage composite(const OverlayView& view) {
    auto root = platform::ui::Layer::make();
    root->setAnchorPoint({0, 0});
    root->setFrame({0, 0, 1920, 1080});
    auto background = platform::ui::Layer::make();
    background->setAnchorPoint({0, 0});
    background->setFrame({0, 0, 1920, 1080});
    background->setContents(frame());
    root->addSublayer(background);
    root->addSublayer(view.rootLayer());
    const auto image = platform::ui::renderLayerTree(*root, {1920, 1080}, 0.5, platform::mediaTime());
    return golden::fromBGRA(image->pixels().data(), image->pixelWidth(), image->pixelHeight());
}

/// The mean and the largest brightness (0..255) of the pixels of `r`.
std::pair<double, double> brightness(const platform::PNGImage& image, platform::Rect r) {
    double sum = 0, largest = 0;
    int n = 0;
    for (int y = int(r.y); y < int(r.maxY()); ++y) {
        for (int x = int(r.x); x < int(r.maxX()); ++x) {
            const auto* p = &image.rgba[(std::size_t(y) * image.width + std::size_t(x)) * 4];
            const double b = (p[0] + p[1] + p[2]) / 3.0;
            sum += b;
            largest = std::max(largest, b);
            ++n;
        }
    }
    return {n ? sum / n : 0, largest};
}

double meanBrightness(const platform::PNGImage& image, platform::Rect r) { return brightness(image, r).first; }

} // namespace

using OverlayGolden = overlay_tests::GoldenSceneTest;

TEST_F(OverlayGolden, TheFullStyleOverAFrame) {
    const testing_support::VirtualTime time;
    const auto scene = fullStyleScene();
    OverlayView& view = *scene;
    const auto image = composite(view);
    EXPECT_TRUE(golden::matchesGolden("overlay-full", image));

    // Whatever the fonts: the title and card lie over the world where they should, the world elsewhere.
    OverlayView bare({0, 0, 1920, 1080}, full);
    bare.setPixelScale(0.5);
    OverlayModel blank;
    blank.labelsEnabled = false;
    bare.update(blank, {});
    const auto world = composite(bare);
    const platform::Rect siteName{45, 65, 100, 30}; // pixels: the site name's first letters
    EXPECT_GT(brightness(image, siteName).second, 240) << "white letters";
    EXPECT_LT(brightness(world, siteName).second, 150);
    const platform::Rect card = view.cardLayer()->frame();
    const platform::Rect cardCorner{card.x / 2 + 4, card.maxY() / 2 - 6, 4, 4};
    EXPECT_LT(meanBrightness(image, cardCorner), meanBrightness(world, cardCorner)) << "the card darkens the world";
    const platform::Rect sky{700, 80, 20, 20};
    EXPECT_NEAR(meanBrightness(image, sky), meanBrightness(world, sky), 1);
}

TEST_F(OverlayGolden, TheLowEndStyleOverAFrame) {
    const testing_support::VirtualTime time;
    const auto view = lowEndScene();
    ASSERT_TRUE(view->lowEndOverlay()->titleLayer()->contents());
    ASSERT_TRUE(view->lowEndOverlay()->cardLayer()->contents());
    EXPECT_TRUE(golden::matchesGolden("overlay-low-end", composite(*view)));
}

TEST_F(OverlayGolden, TheSunCaptionOverAFrame) {
    const testing_support::VirtualTime time;
    OverlayView view({0, 0, 1920, 1080}, full);
    view.setPixelScale(0.5);
    OverlayModel m = siteModel();
    m.sunChannel = "Iron, 17.1 nm";
    m.sunDetail = "Imager, May 10, 2024, 17:42 UT";
    view.update(m, {});
    const auto image = composite(view);
    EXPECT_TRUE(golden::matchesGolden("overlay-sun-caption", image));

    // Whatever the fonts: the channel line is brighter than the detail line below it, and both end at
    // the right margin.
    const platform::Rect f = view.sunCaption()->frame();
    const platform::Rect text{(f.x + 16) / 2, (f.y + 16) / 2, (f.width - 32) / 2, (f.height - 32) / 2};
    const platform::Rect channel{text.x, text.y, text.width, 14};
    const platform::Rect detail{text.x, text.maxY() - 12, text.width, 10};
    EXPECT_GT(brightness(image, channel).second, 200);
    EXPECT_GT(brightness(image, channel).second, brightness(image, detail).second + 20);
    EXPECT_GT(brightness(image, detail).second, brightness(image, {text.x, text.maxY() + 12, text.width, 10}).second)
        << "the detail line shows over the world";
    EXPECT_GT(brightness(image, {text.maxX() - 12, text.y, 12, text.height}).second, 150) << "ends at the margin";
}
