#pragma once

#include "platform/draw/PNG.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace golden {

/// How far an image may stray from its golden: at most `fraction` of the pixels may differ by more
/// than `channel` (out of 255) in any channel. Frames drawn by llvmpipe are close to exact; the slack
/// covers the CPU features its compiler picks on another machine.
struct Tolerance {
    int channel = 5;
    double fraction = 0.001;
};

/// The outcome of comparing two images of one size.
struct Comparison {
    std::uint64_t pixels = 0;
    std::uint64_t beyondTolerance = 0; // pixels with a channel more than `channel` away
    int largestDifference = 0;         // over every channel of every pixel
    platform::PNGImage difference;     // beyond the tolerance in red, the rest as the actual image dimmed
};

/// Compares `actual` with `expected` pixel by pixel; both must have the same size.
Comparison compare(const platform::PNGImage& expected, const platform::PNGImage& actual, Tolerance tolerance);

/// The committed golden image `<name>.png` under tests/golden/.
std::filesystem::path goldenPath(const std::string& name);
/// Where a failed check writes `<name>.actual.png` and `<name>.diff.png`: "golden/" in the build tree.
std::filesystem::path failureFolder();

/// Checks an RGBA8 image against `goldenFolder/<name>.png`, writing failures to `failureFolder`, or
/// replacing the golden when `update` is set.
::testing::AssertionResult check(const std::string& name, const platform::PNGImage& actual, Tolerance tolerance,
                                 const std::filesystem::path& goldenFolder, const std::filesystem::path& failureFolder,
                                 bool update);

/// Checks an RGBA8 image against its golden. On a mismatch (or a missing golden) it writes the actual
/// image and the difference image to `failureFolder()` and says where. With the environment variable
/// NIMBREL_UPDATE_GOLDENS=1 it writes the image as the new golden instead and passes.
::testing::AssertionResult matchesGolden(const std::string& name, const platform::PNGImage& actual,
                                         Tolerance tolerance = {});

/// An image from BGRA8 pixels as GPU frames are read back (alpha forced opaque), rows top first.
platform::PNGImage fromBGRA(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height);

} // namespace golden
