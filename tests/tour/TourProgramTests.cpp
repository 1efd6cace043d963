#include "platform/draw/PNG.hpp"
#include "platform/foundation/DefaultsValue.hpp"
#include "support/ChildProcess.hpp"
#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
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
    const auto end = program.wait(testing_support::hangBoundSeconds);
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
                            "earth", "-snapshotPath", shot.string(), "-snapshotAt", "1,5.5", "-snapshotQuit", "1",
                            // A loaded machine's ladder would shrink the frame the snapshots copy.
                            "-renderScale", "1", "-width", "480", "-height", "270"},
                           folder.path() / "out.txt", folder.path() / "err.txt");
    const std::string out = readText(folder.path() / "out.txt");
    const std::string err = readText(folder.path() / "err.txt");
    ASSERT_EQ(status, 0) << err;

    EXPECT_THAT(out, HasSubstr("LAUNCH reveal at "));
    EXPECT_THAT(out, HasSubstr("PERF canyon t="));
    EXPECT_THAT(err, HasSubstr("Nimbrel: scene earth/canyon starts"));
    EXPECT_THAT(err, HasSubstr("Nimbrel: SNAPSHOT done, quitting"));

    // The Earth's own ground and sky wait for its pipelines and tables, built in the background; the
    // frames before draw the renderer's plain ground and sky. The launch cover lifts at its timeout
    // whether or not they are in (on a cold shader cache and a busy machine they take many seconds),
    // so the Earth's blue is asked for only of a run whose builds ended before the reveal, as the log
    // tells; every snapshot is of a drawn frame either way.
    const auto prewarmed = err.find("Nimbrel: earth pipelines prewarmed in ");
    const bool earthSky = prewarmed != std::string::npos && prewarmed < err.find("Nimbrel: LAUNCH reveal ");
    for (const char* name : {"sky_1s.png", "sky_5.5s.png"}) {
        const std::string bytes = readText(folder.path() / name);
        const auto image = platform::decodePNG(bytes.data(), bytes.size());
        ASSERT_TRUE(image) << name;
        ASSERT_EQ(image->width, 480u);
        ASSERT_EQ(image->height, 270u);
        // Looking down a little by day: the sky lit everywhere and brightest towards the horizon about a
        // third of the way down, the ground below it darker; the Earth's sky bluer than red there.
        const uint32_t h = image->height;
        const double topBlue = meanOf(*image, 2, 0, h / 10);
        const double horizonBlue = meanOf(*image, 2, h / 5, h / 4);
        const double horizonRed = meanOf(*image, 0, h / 5, h / 4);
        const double groundBlue = meanOf(*image, 2, h * 8 / 10, h * 9 / 10);
        EXPECT_GT(topBlue, 10) << name;
        EXPECT_GT(horizonBlue, topBlue) << name;
        EXPECT_LT(groundBlue, horizonBlue - 20) << name;
        if (earthSky) {
            EXPECT_GT(horizonBlue, horizonRed) << name;
        }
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
    // The saver's tour plays every world, whatever a world choice in either file says.
    EXPECT_THAT(settings, HasSubstr(R"("planetChoice": "both")"));
    EXPECT_THAT(settings, HasSubstr(R"("labelsEnabled": false)"));
}

// Installed into a prefix, the program finds what it loads at run time under the prefix alone: it plays
// the sample data from another folder, with nothing of its environment pointing into the build tree.
TEST(TourProgram, InstalledIntoAPrefixItPlaysFromThere) {
    testing_support::TempFolder folder;
    const fs::path prefix = folder.path() / "prefix";
    ASSERT_EQ(run({NIMBREL_CMAKE, "--install", NIMBREL_BUILD_TREE, "--prefix", prefix.string()},
                  folder.path() / "install.txt", folder.path() / "install-err.txt"),
              0)
        << readText(folder.path() / "install-err.txt");
    const fs::path program = prefix / "bin/nimbrel-saver";
    EXPECT_TRUE(fs::is_regular_file(program));
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/nimbrel/shaders/terrain.glsl"));
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/xscreensaver/config/nimbrel-saver.xml"));

    const fs::path elsewhere = folder.path() / "elsewhere";
    fs::create_directories(elsewhere);
    const int status = run({"/usr/bin/env", "--chdir=" + elsewhere.string(), program.string(), "-saverAppPath",
                            NIMBREL_SAMPLE_APP, "-headless", "1", "-snapshotPath", "shot.png", "-snapshotAt", "1",
                            "-snapshotQuit", "1"},
                           folder.path() / "out.txt", folder.path() / "err.txt",
                           {"NIMBREL_RESOURCE_DIR=", "NIMBREL_BUILD_DIR=",
                            "XDG_CONFIG_HOME=" + (folder.path() / "config").string()});
    const std::string err = readText(folder.path() / "err.txt");
    ASSERT_EQ(status, 0) << err;
    EXPECT_THAT(err, HasSubstr("Nimbrel: SNAPSHOT done, quitting"));
    EXPECT_TRUE(fs::is_regular_file(elsewhere / "shot.png")) << err;
}

/// The scene keys of the lines "Nimbrel: scene <body>/<site> starts", in order.
std::vector<std::string> scenesStarted(const std::string& log) {
    std::vector<std::string> scenes;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const std::string head = "Nimbrel: scene ";
        const auto at = line.find(head);
        if (at == std::string::npos || !line.ends_with(" starts")) continue;
        scenes.push_back(line.substr(at + head.size(), line.size() - at - head.size() - 7));
    }
    return scenes;
}

