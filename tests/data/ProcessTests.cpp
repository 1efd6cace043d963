// The once-per-process values (the companion-data state, the data root, the scene catalogue) are
// checked in child processes, one scenario each.

#include "data/AppBundle.hpp"
#include "data/DataRoot.hpp"
#include "data/SaverData.hpp"
#include "data/decoders/BodyCatalog.hpp"
#include "data/decoders/SceneCatalog.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "support/Eventually.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

const fs::path kSampleApp = fs::path(NIMBREL_SAMPLE_APP);

// Guards the list below, because the catalogue is built and logged on a background thread.
std::mutex linesLock;
std::vector<std::string> lines;

// Has to run before the first access to any data value: results are kept for the life of the
// process, so a line logged earlier would not come again.
void captureLog() {
    platform::Log::setSink([](platform::Log::Channel, const std::string& line) {
        std::lock_guard guard(linesLock);
        lines.push_back(line);
    });
}

// Searching backwards from position 0 can match only at the start, which makes this a prefix test.
// Each match adds 1.
int count(const std::string& prefix) {
    std::lock_guard guard(linesLock);
    int n = 0;
    for (const auto& line : lines) n += line.rfind(prefix, 0) == 0;
    return n;
}

// Replaces the usual expectations, because failures recorded in a death test's child do not reach
// the parent. The exit code does: 1 here fails the EXPECT_EXIT that waits for 0.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        std::exit(1);
    }
}

void sampleAppScenario() {
    captureLog();
    // The arguments must be set before the first read of the data state. The path is given with a
    // trailing slash, and the state must still equal the path without it.
    platform::Defaults::setArguments({"-saverAppPath", kSampleApp.string() + "/", "-dataRoot", ""});
    check(data::SaverData::isAvailable(), "data available");
    check(data::SaverData::state() == data::SaverData::State::ready(kSampleApp), "ready with the sample app");
    check(data::AppBundle::resources().url == kSampleApp, "resources are the companion's");
    check(data::DataRoot::url() == kSampleApp / "Contents/Resources/PlanetData", "data root in the app");
    check(data::SaverData::attributionText().value_or("").find("Synthetic sample data") == 0, "credits text");
    check(data::BodyCatalog::load().ids().size() == 11, "eleven worlds");

    // The preload and two readers race for the first access: one build, one log line, the same list.
    data::SceneCatalog::preload();
    // Each thread writes its own slot and both are joined before the slots are read, so no lock is
    // needed. Comparing addresses shows one shared list rather than two equal ones.
    const std::vector<data::SceneCatalog::Body>* seen[2] = {};
    std::thread a([&] { seen[0] = &data::SceneCatalog::bodies(); });
    std::thread b([&] { seen[1] = &data::SceneCatalog::bodies(); });
    a.join();
    b.join();
    check(seen[0] == seen[1] && seen[0]->size() == 11, "one shared catalogue");
    check(count("Nimbrel: scene catalog 11 bodies, 28 scenes (") == 1, "one catalogue line");
    check(count("Nimbrel saver: data from " + kSampleApp.string()) == 1, "the data-from line");
    std::exit(0);
}

void preloadScenario() {
    captureLog();
    platform::Defaults::setArguments({"-saverAppPath", kSampleApp.string()});
    check(data::SaverData::isAvailable(), "data available");
    data::SceneCatalog::preload();
    // The build runs in the background and announces itself when done.
    testing_support::eventually([] { return count("Nimbrel: scene catalog ") > 0; });
    // The list has not been requested yet at this point, so the line can only stem from the
    // preload. Calling bodies() earlier could have started the build itself and proved nothing.
    check(count("Nimbrel: scene catalog 11 bodies, 28 scenes (") == 1, "built in the background");
    check(data::SceneCatalog::bodies().size() == 11, "the cached list");
    check(count("Nimbrel: scene catalog ") == 1, "not built again");
    std::exit(0);
}

// The data root setting is honoured, but it does not count as a companion app: availability,
// credits and resources all behave as if none were found.
void dataRootWithoutCompanionScenario() {
    captureLog();
    platform::Defaults::setArguments({"-saverAppPath", "/nonexistent/Nimbrel.app", "-dataRoot", kSampleApp.string()});
    check(data::DataRoot::url() == kSampleApp, "the given folder");
    check(!data::SaverData::isAvailable(), "still nothing to play");
    check(!data::SaverData::attributionText(), "no credits");
    check(data::AppBundle::resources() == data::AppBundle::code(), "resources stay the program's");
    // The setting's path is named first and the usual install place second. The prefix ends at a
    // comma because further places follow.
    check(!lines.empty() && lines[0].rfind("Nimbrel saver: no Nimbrel app with data found (looked at "
                                           "/nonexistent/Nimbrel.app, /Applications/Nimbrel.app, ", 0) == 0,
          "the looked-at line");
    std::exit(0);
}

} // namespace

TEST(DataProcess, SampleAppFoundThroughTheSetting) {
    // In this style the child runs the test program anew instead of continuing a fork, so it
    // begins without values or threads left by earlier tests. The once-per-process checks depend
    // on that.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(sampleAppScenario(), testing::ExitedWithCode(0), "");
}

TEST(DataProcess, PreloadBuildsTheSceneCatalogueInTheBackground) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(preloadScenario(), testing::ExitedWithCode(0), "");
}

TEST(DataProcess, DataRootSettingAloneMakesNothingAvailable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(dataRootWithoutCompanionScenario(), testing::ExitedWithCode(0), "");
}
