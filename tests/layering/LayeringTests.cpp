// The folders of src/ form floors, and a folder includes only its own files and folders on lower
// floors. This reads every source file's includes and fails on one that reaches up or sideways.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// The floors, lowest first, by folder under src/. The longest matching folder decides; folders on
/// one floor may not include each other.
struct Floor {
    std::string folder;
    double level;
};
const std::vector<Floor> floors = {
    {"platform", 1},
    {"gpu", 2},
    {"data", 3},
    // The render services, each folder on the ones before it.
    {"render/settings", 4},
    {"render/diagnostics", 4.2},
    {"render/device", 4.4},
    {"render/frame", 4.6},
    // The drawing subsystems; giants and space build on atmosphere and overlay.
    {"terrain", 5},
    {"atmosphere", 5},
    {"overlay", 5},
    {"giants", 5.5},
    {"space", 5.5},
    {"renderer", 6},
    {"tour", 7},
    {"saver", 8},
};

/// The floor of a path relative to src/, or none for a folder not on any floor.
const Floor* floorOf(const std::string& path) {
    const Floor* found = nullptr;
    for (const Floor& floor : floors) {
        const std::string prefix = floor.folder + "/";
        if (path.compare(0, prefix.size(), prefix) == 0 && (!found || floor.folder.size() > found->folder.size()))
            found = &floor;
    }
    return found;
}

TEST(Layering, NoFolderIncludesOneAboveOrBesideIt) {
    const fs::path src = fs::path(NIMBREL_SOURCE_DIR) / "src";
    const std::regex include(R"re(#include "([^"]+)")re");
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto extension = entry.path().extension();
        if (extension != ".cpp" && extension != ".hpp") continue;
        ++files;
        const std::string path = entry.path().lexically_relative(src).generic_string();
        const Floor* own = floorOf(path);
        ASSERT_TRUE(own) << path << " lies in a folder that is on no floor";
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it) {
            const std::string target = (*it)[1].str();
            if (!fs::exists(src / target)) continue; // the shaders' and tools' headers
            const Floor* theirs = floorOf(target);
            ASSERT_TRUE(theirs) << target;
            if (theirs == own) continue;
            EXPECT_LT(theirs->level, own->level) << path << " includes " << target;
        }
    }
    EXPECT_GT(files, 100) << "the sources were found";
}

// The drawing subsystems take their configuration from the renderer, which reads it once and hands each
// its own settings when its pass is built (and what a change must reach at once, in the frame), so a
// renderer built in a test draws with what the test gives it, not with the process's settings and class.

/// The folders and files under src/ that may neither read a setting nor ask the device class.
const std::vector<std::string> configuredByTheRenderer = {
    "atmosphere/",
    "giants/",
    "space/",
    "terrain/",
    "renderer/passes/TerrainRenderer",
    "renderer/passes/TerrainPipelines",
};

/// The setting reads and device-class questions in a source's text, one line each, comments aside. The
/// pipeline factory (`renderPipeline`, `computePipeline`, the half twins) is not a question of the class:
/// every build goes through it.
std::vector<std::string> configurationReads(const std::string& text) {
    static const std::regex read(
        R"re(\b(doubleSetting|intSetting|boolSetting|textSetting|hasSetting|lowEndTerrain)\s*\(|)re"
        R"re(DeviceClass::(lowEnd|traits|device|nonUniformThreadgroups|indirectDraw|baseInstance|)re"
        R"re(countingOcclusion|maxTextureSize|staticTextureBinding|cpuRasterizer)\b|#include "render/settings/Settings\.hpp")re");
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line.compare(start, 2, "//") == 0) continue;
        if (std::regex_search(line.substr(0, line.find("//")), read)) found.push_back(line);
    }
    return found;
}

TEST(Layering, TheReaderOfConfigurationFindsReadsAndClassQuestions) {
    const struct {
        const char* line;
        bool found;
    } cases[] = {
        {"    s.gain = render::doubleSetting(\"cometGain\").value_or(1);", true},
        {"    static const bool on = render::boolSetting(\"logGround\");", true},
        {"    v.lowEnd = render::DeviceClass::lowEnd();", true},
        {"    const bool b = DeviceClass::baseInstance();", true},
        {"#include \"render/settings/Settings.hpp\"", true},
        {"    // was render::intSetting(\"x\", 1)", false},
        {"    auto p = render::DeviceClass::renderPipeline(device, library, d, v, f);", false},
        {"    if (auto half = DeviceClass::halfName(library, name)) entry = *half;", false},
        {"    const bool lowEnd = settings_.lowEnd; // not DeviceClass::lowEnd()", false},
    };
    for (const auto& c : cases) EXPECT_EQ(!configurationReads(c.line).empty(), c.found) << c.line;
}

TEST(Layering, DrawingSubsystemsReadNoSettingAndAskNoDeviceClass) {
    const fs::path src = fs::path(NIMBREL_SOURCE_DIR) / "src";
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto extension = entry.path().extension();
        if (extension != ".cpp" && extension != ".hpp") continue;
        const std::string path = entry.path().lexically_relative(src).generic_string();
        const bool covered = std::any_of(configuredByTheRenderer.begin(), configuredByTheRenderer.end(),
                                         [&](const std::string& prefix) { return path.starts_with(prefix); });
        if (!covered) continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const std::string& line : configurationReads(text))
            ADD_FAILURE() << path << " reads its configuration itself: " << line;
    }
}

} // namespace
