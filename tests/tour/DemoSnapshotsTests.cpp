// The demo's headless part (tools/demo-snapshots.sh) on the sample data: two of its scenes, from two
// worlds, each snapshot taken after its scene was revealed (so none is black), and their contact sheet.

#include "platform/draw/PNG.hpp"
#include "support/ChildProcess.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::optional<platform::PNGImage> readPNG(const fs::path& path) {
    const std::string bytes = readText(path);
    return platform::decodePNG(bytes.data(), bytes.size());
}

/// The mean of the red, green and blue codes of every pixel.
double meanCode(const platform::PNGImage& image) {
    double sum = 0;
    for (std::size_t i = 0; i < image.rgba.size(); ++i)
        if (i % 4 != 3) sum += image.rgba[i];
    return sum / (3.0 * double(image.width) * image.height);
}

TEST(DemoSnapshots, TwoScenesOfTheDemoAreRevealedBeforeTheirSnapshotsAndLaidOnTheSheet) {
    testing_support::TempFolder folder;
    const fs::path out = folder.path() / "out";
    // The demo's own setting: the automatic device class, which plays a software renderer low-end.
    testing_support::ChildProcess demo({"/bin/bash", NIMBREL_DEMO_SCRIPT, NIMBREL_BUILD_TREE, NIMBREL_SAMPLE_APP,
                                        out.string()},
                                       folder.path() / "out.txt", folder.path() / "err.txt",
                                       {"DEMO_SCENES=moon/rim@4 titan/limb@8", "NIMBREL_TESTS_KEEP_FULL_CLASS=0"});
    // Only a bound on a hang: two runs of the program side by side on a loaded machine.
    const auto end = demo.wait(540);
    ASSERT_TRUE(end.exited && end.status == 0) << testing_support::describe(end) << "\n"
                                               << readText(folder.path() / "err.txt");

    // A black frame has a mean of 0; the Moon's rim under its comet and Titan's haze limb lie far above.
    constexpr double blackFloor = 5;
    for (const char* name : {"01_moon_rim", "02_titan_limb"}) {
        SCOPED_TRACE(name);
        const auto shot = readPNG(out / (std::string(name) + ".png"));
        ASSERT_TRUE(shot) << readText(out / (std::string(name) + ".txt"));
        EXPECT_GT(meanCode(*shot), blackFloor);
        // Taken after the reveal of its scene.
        EXPECT_NE(readText(out / (std::string(name) + ".txt")).find("LAUNCH reveal at"), std::string::npos);
    }
    const auto sheet = readPNG(out / "tour-sheet.png");
    ASSERT_TRUE(sheet);
    EXPECT_GT(sheet->width, 2 * 480u);
    EXPECT_GT(meanCode(*sheet), blackFloor);
}

} // namespace
