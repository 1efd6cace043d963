// The comet's CPU copy of an image: the level walk that stops at the first level not wider than asked,
// bounded by the file; the RG11B10 texels widened to floats; and the bilinear lookup inside the image's
// rectangle that clamps to the edge texels.

#include "NbtxWriter.hpp"
#include "giants/CPUImage.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace giants {
namespace {

/// A container whose levels start `width` x `height` and halve; every texel of level l holds
/// (l + 1, x, y) packed as RG11B10 (small integers are exact).
std::vector<std::uint8_t> levels(std::uint32_t width, std::uint32_t height, std::uint32_t count,
                                 std::uint32_t format = nbtx::rg11b10Float) {
    return nbtx::encode(nbtx::mipChain(format, 4, width, height, count, [](std::uint32_t l, std::uint32_t x, std::uint32_t y, std::uint8_t* t) {
        const std::uint32_t word = nbtx::packRG11B10(float(l + 1), float(x), float(y));
        std::memcpy(t, &word, 4);
    }));
}

std::optional<CPUImage> decode(const std::vector<std::uint8_t>& file, std::int64_t maxWidth) {
    return CPUImage::decode(file.data(), file.size(), maxWidth);
}

/// Writes the level record's word `index` (0 byte count, 1 row pitch, 2 width, 3 height) of the
/// record at `at`.
void setRecordWord(std::vector<std::uint8_t>& file, std::size_t at, int index, std::uint32_t value) {
    std::memcpy(file.data() + at + 4 * index, &value, 4);
}

TEST(CPUImage, TakesTheFirstLevelNotWiderThanAsked) {
    const auto file = levels(256, 128, 4); // 256, 128, 64 and 32 texels wide
    const struct {
        std::int64_t maxWidth;
        int width;
    } cases[] = {{192, 128}, {64, 64}, {256, 256}, {1000, 256}, {32, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxWidth);
        const auto image = decode(file, c.maxWidth);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.width / 2);
        ASSERT_EQ(image->rgb.size(), std::size_t(c.width * c.width / 2));
        // The level's own texels, row-major from the file's first row.
        const int level = int(std::log2(256 / c.width));
        EXPECT_EQ(image->rgb[0], (std::array<float, 3>{float(level + 1), 0, 0}));
        EXPECT_EQ(image->rgb[std::size_t(3 * c.width + 5)], (std::array<float, 3>{float(level + 1), 5, 3}));
    }
    EXPECT_FALSE(decode(file, 31)) << "every level is wider";
}

TEST(CPUImage, RefusesFilesThatAreNotRG11B10OrRunPastTheirEnd) {
    const auto good = levels(8, 4, 2);
    auto badMagic = good;
    badMagic[0] = 'X';
    auto longFirstLevel = levels(64, 8, 3);
    // The first level claims more data than the file holds: the walk stops, though a later level fits.
    setRecordWord(longFirstLevel, 24, 0, 1u << 20);
    auto rowsPastData = good;
    setRecordWord(rowsPastData, 24, 1, 64); // 4 rows 64 bytes apart in 128 bytes of data
    auto overlappingRows = good;
    setRecordWord(overlappingRows, 24, 1, 0); // a pitch of 0 would repeat one row any number of times
    setRecordWord(overlappingRows, 24, 3, 0xffffffffu);
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::int64_t maxWidth;
    } cases[] = {
        {"24 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 24), 100},
        {"record cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 30), 100},
        {"magic", badMagic, 100},
        {"RGBA8 format", levels(8, 4, 2, nbtx::rgba8Unorm), 100},
        {"first level past the end", longFirstLevel, 16},
        {"rows past the level's data", rowsPastData, 100},
        {"rows overlapping", overlappingRows, 100},
    };
    for (const auto& c : cases) EXPECT_FALSE(CPUImage::decode(c.bytes.data(), c.bytes.size(), c.maxWidth)) << c.what;
    EXPECT_TRUE(decode(good, 100));

    const testing_support::TempFolder folder;
    EXPECT_FALSE(CPUImage::load(folder.path() / "missing.nbt", 100));
    EXPECT_FALSE(CPUImage::load(folder.path(), 100)) << "a folder";
    const auto path = folder.write("image.nbt", std::string(good.begin(), good.end()));
    EXPECT_EQ(CPUImage::load(path, 100)->width, 8);
}

TEST(CPUImage, WidensPackedTexelsExactly) {
    EXPECT_EQ(unpackRG11B10(0x781E03C0u), (std::array<float, 3>{1, 1, 1}));
    EXPECT_EQ(unpackRG11B10(0), (std::array<float, 3>{0, 0, 0}));
    // The largest finite values, and the smallest subnormal of each channel.
    EXPECT_EQ(unpackRG11B10(0x7bfu | 0x7bfu << 11 | 0x3dfu << 22), (std::array<float, 3>{65024, 65024, 64512}));
    EXPECT_EQ(unpackRG11B10(1u | 1u << 11 | 1u << 22), (std::array<float, 3>{std::ldexp(1.0f, -20), std::ldexp(1.0f, -20),
                                                                            std::ldexp(1.0f, -19)}));
}

/// A 4 x 2 image whose texel (x, y) is (10 y + x, 0, 1).
CPUImage grid() {
    CPUImage image;
    image.width = 4;
    image.height = 2;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) image.rgb.push_back({float(10 * y + x), 0, 1});
    return image;
}

TEST(CPUImage, SamplesBilinearlyInsideItsRectangleWithEdgesClamped) {
    const CPUImage image = grid();
    const std::array<double, 4> rect{-2, 2, 0, 1}; // u from -2 to 2, v from 0 (bottom row) to 1 (top row)
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double u, v;
        std::optional<float> red;
    } cases[] = {
        {-2, 1, 0.0f},      // (uMin, vMax): the top-left texel
        {2, 0, 13.0f},      // (uMax, vMin): the bottom-right texel, edges included
        {-1.5, 0.75, 0.0f}, // the top-left texel's centre
        {-1, 0.75, 0.5f},   // between the first two texels of the top row
        {0.5, 0.5, 7.0f},   // on texel column 2, halfway between the rows
        {-2.1, 0.5, std::nullopt},
        {0, 1.01, std::nullopt},
        {nan, 0.5, std::nullopt},
        {0, nan, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.u << ", " << c.v);
        const auto s = image.sample({c.u, c.v}, rect);
        ASSERT_EQ(s.has_value(), c.red.has_value());
        if (!s) continue;
        EXPECT_FLOAT_EQ((*s)[0], *c.red);
        EXPECT_FLOAT_EQ((*s)[2], 1);
    }
    EXPECT_FALSE(image.sample({0, 0.5}, {1, 1, 0, 1})) << "uMin equal to uMax covers nothing";
    EXPECT_FALSE(image.sample({0, 0}, {0, 0, 0, 0}));
    EXPECT_FALSE(CPUImage{}.sample({0, 0.5}, rect)) << "an image without texels";
    CPUImage lying = grid();
    lying.width = 40; // more texels claimed than held
    EXPECT_FALSE(lying.sample({0, 0.5}, rect));
}

} // namespace
} // namespace giants
