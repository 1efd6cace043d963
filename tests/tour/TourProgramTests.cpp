#include "support/ChildProcess.hpp"
#include "support/TempFolder.hpp"
#include "platform/draw/PNG.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

/// Runs `arguments` (the program first) with standard output and error into files, in this process's
/// environment with `environment` ("NAME=value") added; its exit status, or -1 when it did not end
/// normally.
int run(const std::vector<std::string>& arguments, const fs::path& out, const fs::path& err,
        const std::vector<std::string>& environment = {}) {
    testing_support::ChildProcess program(arguments, out, err, environment);
    const auto end = program.wait(300);
    return end.exited ? end.status : -1;
}

/// The mean of one channel of the RGBA pixels (0 red, 1 green, 2 blue) over a band of rows.
double meanOf(const platform::PNGImage& image, int channel, uint32_t fromRow, uint32_t toRow) {
    double sum = 0;
    for (uint32_t y = fromRow; y < toRow; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) sum += image.rgba[(y * image.width + x) * 4 + channel];
    }
    return sum / (double(toRow - fromRow) * image.width);
}

TEST(TourProgram, PlaysTheSampleTourHeadlessAndSavesSnapshotsOfItsSky) {
    testing_support::TempFolder folder;
    const fs::path shot = folder.path() / "sky.png";
    const int status = run({NIMBREL_SAVER, "-saverAppPath", NIMBREL_SAMPLE_APP, "-headless", "1", "-startPlanet",
                            "earth", "-snapshotPath", shot.string(), "-snapshotAt", "1,5.5", "-snapshotQuit", "1"},
                           folder.path() / "out.txt", folder.path() / "err.txt");
    const std::string out = readText(folder.path() / "out.txt");
    const std::string err = readText(folder.path() / "err.txt");
    ASSERT_EQ(status, 0) << err;

    EXPECT_THAT(out, HasSubstr("LAUNCH reveal at "));
    EXPECT_THAT(out, HasSubstr("PERF canyon t="));
    EXPECT_THAT(err, HasSubstr("Nimbrel: scene earth/canyon starts"));
    EXPECT_THAT(err, HasSubstr("Nimbrel: SNAPSHOT done, quitting"));

    for (const char* name : {"sky_1s.png", "sky_5.5s.png"}) {
        const std::string bytes = readText(folder.path() / name);
        const auto image = platform::decodePNG(bytes.data(), bytes.size());
        ASSERT_TRUE(image) << name;
        ASSERT_EQ(image->width, 960u);
        ASSERT_EQ(image->height, 540u);
        // Earth by day, looking down a little: the sky lit everywhere, bluer than red and brightest
        // towards the horizon about a third of the way down; the ground below it, darker and less blue.
        const uint32_t h = image->height;
        const double topBlue = meanOf(*image, 2, 0, h / 10);
        const double horizonBlue = meanOf(*image, 2, h / 5, h / 4);
        const double horizonRed = meanOf(*image, 0, h / 5, h / 4);
        const double groundBlue = meanOf(*image, 2, h * 8 / 10, h * 9 / 10);
        EXPECT_GT(topBlue, 10) << name;
        EXPECT_GT(horizonBlue, topBlue) << name;
        EXPECT_GT(horizonBlue, horizonRed) << name;
        EXPECT_LT(groundBlue, horizonBlue - 20) << name;
    }
}

TEST(TourProgram, TheSaverOptionsReachTheSettingsTheTourReads) {
    testing_support::TempFolder folder;
    folder.write("config/nimbrel/saver.json", R"({"planetChoice": "moon", "labelsEnabled": false})");
    folder.write("config/nimbrel/settings.json", R"({"planetChoice": "mars"})");
    const int status = run({NIMBREL_SAVER, "-saverAppPath", NIMBREL_SAMPLE_APP, "-headless", "1", "-snapshotPath",
                            (folder.path() / "shot.png").string(), "-snapshotAt", "0.5", "-snapshotQuit", "1"},
                           folder.path() / "out.txt", folder.path() / "err.txt",
                           {"XDG_CONFIG_HOME=" + (folder.path() / "config").string()});
    ASSERT_EQ(status, 0) << readText(folder.path() / "err.txt");
    const std::string settings = readText(folder.path() / "config/nimbrel/settings.json");
    EXPECT_THAT(settings, HasSubstr(R"("planetChoice": "moon")"));
    EXPECT_THAT(settings, HasSubstr(R"("labelsEnabled": false)"));
}

} // namespace
