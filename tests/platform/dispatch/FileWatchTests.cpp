/*
 * Checks a file watch through the main run loop: writing, replacing or removing the watched file
 * gives one call, while a change to its neighbour gives none. The cases reset the count, make
 * their change and then run the loop so the callback can arrive.
 */
#include "platform/dispatch/FileWatch.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

TEST(FileWatch, SeesTheFileWrittenReplacedOrRemovedAndNothingElse) {
    TempFolder folder;
    // Made by the watch: the options window may save there for the first time later.
    const fs::path file = folder.path() / "config" / "saver.json";
    int calls = 0;
    std::string failure;
    const auto watch = platform::FileWatch::watch(file, [&] { ++calls; }, &failure);
    ASSERT_TRUE(watch) << failure;
    ASSERT_TRUE(fs::is_directory(file.parent_path()));

    const struct {
        const char* name;
        std::function<void()> change;
        bool seen;
    } cases[] = {
        {"written in place", [&] { std::ofstream(file) << "{}"; }, true},
        {"replaced by a rename",
         [&] {
             std::ofstream(file.string() + ".tmp") << "{\"a\": 1}";
             fs::rename(file.string() + ".tmp", file);
         },
         true},
        {"another file of the folder", [&] { std::ofstream(file.parent_path() / "settings.json") << "{}"; }, false},
        {"removed", [&] { fs::remove(file); }, true},
    };
    auto& loop = platform::RunLoop::main();
    // The order matters, as the cases share one file: the removal needs the file that the rename
    // left in place.
    for (const auto& c : cases) {
        calls = 0;
        c.change();
        if (c.seen) {
            EXPECT_TRUE(loop.runUntil([&] { return calls > 0; }, 5)) << c.name;
        } else {
            // There is no event to wait for, so the loop runs for a fixed time in which a wrong
            // call could arrive.
            loop.runFor(0.2);
        }
        // A temporary file and its rename, or a write, come as one call.
        EXPECT_EQ(calls, c.seen ? 1 : 0) << c.name;
    }
}

TEST(FileWatch, AFolderThatCannotBeMadeIsAFailure) {
    TempFolder folder;
    // A regular file stands where a folder is needed, so no directory can be created beneath it,
    // and the failure text has to name it.
    const auto blocker = folder.write("plain-file", "x");
    std::string failure;
    EXPECT_FALSE(platform::FileWatch::watch(blocker / "saver.json", [] {}, &failure));
    EXPECT_NE(failure.find("plain-file"), std::string::npos) << failure;
}

} // namespace
