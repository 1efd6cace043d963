/*
 * Runs one table of names through two name checks and two path builders, so a builder must return
 * no path for exactly the names its check refuses. The closing lines compare the joined paths
 * themselves.
 */
#include "data/DataRoot.hpp"
#include "data/decoders/SafePath.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(SafePath, NamesFromDataStayInsideTheirFolder) {
    struct Case {
        std::string name;
        bool relative; // accepted as a file name inside a folder
        bool folder;   // accepted as a world id
    };
    // Every name accepted as a world id also passes as a file name, but "sub/tex.nbt" shows the
    // reverse fails. The explicit length 3 keeps the zero byte; the bare literal would end at "a".
    const Case cases[] = {
        {"tour.json", true, true},
        {"moon", true, true},
        {"sub/tex.nbt", true, false},
        {"./tour.json", true, false},
        {".hidden", true, true},
        {"a..b", true, true},
        {".", true, false},
        {"", false, false},
        {"/etc/passwd", false, false},
        {"..", false, false},
        {"../moon/tour.json", false, false},
        {"sub/../../x", false, false},
        {"sub/..", false, false},
        {"a//b", false, false},
        {"dir/", false, false},
        {std::string("a\0b", 3), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(data::isSafeRelativeName(c.name), c.relative) << c.name;
        EXPECT_EQ(data::isSafeFolderName(c.name), c.folder) << c.name;
        EXPECT_EQ(data::safeJoin("/data/moon", c.name).has_value(), c.relative) << c.name;
        EXPECT_EQ(data::DataRoot::worldFolder("/data", c.name).has_value(), c.folder) << c.name;
    }
    EXPECT_EQ(*data::safeJoin("/data/moon", "sub/tex.nbt"), std::filesystem::path("/data/moon/sub/tex.nbt"));
    EXPECT_EQ(*data::DataRoot::worldFolder("/data", "moon"), std::filesystem::path("/data/moon"));
}
