// The options window as a user meets it: nimbrel-saver --configure on a private X server over the
// sample data, a world's check box clicked and OK pressed.

#include "data/ReleaseGate.hpp"
#include "data/decoders/SceneCatalog.hpp"
#include "platform/draw/PNG.hpp"
#include "platform/foundation/DefaultsValue.hpp"
#include "platform/view/Xvfb.hpp"
#include "support/ChildProcess.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <unordered_set>

namespace {

using platform::DefaultsValue;

std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

/// Whether an Xvfb program is on the PATH.
bool xvfbInstalled() {
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string folder; std::getline(path, folder, ':');)
        if (!folder.empty() && ::access((std::filesystem::path(folder) / "Xvfb").c_str(), X_OK) == 0) return true;
    return false;
}

TEST(OptionsWindow, ClickingAWorldAndOKWritesItsScenesAsExcluded) {
    if (!xvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed: the options window is not tested on a display";
    view_test::Xvfb server;
    ASSERT_FALSE(server.display().empty()) << server.why();

    const std::filesystem::path app = NIMBREL_SAMPLE_APP;
    const auto bodies = data::SceneCatalog::build(app / "Contents/Resources/PlanetData", data::ReleaseGate{});
    ASSERT_GE(bodies.size(), 2u);
    const auto& world = bodies[1];

    testing_support::TempFolder folder;
    // A scene the catalogue no longer lists, and a detail level of another version.
    folder.write("config/nimbrel/saver.json", R"({"excludedScenes": ["pluto/gone"], "surfaceDetail": 2})");
    const auto shot = folder.path() / "options.png";
    testing_support::ChildProcess program(
        {NIMBREL_SAVER, "--configure", "-saverAppPath", app.string(), "-testOptionsShot", shot.string(),
         "-testOptionsToggleWorld", world.bodyName},
        folder.path() / "out.txt", folder.path() / "err.txt",
        {"DISPLAY=" + server.display(), "XDG_CONFIG_HOME=" + (folder.path() / "config").string()});
    const auto end = program.wait(30);
    ASSERT_TRUE(end.exited && end.status == 0) << testing_support::describe(end) << "\n"
                                               << readText(folder.path() / "out.txt")
                                               << readText(folder.path() / "err.txt");

    std::set<std::string> expected = {"pluto/gone"}; // stored in ascending order
    for (const auto& scene : world.scenes) expected.insert(world.bodyId + "/" + scene.siteId);
    const auto saved = DefaultsValue::fromJson(readText(folder.path() / "config/nimbrel/saver.json"));
    ASSERT_TRUE(saved && saved->ifDictionary());
    const auto& options = *saved->ifDictionary();
    EXPECT_EQ(options.at("excludedScenes"), DefaultsValue(DefaultsValue::Array(expected.begin(), expected.end())));
    EXPECT_EQ(options.at("surfaceDetail"), DefaultsValue(1));
    EXPECT_EQ(options.at("labelsEnabled"), DefaultsValue(true));

    // The window's picture: at least its minimum size, and drawn (text and check boxes, not one colour).
    const std::string png = readText(shot);
    const auto image = platform::decodePNG(png.data(), png.size());
    ASSERT_TRUE(image) << "no picture of the window at " << shot;
    EXPECT_GE(image->width, 480u);
    EXPECT_GE(image->height, 560u);
    std::unordered_set<std::uint32_t> colours;
    for (std::size_t i = 0; i + 3 < image->rgba.size(); i += 4)
        colours.insert(image->rgba[i] | image->rgba[i + 1] << 8 | image->rgba[i + 2] << 16);
    EXPECT_GT(colours.size(), 50u);
}

} // namespace
