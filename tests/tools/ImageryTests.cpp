#include "Imagery.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <functional>
#include <string>
#include <vector>

namespace sample {
namespace {

using Pixel = std::function<std::array<std::uint8_t, 3>(std::uint32_t x, std::uint32_t y)>;

/// A JPEG at the highest quality without chroma subsampling, so that flat areas keep their codes.
std::vector<std::uint8_t> jpeg(std::uint32_t width, std::uint32_t height, int components, const Pixel& pixel) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    for (int c = 0; c < info.num_components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(std::size_t(width) * components);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto p = pixel(x, y);
            for (int c = 0; c < components; ++c) row[std::size_t(x) * components + c] = p[std::size_t(c)];
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// West half red, east half blue: 32 x 16 pixels of 11.25 degrees.
std::array<std::uint8_t, 3> halves(std::uint32_t x, std::uint32_t) {
    return x < 16 ? std::array<std::uint8_t, 3>{255, 0, 0} : std::array<std::uint8_t, 3>{0, 0, 255};
}

TEST(SampleImagery, SamplesBilinearlyWithinAPixelAndAveragesOverLargerTexels) {
    const auto picture = Imagery::decodeJpeg(jpeg(32, 16, 3, halves));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 32u);
    EXPECT_EQ(picture->height(), 16u);
    struct Case {
        double lon, lat, footprint;
        std::array<double, 3> linear;
    };
    const Case cases[] = {
        {-90, 30, 1, {1, 0, 0}},     // inside the west half
        {90, -30, 1, {0, 0, 1}},     // inside the east half
        {0, 0, 1, {0.5, 0, 0.5}},    // on the seam: the two neighbours blended
        {180, 0, 1, {0.5, 0, 0.5}},  // across the date line, the first and last columns
        {0, 0, 180, {0.5, 0, 0.5}},  // a texel the size of the map: the mean of all 16 x 16 pixels around it
        {-90, 0, 90, {1, 0, 0}},     // a large texel still inside the west half
    };
    for (const Case& c : cases) {
        const auto v = picture->at(c.lon, c.lat, c.footprint);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(v[i], c.linear[i], 0.03) << "at " << c.lon << ", " << c.lat << " channel " << i;
    }
}

TEST(SampleImagery, GreyPicturesAndCodesRoundTripThroughLinear) {
    const auto picture = Imagery::decodeJpeg(jpeg(16, 8, 1, [](std::uint32_t, std::uint32_t) {
        return std::array<std::uint8_t, 3>{200, 0, 0};
    }));
    ASSERT_TRUE(picture);
    const auto texel = picture->texel(Region{}, 3, 2, 8, 4);
    EXPECT_EQ(texel[0], texel[1]);
    EXPECT_EQ(texel[0], texel[2]);
    EXPECT_NEAR(srgbCode(texel[0]), 200, 1);
    EXPECT_NEAR(greyCode(texel), 200, 1);
}

TEST(SampleImagery, RefusesWhatIsNotAWholePicture) {
    const auto whole = jpeg(32, 16, 3, halves);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"not a JPEG", {'N', 'B', 'T', 'X', 0, 0, 0, 0}},
        {"header only", {whole.begin(), whole.begin() + 4}},
        {"cut in the scan", {whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * 2 / 3)}},
    };
    for (const Case& c : cases) EXPECT_FALSE(Imagery::decodeJpeg(c.bytes)) << c.name;
    EXPECT_FALSE(Imagery::load("/nonexistent/planet.jpg"));
}

} // namespace
} // namespace sample
