// The folders of src/ form floors, and a folder includes only its own files and folders on lower
// floors. This reads every source file's includes and fails on one that reaches up or sideways.

#include <gtest/gtest.h>

#include <algorithm>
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

// Every setting is read where its subsystem is configured, from a source it is handed, and the device
// class is asked in one place, so that a subsystem built in a test reads what the test gives it. Only the files
// named below may read the program's store or ask the class; a new file or folder is held to that from
// its first commit.

/// The files under src/ that may read the program's store (its readers, the store or the source over it)
/// or ask the device class, each with the reason.
const std::vector<std::string> readersOfTheProcess = {
    // The store itself and its readers.
    "platform/foundation/Defaults.cpp",
    "render/settings/Settings.cpp",
    "render/settings/Settings.hpp",
    "render/settings/SettingsSource.cpp",
    "render/settings/SettingsSource.hpp",
    "render/settings/SettingsStore.cpp",
    "render/settings/SettingsStore.hpp",
    // The class and the services that keep state for the process below the renderer.
    "render/device/DeviceClass.cpp",
    "render/device/PipelineFactory.cpp",
    "render/device/PlatformRules.cpp",
    "render/device/PerfOptions.cpp",
    "render/device/PipelineCensus.cpp",
    "render/diagnostics/HitchLog.cpp",
    "render/frame/FrameCapture.cpp",
    "render/frame/Snapshot.cpp",
    "render/frame/Upscaler.cpp",
    "render/frame/FrameInput.cpp",
    // The platform's and the data's own keys, below the render services.
    "platform/foundation/ProcessInfo.cpp",
    "platform/gpu/Device.cpp",
    "data/DataRoot.cpp",
    "data/ReleaseGate.cpp",
    "data/SaverData.cpp",
    "data/astronomy/SpaceKeyedCamera.cpp",
    // The renderer's configuration and its device.
    "renderer/RenderConfig.cpp",
    "renderer/Renderer.cpp",
    // One door for the overlay and one for the tour.
    "overlay/OverlayReads.cpp",
    "tour/TourSettings.cpp",
    "tour/QualityControl.cpp",
    "tour/QualityLadder.cpp",
    // The program around the tour.
    "saver/main.cpp",
    "saver/SaverCoordinator.cpp",
    "saver/SaverOptions.cpp",
};

/// The reads of the program's store and the device-class questions in a source's text, one line each,
/// comments aside. A reader handed to a subsystem (`render::ProcessReads` and its kin) is no such read, nor is
/// the pipeline factory (`renderPipeline`, `computePipeline`, the half twins) a question of the class.
std::vector<std::string> readsOfTheProcess(const std::string& text) {
    static const std::regex read(
        R"re(\b(doubleSetting|intSetting|boolSetting|textSetting|hasSetting|checkedIntSetting|lowEndTerrain)\s*\(|)re"
        R"re(\b(settingsStore|storeSettings|processSettings)\s*\(\s*\)|Defaults::standard\s*\(|)re"
        R"re(DeviceClass::(lowEnd|traits|device|nonUniformThreadgroups|indirectDraw|baseInstance|)re"
        R"re(countingOcclusion|maxTextureSize|staticTextureBinding|cpuRasterizer)\b|)re"
        R"re(#include "render/settings/Settings(Store)?\.hpp")re");
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line.compare(start, 2, "//") == 0) continue;
        if (std::regex_search(line.substr(0, line.find("//")), read)) found.push_back(line);
    }
    return found;
}

TEST(Layering, TheReaderOfTheProcessFindsReadsAndClassQuestions) {
    const struct {
        const char* line;
        bool found;
    } cases[] = {
        {"    s.gain = render::doubleSetting(\"cometGain\").value_or(1);", true},
        {"    static const bool on = render::boolSetting(\"logGround\");", true},
        {"    const int n = int(render::checkedIntSetting(\"screens\", 1, 1, 8));", true},
        {"    v.lowEnd = render::DeviceClass::lowEnd();", true},
        {"    const bool b = DeviceClass::baseInstance();", true},
        {"    const auto device = render::DeviceClass::device();", true},
        {"    render::settingsStore().set(\"lastPlanet\", id);", true},
        {"    const render::ProcessReads reads(render::processSettings());", true},
        {"    return FrameReads(storeSettings ());", true},
        {"    if (platform::Defaults::standard().boolean(\"showWIP\")) return true;", true},
        {"#include \"render/settings/Settings.hpp\"", true},
        {"#include \"render/settings/SettingsStore.hpp\"", true},
        {"    // was render::intSetting(\"x\", 1)", false},
        {"    s.gain = settings.number(\"cometGain\").value_or(1);", false},
        {"    s.rings = readRingSettings(reads.process);", false},
        {"#include \"render/settings/SettingsSource.hpp\"", false},
        {"    auto p = render::DeviceClass::renderPipeline(device, library, d, v, f);", false},
        {"    if (auto half = DeviceClass::halfName(library, name)) entry = *half;", false},
        {"    const bool lowEnd = settings_.lowEnd; // not DeviceClass::lowEnd()", false},
    };
    for (const auto& c : cases) EXPECT_EQ(!readsOfTheProcess(c.line).empty(), c.found) << c.line;
}

TEST(Layering, OnlyTheNamedFilesReadTheProcessOrAskTheDeviceClass) {
    const fs::path src = fs::path(NIMBREL_SOURCE_DIR) / "src";
    std::set<std::string> reading;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto extension = entry.path().extension();
        if (extension != ".cpp" && extension != ".hpp") continue;
        const std::string path = entry.path().lexically_relative(src).generic_string();
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::vector<std::string> reads = readsOfTheProcess(text);
        if (reads.empty()) continue;
        reading.insert(path);
        if (std::find(readersOfTheProcess.begin(), readersOfTheProcess.end(), path) != readersOfTheProcess.end())
            continue;
        for (const std::string& line : reads)
            ADD_FAILURE() << path << " reads the program's settings or asks the device class itself (hand it a "
                          << "reader or its settings instead): " << line;
    }
    // The list names no file that has stopped reading: it stays as short as the readers are.
    for (const std::string& path : readersOfTheProcess)
        EXPECT_TRUE(reading.count(path)) << path << " is named as a reader of the process but reads nothing of it";
}

} // namespace
