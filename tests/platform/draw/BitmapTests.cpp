// Bitmaps drawn in points over Cairo, images loaded by name, and text laid out with Pango: sizes in
// pixels and points, orientation, and text measured by its relations (never by one font's widths).

#include "platform/draw/DrawContext.hpp"
#include "platform/draw/Image.hpp"
#include "platform/draw/ImageRenderer.hpp"
#include "platform/draw/PNG.hpp"
#include "platform/draw/TextLayout.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace platform {
namespace {

TEST(ImageRenderer, PixelsAreThePointsTimesTheScaleRoundedUpAndAtLeastOne) {
    struct Case {
        Size points;
        double scale;
        Size pixels;
        Size imagePoints;
    };
    // 10.3 points at scale 2 are 20.6 pixels, rounded up to 21, and 21 / 2 gives the 10.5 points
    // that the image reports. An empty size still gets one pixel, which is half a point at scale
    // 2.
    const Case cases[] = {
        {{10.3, 5}, 2, {21, 10}, {10.5, 5}},
        {{0, 0}, 2, {1, 1}, {0.5, 0.5}},
        {{4, 3}, 0, {4, 3}, {4, 3}},   // a scale of 0 draws at 1
        {{4, 3}, -2, {4, 3}, {4, 3}},  // so does a negative one
    };
    for (const Case& c : cases) {
        const ImageRenderer renderer(c.points, {c.scale, false});
        // Drawing nothing is enough, as only the sizes are compared.
        const auto image = renderer.image([](DrawContext&) {});
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), c.pixels.width) << c.points.width << " at " << c.scale;
        EXPECT_EQ(image->pixelHeight(), c.pixels.height);
        EXPECT_EQ(image->size(), c.imagePoints);
    }
}

TEST(ImageRenderer, DrawsWithTheOriginAtTheTopLeftInPoints) {
    const auto image = ImageRenderer({10, 4}, {2, false}).image([](DrawContext& c) {
        c.fillRect({0, 0, 10, 1}, Color::white());
    });
    ASSERT_TRUE(image);
    EXPECT_EQ(image->alphaAt(0, 0), 255);
    // The canvas of 10 x 4 points has 20 x 8 pixels, so the filled row covers pixel rows 0 and 1
    // and this is its far corner.
    EXPECT_EQ(image->alphaAt(19, 1), 255) << "one point is two pixels";
    EXPECT_EQ(image->alphaAt(0, 2), 0);
    // With the origin at the bottom left, this row would be the filled one.
    EXPECT_EQ(image->alphaAt(0, 7), 0) << "the bottom row stays empty";
}

TEST(ImageRenderer, ABitmapTooLargeForTheMachineGivesNoImage) {
    EXPECT_FALSE(ImageRenderer({40000, 10}, {1, false}).image([](DrawContext&) {}));
    // Twice 1e300 is still a finite double but fits no integer type, so the size has to be judged
    // before it is converted to a pixel count.
    EXPECT_FALSE(ImageRenderer({1e300, 1e300}, {2, false}).image([](DrawContext&) {}));
}

TEST(Image, TheDoubleDensityResourceWinsWithTheSinglePointSize) {
    testing_support::TempFolder folder;
    const auto png = [](uint32_t w, uint32_t h) {
        const std::vector<uint8_t> rgba(std::size_t(w) * h * 4, 255);
        const auto bytes = encodePNG(rgba.data(), w, h, w * 4, PNGPixels::rgba8);
        return std::string(bytes->begin(), bytes->end());
    };
    folder.write("both.png", png(8, 4));
    // Both files stand for 8 x 4 points, so the pixel width below tells which of them was loaded.
    folder.write("both@2x.png", png(16, 8));
    folder.write("single.png", png(8, 4));
    folder.write("broken.png", "not a png");

    const auto both = Image::named(folder.path(), "both");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->pixelWidth(), 16u);
    EXPECT_EQ(both->scale(), 2);
    EXPECT_EQ(both->size(), (Size{8, 4}));
    const auto single = Image::named(folder.path(), "single");
    ASSERT_TRUE(single);
    EXPECT_EQ(single->scale(), 1);
    EXPECT_EQ(single->size(), (Size{8, 4}));
    // A file that is there but does not decode gives the same empty result as a missing one.
    EXPECT_FALSE(Image::named(folder.path(), "broken"));
    EXPECT_FALSE(Image::named(folder.path(), "missing"));
}

TEST(TextLayout, WrappingAndTabularDigitsShapeTheBox) {
    TextStyle style;
    style.font = Font::system(22);
    const std::string text = "A long description that wraps over several lines at a narrow width";
    // The height of one line serves as the unit for the wrapped text, whatever font the system
    // picks.
    const Size line = TextLayout(text, style).size();
    style.wrapWidth = 200;
    const Size wrapped = TextLayout(text, style).size();
    EXPECT_LE(wrapped.width, 200);
    EXPECT_GT(wrapped.height, 2 * line.height) << "three lines or more";
    EXPECT_GT(line.height, 22 * 0.9);

    TextStyle clock;
    clock.font = Font::system(30).tabular();
    // In a proportional font a 1 is often narrower than an 8; tabular digits share one width, so a
    // running clock keeps its size.
    EXPECT_DOUBLE_EQ(TextLayout("11:11:11", clock).size().width, TextLayout("88:88:88", clock).size().width);

    const FontMetrics m = fontMetrics(Font::system(30, Font::Weight::semibold, Font::Design::rounded));
    EXPECT_GT(m.ascender, 15);
    EXPECT_LT(m.descender, 0);
    EXPECT_GE(m.leading, 0);
}

TEST(TextLayout, RangesAreBytesOfTheTextAndMeasureOnAnyThread) {
    TextStyle style;
    style.font = Font::system(20);
    const std::string text = "\xF0\x9F\x8C\x8D at 12:00"; // an emoji of four bytes first
    const TextLayout layout(text, style);
    // The emoji takes bytes 0 to 3 and " at " bytes 4 to 7, so find gives 8, and five bytes from
    // there reach the end of the text. That is why both right edges meet below.
    const Rect clock = layout.rangeRect(text.find("12"), 5);
    const Rect whole = layout.rangeRect(0, text.size());
    EXPECT_GT(clock.x, 20) << "after the emoji and the word";
    EXPECT_NEAR(clock.maxX(), whole.maxX(), 0.01);
    EXPECT_GT(clock.width, 0);
    EXPECT_EQ(layout.rangeRect(text.size(), 3), Rect{});

    Size measured;
    // The join comes before the read of measured, so the two threads need no lock.
    std::thread([&] { measured = TextLayout(text, style).size(); }).join();
    EXPECT_EQ(measured, layout.size());
}

} // namespace
} // namespace platform
