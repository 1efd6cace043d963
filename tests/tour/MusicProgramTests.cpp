/*
 * Runs the real program as a child process on the sample app, headless and with music on, and
 * reads from its error output whether a suitable track was started. The program quits by itself
 * after its snapshot, and the wait is bounded in case it hangs.
 */
#include "support/ChildProcess.hpp"
#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A file that cannot be opened reads as empty text, so the checks on it fail without an exception.
std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(MusicProgram, TheSampleTourPlaysASampleTrackThatSuitsItsWorld) {
    testing_support::TempFolder folder;
    // LP_NUM_THREADS limits Mesa's software renderer to two threads.
    testing_support::ChildProcess program(
        {NIMBREL_SAVER, "-saverAppPath", NIMBREL_SAMPLE_APP, "-headless", "1", "-startPlanet", "earth", "-musicEnabled",
         "1", "-snapshotPath", (folder.path() / "shot.png").string(), "-snapshotAt", "2", "-snapshotQuit", "1"},
        folder.path() / "out.txt", folder.path() / "err.txt", {"LP_NUM_THREADS=2"});
    const auto end = program.wait(testing_support::hangBoundSeconds);
    const std::string err = readText(folder.path() / "err.txt");
    ASSERT_TRUE(end.exited && end.status == 0) << err;
    EXPECT_THAT(err, HasSubstr("Nimbrel: music available: yes"));
    // Every sample track suits the Earth: "Blue Hour" names it, "Open Sky" plays everywhere.
    EXPECT_THAT(err, ::testing::ContainsRegex("Nimbrel: music \"(Blue Hour|Open Sky)\" for earth"));
    EXPECT_THAT(err, Not(HasSubstr("GStreamer plugin is missing")));
}

} // namespace
