/*
 * Checks the PNG encoder and decoder against each other and against files written directly with
 * libpng. Generated pixels go through encodePNG and decodePNG and are compared as tightly packed
 * RGBA bytes. Where encodePNG cannot make the input, such as other colour types or a side over the
 * limit, libpng's simplified interface writes the file and decodePNG alone is tested. Both
 * functions return an empty result on bad input, which each case checks before it uses the image.
 */
#include "platform/draw/PNG.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <vector>

namespace {

using platform::decodePNG;
using platform::encodePNG;
using platform::PNGPixels;

/// `width` x `height` RGBA8 pixels that differ from each other in every channel, alpha included.
std::vector<uint8_t> pattern(uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    // The bytes start 0, 37, 74, 111 and the second pixel starts at 4 * 37 + 11 = 159, so swapped
    // channels or shifted pixels show up in the comparison.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t((i * 37 + i / 4 * 11 + i / 97) & 0xff);
    return rgba;
}

TEST(PNG, RoundTripKeepsEveryRgbaPixel) {
    // A single pixel, odd sides, and a wide image of few rows.
    for (auto [w, h] : {std::pair{1u, 1u}, {37u, 23u}, {256u, 3u}}) {
        const auto rgba = pattern(w, h);
        const auto png = encodePNG(rgba.data(), w, h, size_t(w) * 4, PNGPixels::rgba8);
        ASSERT_TRUE(png);
        const auto image = decodePNG(png->data(), png->size());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, w);
        EXPECT_EQ(image->height, h);
        EXPECT_EQ(image->rgba, rgba) << w << "x" << h;
    }
}

TEST(PNG, BgraFramesBecomeOpaqueRgbImages) {
    // Rows of a read-back frame with padding after each row and junk in the alpha byte.
    const uint32_t w = 5, h = 4;
    // 5 pixels take 20 bytes and the padding 12, so each row starts 32 bytes after the one before.
    const size_t pitch = w * 4 + 12;
    // The padding keeps 0xEE, so an encoder that took rows as tightly packed would put these bytes
    // into the picture and fail the comparison.
    std::vector<uint8_t> bgra(pitch * h, 0xEE);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &bgra[y * pitch + x * 4];
            p[0] = uint8_t(10 * x);      // blue
            p[1] = uint8_t(50 + y);      // green
            p[2] = uint8_t(200 - x - y); // red
            p[3] = uint8_t(x * y);       // ignored
        }
    const auto png = encodePNG(bgra.data(), w, h, pitch, PNGPixels::bgra8IgnoringAlpha);
    ASSERT_TRUE(png);
    const auto image = decodePNG(png->data(), png->size());
    ASSERT_TRUE(image);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = &image->rgba[(y * w + x) * 4];
            EXPECT_EQ(p[0], 200 - x - y);
            EXPECT_EQ(p[1], 50 + y);
            EXPECT_EQ(p[2], 10 * x);
            // The source alpha was x * y, which is 0 along the first row and column; the encoder
            // must not let it through.
            EXPECT_EQ(p[3], 255);
        }
}

/// A PNG of another colour type, written with libpng's simplified interface from RGBA8 pixels.
std::vector<uint8_t> writeWithFormat(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, uint32_t format) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = format;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // Convert the RGBA source into the format's own layout by reading it back through libpng.
    png_image source{};
    source.version = PNG_IMAGE_VERSION;
    source.width = w;
    source.height = h;
    source.format = PNG_FORMAT_RGBA;
    // The macro gives an upper bound for the encoded size. The write call takes the capacity in
    // size and leaves the number of bytes used there.
    std::vector<uint8_t> encoded(PNG_IMAGE_PNG_SIZE_MAX(source));
    size_t size = encoded.size();
    EXPECT_TRUE(png_image_write_to_memory(&source, encoded.data(), &size, 0, rgba.data(), 0, nullptr));
    png_image reread{};
    reread.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&reread, encoded.data(), size));
    // Changing the format between the two read calls makes libpng convert the pixels while it
    // finishes the read.
    reread.format = format;
    std::vector<uint8_t> colormap(PNG_IMAGE_COLORMAP_SIZE(reread));
    EXPECT_TRUE(png_image_finish_read(&reread, nullptr, pixels.data(), 0, colormap.empty() ? nullptr : colormap.data()));
    // The read that built the palette sets how many entries it has; the writer needs that count
    // along with the colours.
    image.colormap_entries = reread.colormap_entries;
    std::vector<uint8_t> out(PNG_IMAGE_PNG_SIZE_MAX(image));
    size = out.size();
    // The 0 after size turns off the conversion to 8 bits, so the linear format is written with 16
    // bits a channel.
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0,
                                          colormap.empty() ? nullptr : colormap.data()));
    out.resize(size);
    return out;
}

