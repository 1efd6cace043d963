// The folders of src/ form floors, and a folder includes only its own files and folders on lower
// floors. This reads every source file's includes and fails on one that reaches up or sideways.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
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
    {"render", 4},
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

} // namespace