/// The shuffle deck the program left in the user defaults of `config`, and its position.
std::pair<std::vector<std::string>, long> storedDeck(const fs::path& config) {
    const auto settings = platform::DefaultsValue::fromJson(readText(config / "nimbrel/settings.json"));
    std::vector<std::string> cards;
    long position = -2;
    if (const auto* dictionary = settings ? settings->ifDictionary() : nullptr) {
        if (const auto deck = dictionary->find("sceneDeck"); deck != dictionary->end() && deck->second.ifArray()) {
            for (const auto& card : *deck->second.ifArray()) cards.push_back(card.asString().value_or("?"));
        }
        if (const auto pos = dictionary->find("sceneDeckPos"); pos != dictionary->end()) position = long(pos->second.asInteger());
    }
    return {cards, position};
}

// Every run of the program in the suite stores its settings in a folder of its own: the world a run
// played, which the next run on the same settings starts with, never reaches another test's run. Also
// when a shell starts the program, as the demo's script does: a shell keeps the last of two entries of
// one name in the environment it hands on.
TEST(TourProgram, ARunsStoredSettingsNeverReachTheNextRun) {
    for (const bool throughAShell : {false, true}) {
        SCOPED_TRACE(throughAShell ? "through a shell" : "directly");
        testing_support::TempFolder folder;
        const auto firstScene = [&](const std::string& name, const std::vector<std::string>& extra) {
            std::vector<std::string> arguments = {NIMBREL_SAVER, "-saverAppPath", NIMBREL_SAMPLE_APP, "-headless",
                                                  "1", "-sceneOrder", "inOrder", "-snapshotPath",
                                                  (folder.path() / (name + ".png")).string(), "-snapshotAt", "0.5",
                                                  "-snapshotQuit", "1", "-width", "480", "-height", "270"};
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            if (throughAShell) arguments.insert(arguments.begin(), {"/bin/sh", "-c", "exec \"$@\"", "sh"});
            const fs::path err = folder.path() / (name + ".err");
            EXPECT_EQ(run(arguments, folder.path() / (name + ".out"), err), 0) << readText(err);
            const auto scenes = scenesStarted(readText(err));
            return scenes.empty() ? std::string("none") : scenes.front();
        };
        ASSERT_THAT(firstScene("moon", {"-startPlanet", "moon"}), ::testing::StartsWith("moon/"));
        EXPECT_THAT(firstScene("next", {}), ::testing::Not(::testing::StartsWith("moon/")));
    }
}

TEST(TourProgram, ShuffledScenesPlayAcrossWorldsAndTheNextRunContinuesTheDeck) {
    testing_support::TempFolder folder;
    const fs::path config = folder.path() / "config";
    const std::vector<std::string> environment = {"XDG_CONFIG_HOME=" + config.string()};
    const auto runOnce = [&](const std::string& name, const std::vector<std::string>& extra) {
        std::vector<std::string> arguments = {NIMBREL_SAVER, "-saverAppPath", NIMBREL_SAMPLE_APP, "-headless", "1",
                                              "-sceneOrder", "shuffle", "-snapshotPath",
                                              (folder.path() / (name + ".png")).string(), "-snapshotQuit", "1",
                                              // The deck is the same at any size: the smallest view that plays a tour.
                                              "-width", "480", "-height", "270"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const int status = run(arguments, folder.path() / (name + ".out"), folder.path() / (name + ".err"), environment);
        EXPECT_EQ(status, 0) << readText(folder.path() / (name + ".err"));
        return readText(folder.path() / (name + ".err"));
    };

    // Three switches, the last long before the end (a card dealt less than 2 s before it is put back).
    const std::string first = runOnce("first", {"-autoSwitch", "1n,2n,3n", "-snapshotAt", "9"});
    // On a loaded machine a scene change takes a while (a world loads, the picture fades): a switch may
    // join the one still being carried out, or land after the snapshot that ends the run. The deck's
    // checks below hold for whatever was dealt.
    const std::vector<std::string> played = scenesStarted(first);
    ASSERT_GE(played.size(), 2u) << first;

    // The cards dealt, as the log names them (a handover plays between them without a deal).
    std::vector<std::string> dealt;
    const std::regex deal(R"(Nimbrel: scene order shuffle: (?:first scene (\S+)|(\S+) \(deck (\d+) of \d+\)))");
    for (std::sregex_iterator it(first.begin(), first.end(), deal), end; it != end; ++it) {
        dealt.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
        if ((*it)[3].matched) {
            EXPECT_EQ(std::stoul((*it)[3].str()), dealt.size());
        }
    }
    ASSERT_GE(dealt.size(), 2u) << first;
    EXPECT_EQ(played.front(), dealt.front());

    const auto [deck, position] = storedDeck(config);
    // The last card dealt goes back when it was dealt less than 2 s before the end, which a slow machine
    // reaches by dealing one more card late in the run.
    ASSERT_TRUE(position == long(dealt.size()) - 1 || position == long(dealt.size()) - 2) << position << "\n" << first;
    ASSERT_GT(deck.size(), dealt.size());
    // One deck across the worlds (which of them the first few cards come from is chance).
    std::set<std::string> worlds;
    for (const auto& scene : deck) worlds.insert(scene.substr(0, scene.find('/')));
    EXPECT_GE(worlds.size(), 3u) << "the deck holds the scenes of every world";
    EXPECT_EQ(std::vector<std::string>(deck.begin(), deck.begin() + long(dealt.size())), dealt);

    const std::string second = runOnce("second", {"-snapshotAt", "0.5"});
    const std::vector<std::string> next = scenesStarted(second);
    ASSERT_FALSE(next.empty()) << second;
    EXPECT_EQ(next.front(), deck[std::size_t(position + 1)]) << "the second run deals the card after the first run's last";
}

} // namespace
