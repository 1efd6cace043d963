/*
 * Compares an image with a stored PNG and turns the outcome into a GoogleTest assertion.
 * matchesGolden() supplies the build's folders and the update switch from the environment, while
 * check() works on whatever folders it is given, so it can also run against temporary ones. It
 * either overwrites the golden, or reads it, compares the sizes and lets compare() count the
 * differing pixels, leaving PNGs to inspect on a failure.
 */
#include "support/golden/GoldenImage.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace golden {

namespace {

std::optional<platform::PNGImage> readPNG(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives nullopt, which check() reports as a missing golden.
    if (!in) return std::nullopt;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return platform::decodePNG(bytes.data(), bytes.size());
}

bool writePNG(const std::filesystem::path& path, const platform::PNGImage& image) {
    const auto bytes = platform::encodePNG(image.rgba.data(), image.width, image.height, std::size_t(image.width) * 4,
                                           platform::PNGPixels::rgba8);
    if (!bytes) return false;
    std::error_code ec;
    // An error here is dropped because it resurfaces below: without the folder the stream cannot
    // open, and the function returns false.
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    return bool(out);
}

bool updating() {
    const char* value = std::getenv("NIMBREL_UPDATE_GOLDENS");
    // Only the exact text 1 switches updating on; an unset, empty or other value leaves the
    // goldens alone.
    return value && std::string(value) == "1";
}

std::string sizeText(const platform::PNGImage& image) {
    return std::to_string(image.width) + "x" + std::to_string(image.height);
}

} // namespace

Comparison compare(const platform::PNGImage& expected, const platform::PNGImage& actual, Tolerance tolerance) {
    Comparison c;
    c.pixels = std::uint64_t(actual.width) * actual.height;
    c.difference = {actual.width, actual.height, std::vector<std::uint8_t>(actual.rgba.size())};
    for (std::size_t i = 0; i + 3 < actual.rgba.size() && i + 3 < expected.rgba.size(); i += 4) {
        // A pixel counts once, by its worst channel, alpha included. With a limit of 5, a channel
        // going from 100 to 105 is still accepted and 106 is not.
        int largest = 0;
        for (std::size_t k = 0; k < 4; ++k)
            largest = std::max(largest, std::abs(int(actual.rgba[i + k]) - int(expected.rgba[i + k])));
        c.largestDifference = std::max(c.largestDifference, largest);
        std::uint8_t* out = &c.difference.rgba[i];
        if (largest > tolerance.channel) {
            ++c.beyondTolerance;
            out[0] = 255, out[1] = 0, out[2] = 0;
        } else {
            // Dividing by four caps the dimmed channels at 63, so the red pixels stand out; a
            // value of 40 becomes 10.
            for (std::size_t k = 0; k < 3; ++k) out[k] = std::uint8_t(actual.rgba[i + k] / 4);
        }
        out[3] = 255;
    }
    return c;
}

std::filesystem::path goldenPath(const std::string& name) {
    return std::filesystem::path(NIMBREL_GOLDEN_DIR) / (name + ".png");
}

std::filesystem::path failureFolder() { return NIMBREL_GOLDEN_OUT; }

::testing::AssertionResult matchesGolden(const std::string& name, const platform::PNGImage& actual,
                                         Tolerance tolerance) {
    return check(name, actual, tolerance, NIMBREL_GOLDEN_DIR, failureFolder(), updating());
}

::testing::AssertionResult check(const std::string& name, const platform::PNGImage& actual, Tolerance tolerance,
                                 const std::filesystem::path& goldenFolder, const std::filesystem::path& outFolder,
                                 bool update) {
    const auto golden = goldenFolder / (name + ".png");
    // Tested before the update branch, so that an empty or inconsistent image cannot replace a
    // golden.
    if (actual.width == 0 || actual.height == 0 || actual.rgba.size() != std::size_t(actual.width) * actual.height * 4)
        return ::testing::AssertionFailure() << name << ": no image to compare";
    if (update) {
        if (!writePNG(golden, actual)) return ::testing::AssertionFailure() << "cannot write the golden " << golden;
        return ::testing::AssertionSuccess() << "updated the golden " << golden;
    }

    const auto actualPath = outFolder / (name + ".actual.png");
    const auto diffPath = outFolder / (name + ".diff.png");
    const auto expected = readPNG(golden);
    const char* refresh = " (to accept the new image: NIMBREL_UPDATE_GOLDENS=1 ctest --test-dir build -R Golden)";
    if (!expected) {
        writePNG(actualPath, actual);
        return ::testing::AssertionFailure() << "no golden " << golden << "; the image is in " << actualPath
                                             << refresh;
    }
    // compare() pairs pixels by byte offset alone: a 16x8 and an 8x16 image have equally long
    // buffers, yet their rows would not line up.
    if (expected->width != actual.width || expected->height != actual.height) {
        writePNG(actualPath, actual);
        return ::testing::AssertionFailure() << name << ": the image is " << sizeText(actual) << ", the golden "
                                             << sizeText(*expected) << "; the image is in " << actualPath << refresh;
    }
    const Comparison c = compare(*expected, actual, tolerance);
    // The limit is inclusive and not rounded: 2000 pixels at 0.001 allow 2, so a third fails. For
    // 128 pixels it is 0.128, so a single pixel fails the check and the message shows the limit as
    // 0.
    const double allowed = tolerance.fraction * double(c.pixels);
    if (double(c.beyondTolerance) <= allowed) return ::testing::AssertionSuccess();
    writePNG(actualPath, actual);
    writePNG(diffPath, c.difference);
    return ::testing::AssertionFailure() << name << ": " << c.beyondTolerance << " of " << c.pixels
                                         << " pixels differ by more than " << tolerance.channel
                                         << "/255 (at most " << std::uint64_t(allowed) << " may; the largest difference is "
                                         << c.largestDifference << "); the image is in " << actualPath
                                         << ", the difference in " << diffPath << refresh;
}

// The source must hold width * height * 4 bytes with no padding between rows, since one index
// walks both buffers. Its alpha bytes are never read.
platform::PNGImage fromBGRA(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height) {
    platform::PNGImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = bgra[i + 2];
        image.rgba[i + 1] = bgra[i + 1];
        image.rgba[i + 2] = bgra[i];
        image.rgba[i + 3] = 255;
    }
    return image;
}

} // namespace golden