TEST(PNG, DecodesEveryColourTypeAsRgba) {
    // Grey levels that every format, palettes included, holds exactly; every other pixel transparent.
    const uint32_t w = 6, h = 2;
    std::vector<uint8_t> rgba;
    for (uint32_t i = 0; i < w * h; ++i) {
        // The levels are 0, 51, 102, 153, 204 and 255, the same in both rows. Odd pixels are
        // opaque, so 51, 153 and 255 are the greys compared later.
        const uint8_t v = uint8_t(i % 6 * 51);
        rgba.insert(rgba.end(), {v, v, v, uint8_t(i % 2 ? 255 : 0)});
    }
    struct Case {
        const char* name;
        uint32_t format;
        // Formats without an alpha channel lose the transparency on writing, and the decoder must
        // then fill in 255.
        bool keepsAlpha;
    };
    const Case cases[] = {
        {"grey", PNG_FORMAT_GRAY, false},
        {"grey and alpha", PNG_FORMAT_GA, true},
        {"rgb", PNG_FORMAT_RGB, false},
        {"16-bit rgba", PNG_FORMAT_LINEAR_RGB_ALPHA, true},
        {"palette with transparency", PNG_FORMAT_RGBA | PNG_FORMAT_FLAG_COLORMAP, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto png = writeWithFormat(rgba, w, h, c.format);
        const auto image = decodePNG(png.data(), png.size());
        ASSERT_TRUE(image);
        ASSERT_EQ(image->rgba.size(), rgba.size());
        for (size_t i = 0; i < w * h; ++i) {
            const uint8_t alpha = c.keepsAlpha ? rgba[i * 4 + 3] : 255;
            EXPECT_EQ(image->rgba[i * 4 + 3], alpha) << i;
            // Opaque source pixels keep their grey (the 16-bit format goes through linear values and
            // may round it); transparent ones lose their colour.
            if (rgba[i * 4 + 3] == 255 && c.format != PNG_FORMAT_LINEAR_RGB_ALPHA) {
                EXPECT_EQ(image->rgba[i * 4], rgba[i * 4]) << i;
                EXPECT_EQ(image->rgba[i * 4 + 2], rgba[i * 4 + 2]) << i;
            }
        }
    }
}

TEST(PNG, BrokenDataIsRejectedWithoutCrashing) {
    const auto rgba = pattern(16, 16);
    const auto png = encodePNG(rgba.data(), 16, 16, 64, PNGPixels::rgba8);
    ASSERT_TRUE(png);
    // Every truncation.
    for (size_t n = 0; n < png->size(); ++n) EXPECT_FALSE(decodePNG(png->data(), n)) << n;
    // Flipped bytes fail their checksums (or, in the few unchecked places, still decode sanely).
    for (size_t at = 8; at < png->size(); at += 7) {
        auto broken = *png;
        broken[at] ^= 0x5a;
        if (auto image = decodePNG(broken.data(), broken.size())) {
            EXPECT_EQ(image->rgba.size(), image->width * image->height * 4u);
        }
    }
    EXPECT_FALSE(decodePNG(nullptr, 100));
    const char text[] = "not a png at all";
    // The size counts the terminating zero as well, so 17 bytes are offered.
    EXPECT_FALSE(decodePNG(text, sizeof text));
}

TEST(PNG, OversizedImagesAreRejected) {
    // A valid header claiming 20000 x 1 pixels.
    std::vector<uint8_t> row(20000 * 4, 7);
    // The pitch of 80000 bytes is more than the 65536 that 16384 pixels need; the rest of the row
    // counts as padding.
    const auto wide = encodePNG(row.data(), 16384, 1, row.size(), PNGPixels::rgba8);
    ASSERT_TRUE(wide); // the largest side allowed
    EXPECT_TRUE(decodePNG(wide->data(), wide->size()));
    EXPECT_FALSE(encodePNG(row.data(), 20000, 1, row.size(), PNGPixels::rgba8));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 20000;
    image.height = 1;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> out(PNG_IMAGE_PNG_SIZE_MAX(image));
    size_t size = out.size();
    // encodePNG refuses this width, so libpng writes the file that the decoder has to turn down by
    // itself.
    ASSERT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, row.data(), 0, nullptr));
    EXPECT_FALSE(decodePNG(out.data(), size));
}

TEST(PNG, EncodingNeedsPixelsAndWholeRows) {
    const auto rgba = pattern(4, 4);
    EXPECT_FALSE(encodePNG(nullptr, 4, 4, 16, PNGPixels::rgba8));
    EXPECT_FALSE(encodePNG(rgba.data(), 0, 4, 16, PNGPixels::rgba8));
    EXPECT_FALSE(encodePNG(rgba.data(), 4, 0, 16, PNGPixels::rgba8));
    // Four pixels need 16 bytes, so a pitch of 15 would make the rows overlap.
    EXPECT_FALSE(encodePNG(rgba.data(), 4, 4, 15, PNGPixels::rgba8));
}

} // namespace
