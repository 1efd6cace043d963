// The golden-image check itself: where its tolerance ends, what it leaves behind on a failure, and
// the update mode.

#include "support/TempFolder.hpp"
#include "support/golden/GoldenImage.hpp"

#include <gtest/gtest.h>

namespace golden {
namespace {

using testing_support::TempFolder;

platform::PNGImage grey(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
    platform::PNGImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, value)};
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
    return image;
}

TEST(GoldenImage, ToleranceCountsPixelsBeyondTheChannelLimit) {
    const auto expected = grey(100, 20, 100); // 2000 pixels: 0.1 % allows 2
    struct Case {
        const char* name;
        int changed;    // pixels changed in their green channel
        int difference; // by how much
        bool passes;
    };
    const Case cases[] = {
        {"identical", 0, 0, true},
        {"all within the channel limit", 2000, 5, true},
        {"two beyond", 2, 6, true},
        {"three beyond", 3, 6, false},
        {"three far off", 3, 150, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto actual = expected;
        for (int i = 0; i < c.changed; ++i) actual.rgba[std::size_t(i) * 4 + 1] = std::uint8_t(100 + c.difference);
        const Comparison comparison = compare(expected, actual, {});
        EXPECT_EQ(comparison.largestDifference, c.difference);
        EXPECT_EQ(comparison.beyondTolerance, c.difference > 5 ? std::uint64_t(c.changed) : 0u);
        EXPECT_EQ(double(comparison.beyondTolerance) <= 0.001 * 2000, c.passes);
    }
}

TEST(GoldenImage, AFailureLeavesTheImageAndTheDifferenceAndTheUpdateReplacesTheGolden) {
    TempFolder goldens, out;
    const auto image = grey(16, 8, 40);

    // No golden yet: the check fails and leaves the image.
    auto result = check("frame", image, {}, goldens.path(), out.path(), false);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("NIMBREL_UPDATE_GOLDENS=1"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(out.path() / "frame.actual.png"));

    // The update writes the golden, and the same image then passes.
    EXPECT_TRUE(check("frame", image, {}, goldens.path(), out.path(), true));
    EXPECT_TRUE(std::filesystem::exists(goldens.path() / "frame.png"));
    EXPECT_TRUE(check("frame", image, {}, goldens.path(), out.path(), false));
    EXPECT_FALSE(std::filesystem::exists(out.path() / "frame.diff.png"));

    // A changed image fails with the difference image marking its pixels in red.
    auto changed = image;
    changed.rgba[4 * 17] = 200; // pixel (1, 1)
    changed.rgba[4 * 18] = 200;
    changed.rgba[4 * 19] = 200;
    result = check("frame", changed, {}, goldens.path(), out.path(), false);
    EXPECT_FALSE(result);
    const Comparison c = compare(image, changed, {});
    EXPECT_EQ(c.beyondTolerance, 3u);
    EXPECT_EQ(c.difference.rgba[4 * 17], 255);
    EXPECT_EQ(c.difference.rgba[4 * 17 + 1], 0);
    EXPECT_EQ(c.difference.rgba[0], 10); // an unchanged pixel, dimmed
    EXPECT_TRUE(std::filesystem::exists(out.path() / "frame.diff.png"));

    // A golden of another size fails.
    EXPECT_FALSE(check("frame", grey(8, 8, 40), {}, goldens.path(), out.path(), false));
}

} // namespace
} // namespace golden
