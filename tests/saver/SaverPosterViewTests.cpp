/*
 * Checks the poster a saver view shows in place of a tour: first the measures of its title and
 * message as plain numbers, then its three modes as drawn pixels. The drawing test renders the
 * poster into an image of the view's size and samples points or counts bright pixels in a region,
 * so it does not depend on the exact shapes of the letters.
 */
#include "saver/SaverPosterView.hpp"

#include "platform/draw/DrawContext.hpp"
#include "platform/draw/Image.hpp"
#include "platform/draw/ImageRenderer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using saver::SaverPosterView;

struct Pixel {
    int r, g, b;
};

Pixel pixelAt(const platform::Image& image, std::uint32_t x, std::uint32_t y) {
    // Each pixel has four bytes with blue first, so the channels are read in reverse. Rows are
    // found through bytesPerRow, and the point must lie inside the image, as nothing checks it.
    const auto* p = image.pixels().data() + y * image.bytesPerRow() + x * 4;
    return {p[2], p[1], p[0]};
}

std::shared_ptr<const platform::Image> render(const SaverPosterView& poster, platform::Size size) {
    return platform::ImageRenderer(size).image([&](platform::DrawContext& c) { poster.draw(c, size); });
}

/// A picture twice as wide as it is high: a red quarter, a green half and a blue quarter.
std::shared_ptr<const platform::Image> stripes(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* p = pixels.data() + (y * width + x) * 4;
            // For a width of 384, red covers 0 to 95, green 96 to 287 and blue 288 to 383.
            const bool left = x < width / 4, right = x >= width * 3 / 4;
            p[0] = right ? 255 : 0;
            p[1] = !left && !right ? 255 : 0;
            p[2] = left ? 255 : 0;
            p[3] = 255;
        }
    }
    return std::make_shared<platform::Image>(std::move(pixels), width, height, width * 4, 1);
}

TEST(SaverPosterView, MeasuresFollowTheViewSize) {
    // The title is 0.075 of the height: 1080 gives 81, and 112 would give 8.4, which the minimum
    // lifts to 10. The other values are in proportion to the 81: the blur is 0.4 of it, the kern
    // 0.32, and the origin 1.2 and 0.96.
    const auto title = SaverPosterView::titleMetrics({1920, 1080});
    EXPECT_DOUBLE_EQ(title.size, 81);
    EXPECT_DOUBLE_EQ(title.shadowBlur, 32.4);
    EXPECT_DOUBLE_EQ(title.kern, 25.92);
    EXPECT_DOUBLE_EQ(title.origin.x, 97.2);
    EXPECT_DOUBLE_EQ(title.origin.y, 77.76);
    EXPECT_DOUBLE_EQ(SaverPosterView::titleMetrics({200, 112}).size, 10) << "8.4 is raised to the minimum";

    // The base is a 34th of the height but at least 11, so a height of 300, which would give 8.8,
    // uses 11. The text is 40 bases wide unless the view is too narrow: at 300 wide, 440 does not
    // fit and 278 is left, the width less two bases.
    const struct {
        platform::Size size;
        double base, titleSize, titleKern, lineSpacing, width;
    } cases[] = {
        {{1920, 1080}, 1080.0 / 34, 1.6 * 1080 / 34, 0.512 * 1080 / 34, 0.35 * 1080 / 34, 40 * 1080.0 / 34},
        {{500, 300}, 11, 17.6, 5.632, 3.85, 440},
        {{300, 300}, 11, 17.6, 5.632, 3.85, 278},
    };
    for (const auto& c : cases) {
        const auto m = SaverPosterView::messageMetrics(c.size);
        EXPECT_NEAR(m.base, c.base, 1e-9) << c.size.width;
        EXPECT_NEAR(m.titleSize, c.titleSize, 1e-9) << c.size.width;
        EXPECT_NEAR(m.titleKern, c.titleKern, 1e-9) << c.size.width;
        EXPECT_NEAR(m.lineSpacing, c.lineSpacing, 1e-9) << c.size.width;
        EXPECT_NEAR(m.width, c.width, 1e-9) << c.size.width;
    }
}

TEST(SaverPosterView, ModesDrawBlackThePosterOrTheMessage) {
    const platform::Size size{192, 108};
    SaverPosterView poster;
    // The picture is shared by all posters and not held by this one, so the test sets it here and
    // clears it at its end for whatever runs after it.
    SaverPosterView::still() = stripes(384, 108);

    poster.mode = SaverPosterView::Mode::black;
    auto image = render(poster, size);
    ASSERT_TRUE(image);
    // The third point lies where poster mode draws its title, so black mode must leave out the
    // title as well as the picture.
    for (const auto& [x, y] : std::array<std::pair<int, int>, 3>{{{0, 0}, {96, 54}, {15, 95}}}) {
        const auto p = pixelAt(*image, std::uint32_t(x), std::uint32_t(y));
        EXPECT_EQ(p.r + p.g + p.b, 0);
    }

    // The picture fills the view at scale 1 (the larger of 0.5 and 1): only its green middle shows.
    poster.mode = SaverPosterView::Mode::poster;
    image = render(poster, size);
    ASSERT_TRUE(image);
    EXPECT_EQ(pixelAt(*image, 0, 0).g, 255);
    EXPECT_EQ(pixelAt(*image, 191, 0).g, 255);
    EXPECT_EQ(pixelAt(*image, 191, 0).r + pixelAt(*image, 191, 0).b, 0);
    // The title lies over the lower-left corner: something there is lighter than the pure green.
    int lit = 0;
    for (std::uint32_t y = 80; y < 100; ++y) {
        for (std::uint32_t x = 12; x < 80; ++x) lit += pixelAt(*image, x, y).r > 100 ? 1 : 0;
    }
    EXPECT_GT(lit, 10);

    // The message is centred: text in the middle band, black corners.
    poster.mode = SaverPosterView::Mode::needsApp;
    image = render(poster, {500, 300});
    ASSERT_TRUE(image);
    int centre = 0;
    // The columns 30 to 469 are the message's own: at 500 x 300 it is 440 wide, which leaves 30 on
    // either side.
    for (std::uint32_t y = 100; y < 200; ++y) {
        for (std::uint32_t x = 30; x < 470; ++x) centre += pixelAt(*image, x, y).r > 60 ? 1 : 0;
    }
    EXPECT_GT(centre, 100);
    EXPECT_EQ(pixelAt(*image, 2, 2).r, 0);
    EXPECT_EQ(pixelAt(*image, 497, 297).r, 0);
    SaverPosterView::still() = nullptr;
}

} // namespace
