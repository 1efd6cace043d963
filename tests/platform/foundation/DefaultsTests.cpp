/*
 * Exercises the settings store against real files in a scratch folder: the order of lookup, launch
 * arguments, merging with other writers, and what becomes of a file that is unusable, linked,
 * locked or cut short by a kill. A typical case puts a file in place, opens a Defaults on it, sets
 * values and calls synchronize, then compares the result, the bytes on disk and the captured log.
 * The kill cases fork a child that dies inside its write, and the next store opened on the file
 * has to deal with what is left. The lock cases hold a flock through a descriptor of their own,
 * which conflicts with the store's even within one process.
 */
#include "platform/foundation/Defaults.hpp"

#include "platform/foundation/Log.hpp"

#include "support/Eventually.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempFolder.hpp"
#include "support/UnusualFiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ctime>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::Defaults;
using platform::DefaultsValue;
using platform::stringf;
using testing_support::TempFolder;
using testing_support::ScopedEnvironment;
using testing_support::LogCapture;
using testing_support::Unusual;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file, so a case that
// must tell them apart checks for existence as well.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates and rewrites the file in place: its hard links stay joined, and a symbolic link is
// followed to its target. The cases that edit a linked file depend on this. A failed write is not
// reported.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

/// Runs `work` on a thread of its own and waits for its end with the house's hang bound. A wait that
/// reaches the bound fails, and `release` then lets the work end, so that a hang fails the test rather
/// than holding it.
bool endsWithinTheHangBound(const std::function<void()>& work, const std::function<void()>& release) {
    // A future from std::async waits for its work even when it is destroyed, so returning early on
    // a timeout would hang all the same. That is why release has to unblock the work before get is
    // called; get also passes on an exception thrown by the work.
    auto ended = std::async(std::launch::async, work);
    const bool inTime = ended.wait_for(std::chrono::duration<double>(testing_support::hangBoundSeconds)) == std::future_status::ready;
    if (!inTime) release();
    ended.get();
    return inTime;
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // The order of a directory listing is unspecified. Sorting makes the lists comparable and puts
    // names that start with a dot before those that start with a letter.
    std::sort(names.begin(), names.end());
    return names;
}

/// Makes the change to the settings file that `store` reaches in a process of its own and ends that
/// process as kill -9 would in its write: in a rewrite in place, where `killedAt` stops it (see
/// `ScopedRewriteStop`), or, without it, at its first write past 64 bytes, by the file-size limit's
/// signal, while the file keeps its earlier content.
void killAWrite(const fs::path& store, std::optional<std::size_t> killedAt,
                  const std::function<void(Defaults&)>& change) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of SIGXFSZ dumps core; a core limit of 0 keeps such a file from being
        // written.
        rlimit none{0, 0}, tiny{64, 64};
        ::setrlimit(RLIMIT_CORE, &none);
        // A child inherits ignored signals. If SIGXFSZ stayed ignored, the write would fail with
        // an error and the child would live on instead of being killed.
        std::signal(SIGXFSZ, SIG_DFL);
        if (!killedAt) ::setrlimit(RLIMIT_FSIZE, &tiny);
        // Without killedAt the stop is still armed, at 0, but the size limit is expected to end
        // the child before a rewrite in place begins; the check of the signal below confirms it.
        const platform::testing::ScopedRewriteStop stop(killedAt.value_or(0), [] { ::kill(::getpid(), SIGKILL); });
        // The store is made after the fork because only the forking thread exists in the child; a
        // writer thread started before it would be missing there.
        Defaults defaults(store);
        change(defaults);
        defaults.synchronize();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that got through its write exits normally and fails here, so a case never goes on
    // with a file that was not cut. The assertion only leaves this helper, so a caller that must
    // stop too has to ask HasFatalFailure.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == (killedAt ? SIGKILL : SIGXFSZ)) << status;
}

// The launch arguments belong to the whole process, not to one store, so they are cleared on both
// sides of a case; otherwise they would override stored values in the next one. The folder is
// declared first because both paths are built from it. The second path is where the store keeps an
// unusable file before it writes a new one.
class DefaultsTest : public ::testing::Test {
protected:
    void SetUp() override { Defaults::setArguments({}); }
    void TearDown() override { Defaults::setArguments({}); }

    TempFolder folder;
    fs::path file = folder.path() / "settings.json";
    fs::path broken = folder.path() / "settings.json.broken";
};

} // namespace

TEST_F(DefaultsTest, ArgumentsComeFirstThenTheOwnDomainsThenTheFallback) {
    Defaults standard(folder.path() / "settings.json");
    Defaults saver(folder.path() / "saver.json", &standard);

    standard.set("shared", "standard");
    saver.set("shared", "saver");
    standard.set("tuning", 5);
    saver.set("saverOnly", true);
    EXPECT_EQ(saver.string("shared"), "saver");
    EXPECT_EQ(standard.string("shared"), "standard");
    // The lookup goes through the arguments, the store's own values, its registered defaults and
    // then the fallback, and the first that has the key answers.
    EXPECT_EQ(saver.integer("tuning"), 5); // falls through to the standard defaults
    EXPECT_FALSE(standard.has("saverOnly")); // never the other way round

    // The saver's registered defaults come before the fallback, so a registered option reads as
    // registered even when the standard defaults hold a copy of another value.
    saver.registerDefaults({{"musicEnabled", false}, {"surfaceDetail", 1}});
    standard.set("musicEnabled", true);
    EXPECT_FALSE(saver.boolean("musicEnabled"));
    // A value of the store's own outranks the registered false, so the order within the saver is
    // own values first, registered ones second.
    saver.set("musicEnabled", true);
    EXPECT_TRUE(saver.boolean("musicEnabled"));
    EXPECT_FALSE(standard.has("surfaceDetail"));

    // Both stores see the same arguments, and NO reads as false although the saver has stored
    // true.
    Defaults::setArguments({"-shared", "argument", "-musicEnabled", "NO"});
    EXPECT_EQ(saver.string("shared"), "argument");
    EXPECT_EQ(standard.string("shared"), "argument");
    EXPECT_FALSE(saver.boolean("musicEnabled"));
    Defaults::setArguments({});
    EXPECT_EQ(saver.string("shared"), "saver");

    // Removing a key only takes away the store's own value, so the fallback's value for it shows
    // through again.
    saver.remove("shared");
    EXPECT_EQ(saver.string("shared"), "standard");
    standard.remove("shared");
    EXPECT_FALSE(saver.has("shared"));
    // An absent key gives no string but 0, false and 0.0 from the other readers, so only has can
    // tell it from a stored zero.
    EXPECT_EQ(saver.string("shared"), std::nullopt);
    EXPECT_EQ(saver.integer("shared"), 0);
    EXPECT_FALSE(saver.boolean("shared"));
    EXPECT_DOUBLE_EQ(saver.doubleValue("shared"), 0.0);

    // Presence, not the value, is what callers test: a stored 0 is present.
    standard.set("cloudStructure", 0);
    EXPECT_TRUE(standard.has("cloudStructure"));
    EXPECT_DOUBLE_EQ(standard.doubleValue("cloudStructure"), 0.0);
}

TEST_F(DefaultsTest, ParsesLaunchArgumentsAsKeyValuePairs) {
    Defaults defaults(file);
    // The store already exists when the arguments are set, so it looks them up on each read rather
    // than at its construction. A word without a dash, a lone dash, a name with two dashes and a
    // last name without a value are skipped, and the scan then goes on with the next word:
    // --configure does not swallow -offset. A value may start with a dash itself, as -3 does.
    Defaults::setArguments({"stray", "-detailTier", "7", "--configure", "-offset", "-3", "-", "-flag", "YES",
                            "-deck", R"(["earth/a", "mars/b"])", "-levels", R"( {"earth/a": 2})", "-broken", "[1,",
                            "-word", "low", "-detailTier", "1", "-last"});
    EXPECT_EQ(defaults.integer("detailTier"), 1); // the last one given wins
    EXPECT_EQ(defaults.string("detailTier"), "1");
    EXPECT_EQ(defaults.integer("offset"), -3);
    EXPECT_TRUE(defaults.boolean("flag"));
    EXPECT_EQ(defaults.integer("flag"), 0); // "YES" is a boolean, not a number
    ASSERT_TRUE(defaults.array("deck").has_value());
    EXPECT_EQ(*defaults.array("deck"), (DefaultsValue::Array{"earth/a", "mars/b"}));
    ASSERT_TRUE(defaults.dictionary("levels").has_value());
    // The text has a space before its brace and is still taken as JSON.
    EXPECT_EQ(defaults.dictionary("levels")->at("earth/a"), DefaultsValue(2));
    // Text that starts like a list but does not parse stays available as the plain string, and
    // reads as no list.
    EXPECT_EQ(defaults.string("broken"), "[1,");
    EXPECT_FALSE(defaults.array("broken").has_value());
    EXPECT_EQ(defaults.string("word"), "low");
    for (const char* skipped : {"stray", "-configure", "configure", "last", "-last", ""}) EXPECT_FALSE(defaults.has(skipped)) << skipped;

    // A new list replaces the whole domain.
    Defaults::setArguments({"-word", "high"});
    EXPECT_EQ(defaults.string("word"), "high");
    EXPECT_FALSE(defaults.has("offset"));
}

TEST_F(DefaultsTest, PersistsEveryKindAtomicallyAndReadsItBack) {
    // One value of each kind, with 2.0 among them, a whole number held as a double, and a
    // dictionary nested in the dictionary.
    const DefaultsValue::Dictionary stored{
        {"lastPlanet", "mars"},
        {"sceneDeckPos", 3},
        {"renderScale", 0.75},
        {"whole", 2.0},
        {"labelsEnabled", false},
        {"sceneDeck", DefaultsValue::Array{"earth/a", "mars/b"}},
        {"lowEndSiteLevels2", DefaultsValue::Dictionary{{"mars/b", 4}}},
    };
    // Neither config nor nimbrel exists yet, so the store has to create both before it can write.
    const fs::path nestedFile = folder.path() / "config" / "nimbrel" / "settings.json";
    {
        Defaults defaults(nestedFile);
        for (const auto& [key, value] : stored) defaults.set(key, value);
        // A key that is set and removed before the first write must leave no trace in the file.
        defaults.set("removed", 1);
        defaults.remove("removed");
        EXPECT_TRUE(defaults.synchronize());
    }
    // Only the file itself is left in the folder: no temporary files.
    EXPECT_EQ(entries(nestedFile.parent_path()), std::vector<std::string>{"settings.json"});
    const auto onDisk = DefaultsValue::fromJson(readFile(nestedFile));
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(*onDisk, DefaultsValue(stored));

    Defaults again(nestedFile);
    // Compared through a second store, so the values come from the file and not from the first
    // store's memory.
    for (const auto& [key, value] : stored) EXPECT_EQ(again.object(key), value) << key;
    EXPECT_FALSE(again.has("removed"));
}

TEST_F(DefaultsTest, WritesPendingChangesWhenDestroyed) {
    { Defaults(file).set("sceneDeckPos", 9); }
    // Nothing called synchronize above: the temporary store is destroyed at the end of its
    // statement, and its destructor alone has to get the value to disk before this read.
    EXPECT_EQ(Defaults(file).integer("sceneDeckPos"), 9);
}

TEST_F(DefaultsTest, AFailedWriteKeepsTheOldFileLogsOnceAndIsRetried) {
    writeFile(file, "{\"old\": 1}\n");
    const std::string before = readFile(file);
    LogCapture log;
    Defaults defaults(file);

    // A file-size limit makes the write fail part-way (and works for root, whom folder permissions
    // would not stop).
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With the signal ignored, a write past the limit returns an error to the store instead of
    // ending the test process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    // Only the soft limit goes down. The hard limit stays, which lets the process raise the soft
    // one again afterwards.
    tiny.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // Fifty names of 25 characters make over 1200 bytes, far past the limit of 64.
    defaults.set("sceneDeck", DefaultsValue::Array(50, "earth/some-long-site-name"));
    const bool written = defaults.synchronize();
    defaults.set("lastPlanet", "mars");
    const bool writtenAgain = defaults.synchronize();
    // Looked at before the limit goes: the writer thread may retry at any moment after that.
    const std::string during = readFile(file);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_FALSE(writtenAgain);
    EXPECT_EQ(during, before);
    EXPECT_EQ(defaults.string("lastPlanet"), "mars"); // the process keeps its changes meanwhile

    // The same store retries with everything it still holds, so both refused changes arrive
    // together, merged with the key that was in the file.
    EXPECT_TRUE(defaults.synchronize());
    // Every failed attempt removed its temporary file; the retries logged nothing more.
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(log.count("Nimbrel: could not save settings to " + file.string()), 1u);
    Defaults reread(file);
    EXPECT_EQ(reread.integer("old"), 1);
    EXPECT_EQ(reread.array("sceneDeck")->size(), 50u);
    EXPECT_EQ(reread.string("lastPlanet"), "mars");
}

TEST_F(DefaultsTest, AnUnwritableFolderIsReported) {
    // A plain file stands where a folder is needed, so the folders below it cannot be created, not
    // even by root.
    const fs::path blocker = folder.path() / "blocker";
    writeFile(blocker, "not a folder");
    LogCapture log;
    Defaults defaults(blocker / "nimbrel" / "settings.json");
    defaults.set("a", 1);
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_EQ(defaults.integer("a"), 1);
    EXPECT_EQ(readFile(blocker), "not a folder");
    EXPECT_EQ(log.count("could not save settings"), 1u);

    // A store with an empty path works in memory only: values can be set and read, each
    // synchronize fails, and the reason is logged once for both attempts.
    Defaults memoryOnly{fs::path()};
    memoryOnly.set("a", 2);
    EXPECT_EQ(memoryOnly.integer("a"), 2);
    EXPECT_FALSE(memoryOnly.synchronize());
    EXPECT_FALSE(memoryOnly.synchronize());
    EXPECT_EQ(log.count("no folder for the settings"), 1u);
}

TEST_F(DefaultsTest, AnUnusableFileReadsEmptyIsLoggedOnceAndSurvivesUntilTheNextWrite) {
    // An object cut short, JSON of the wrong kind, an empty file, and an object with text after
    // it: each is unusable as a whole, so not even the readable "a" in the last one counts.
    for (const std::string corrupt : {"{\"a\": 1", "[1, 2]", "", "\"text\"", "{\"a\": 1} trailing"}) {
        SCOPED_TRACE(corrupt);
        writeFile(file, corrupt);
        LogCapture log;
        Defaults defaults(file);
        EXPECT_FALSE(defaults.has("a"));
        // With no change pending there is nothing to write, so this succeeds although the file is
        // unusable.
        EXPECT_TRUE(defaults.synchronize());
        // The second version is as unusable as the first, and the count below stays at one: a
        // store logs this once, not once for each version it meets.
        writeFile(file, corrupt + "!"); // still unusable, now another version of the file
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_EQ(readFile(file), corrupt + "!"); // reading never rewrites the file
        EXPECT_EQ(log.count("Nimbrel: settings file " + file.string() + " cannot be used"), 1u);

        defaults.set("b", 2);
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_EQ(DefaultsValue::fromJson(readFile(file)), DefaultsValue(DefaultsValue::Dictionary{{"b", 2}}));
        EXPECT_EQ(log.count("cannot be used"), 1u);
        // The later unusable version is the one kept beside the new file.
        EXPECT_EQ(readFile(broken), corrupt + "!");
    }
}

TEST_F(DefaultsTest, AFileThatIsNotJsonIsKeptBesideTheNewOneUntilALaterUnusableFileReplacesIt) {
    // A hand edit that lost its closing brace: the next write would replace every key the user had.
    const std::string edited = "{\"sceneOrder\": \"shuffle\", \"labelsEnabled\": false,\n";
    writeFile(file, edited);
    {
        LogCapture log;
        Defaults defaults(file);
        defaults.set("lastPlanet", "mars");
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_EQ(log.count("Nimbrel: settings file " + file.string() +
                            " cannot be used (it is not a JSON object); reading it as empty; the file is kept as " +
                            broken.string()),
                  1u);
    }
    EXPECT_EQ(DefaultsValue::fromJson(readFile(file)),
              DefaultsValue(DefaultsValue::Dictionary{{"lastPlanet", "mars"}}));
    EXPECT_EQ(readFile(broken), edited);
    // The copy keeps the exact bytes of the edit, while the new file holds only the key set here,
    // since nothing could be merged from the unusable one.
    EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"settings.json", "settings.json.broken"}));

    // A usable file leaves the copy alone; only a later unusable one replaces it.
    { Defaults(file).set("a", 1); }
    EXPECT_EQ(readFile(broken), edited);
    writeFile(file, "[\"not\", \"an object\"]");
    { Defaults(file).set("b", 2); }
    EXPECT_EQ(readFile(broken), "[\"not\", \"an object\"]");
    EXPECT_EQ(Defaults(file).integer("b"), 2);
}

TEST_F(DefaultsTest, AFileThatIsNotJsonIsNeverWrittenOverWhileItsCopyCannotBeKept) {
    // Each obstacle keeps the copy from being written until it is lifted.
    struct Obstacle {
        const char* name;
        std::function<void()> place, lift;
    };
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    const Obstacle obstacles[] = {
        {"a folder named like the copy",
         [&] {
             fs::create_directory(broken);
             writeFile(broken / "notes", "mine");
         },
         [&] { fs::remove_all(broken); }},
        {"a full disk",
         [] {
             rlimit tiny{};
             ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &tiny), 0);
             // The edited text has about 50 bytes, so a copy of it breaks off at 16.
             tiny.rlim_cur = 16;
             ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
         },
         [&] { ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0); }},
    };
    const std::string edited = "{\"sceneOrder\": \"shuffle\", \"labelsEnabled\": false,\n";
    for (const Obstacle& obstacle : obstacles) {
        SCOPED_TRACE(obstacle.name);
        fs::remove_all(broken);
        // Written before the obstacle is placed, because the size limit would cut this write short
        // as well.
        writeFile(file, edited);
        LogCapture log;
        obstacle.place();
        Defaults defaults(file);
        defaults.set("lastPlanet", "mars");
        const bool written = defaults.synchronize();
        defaults.set("b", 2);
        const bool writtenAgain = defaults.synchronize();
        const std::string during = readFile(file);
        // The results are collected first and checked after the obstacle is gone. The size limit
        // holds for the whole process, so a failure reported to a file could be cut off too, and
        // the file has to be read before the store can retry successfully.
        obstacle.lift();

        EXPECT_FALSE(written);
        EXPECT_FALSE(writtenAgain);
        EXPECT_EQ(during, edited);
        EXPECT_EQ(defaults.string("lastPlanet"), "mars"); // kept in memory meanwhile
        EXPECT_EQ(log.count("could not save settings to " + file.string() +
                            ": no copy of it could be kept, so it is left as it is"),
                  1u);

        // Once the copy can be kept, the next write keeps it and then replaces the file.
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_EQ(readFile(broken), edited);
        EXPECT_EQ(DefaultsValue::fromJson(readFile(file)),
                  DefaultsValue(DefaultsValue::Dictionary{{"lastPlanet", "mars"}, {"b", 2}}));
        EXPECT_EQ(log.count("cannot be used"), 1u);
    }
    std::signal(SIGXFSZ, previousHandler);
}

TEST_F(DefaultsTest, AStartRemovesTheTemporaryFilesAKilledWriteLeftAndNoOthers) {
    // A write killed part-way: the file-size limit's signal ends the writing process as kill -9 would.
    writeFile(file, "{\"old\": 1}\n");
    killAWrite(file, std::nullopt, [](Defaults& defaults) {
        defaults.set("sceneDeck", DefaultsValue::Array(50, "earth/some-long-site-name"));
    });
    // The file has one name, so it was being written through a temporary file when the child died.
    // That file's name starts with a dot and so comes first in the sorted list.
    std::vector<std::string> left = entries(folder.path());
    ASSERT_EQ(left.size(), 2u);
    const fs::path killed = folder.path() / left[0];
    ASSERT_EQ(left[1], "settings.json");

    // Beside it: a write in progress (locked), one that has only just begun, and names of other patterns.
    const auto make = [&](const std::string& name) {
        writeFile(folder.path() / name, "{");
        return folder.path() / name;
    };
    const auto age = [](const fs::path& path) {
        // Sets the modification time an hour back and leaves the access time alone. Without
        // following links, the time is set on the name itself and not on what it points to.
        const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    // Age is part of the test for a leftover: as new as it is, this file could still belong to a
    // write in progress, like the one made just below.
    age(killed);
    const fs::path brokenCopyWrite = make(".settings.json.broken~nimbrel-unfinished~Q7x2Lp");
    age(brokenCopyWrite);
    const fs::path rewriteCopyWrite = make("..settings.json~nimbrel-before-rewrite~~nimbrel-unfinished~R3wr1t");
    age(rewriteCopyWrite);
    const fs::path inProgress = make(".settings.json~nimbrel-unfinished~Lk93ab");
    age(inProgress);
    // The lock belongs to this open descriptor and lasts until it is closed. It stands for a
    // writer that is still alive, so the file must stay although its name and age fit a leftover.
    const int held = ::open(inProgress.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const fs::path justBegun = make(".settings.json~nimbrel-unfinished~Nw0000");
    std::vector<fs::path> others;
    // Names a person may give a file of their own, among them the names earlier writes used.
    for (const std::string name :
         {".settings.json.backup", ".saver.json.backup", ".settings.json.broken.backup", ".settings.json.AbC123",
          ".settings.json~nimbrel-unfinished~abc", ".settings.json~nimbrel-unfinished~Ab!123",
          ".saver.json~nimbrel-unfinished~AbC123", "settings.json~nimbrel-unfinished~AbC123",
          ".settings.json~nimbrel-unfinished~AbC1234", ".settings.json~nimbrel-unfinishedxAbC123"}) {
        // The near misses differ from a leftover by a suffix of three or seven characters, a
        // character that is neither letter nor digit, a missing first dot, a wrong separator or
        // another store's name. Aging them leaves the name as the only reason to keep them.
        others.push_back(make(name));
        age(others.back());
    }
    // The name fits the pattern and the target is an hour old, so a check that followed the link
    // would take it for an old leftover and remove it.
    const fs::path link = folder.path() / ".settings.json~nimbrel-unfinished~Ln0001";
    fs::create_symlink(others.front(), link);

    LogCapture log;
    Defaults defaults(file);
    ::close(held);
    EXPECT_EQ(defaults.integer("old"), 1);
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(brokenCopyWrite));
    EXPECT_FALSE(fs::exists(rewriteCopyWrite));
    EXPECT_TRUE(fs::exists(inProgress));
    EXPECT_TRUE(fs::exists(justBegun));
    for (const auto& other : others) EXPECT_TRUE(fs::exists(other)) << other;
    EXPECT_TRUE(fs::is_symlink(link));
    // The three are the killed write's file, the unfinished copy of the broken file and the
    // unfinished copy made before a rewrite.
    EXPECT_EQ(log.count("Nimbrel: removed 3 temporary settings files that a write ended before it was done left in " +
                        folder.path().string()),
              1u);
}

TEST_F(DefaultsTest, AFileThatCannotBeReadIsNeverWrittenOverNorBlocksTheReader) {
    // Running as root, permission cannot be denied by mode bits; a folder, a named pipe without a
    // writer and a device in the file's place cannot be read either.
    testing_support::HangGuard guard;
    for (const Unusual kind : testing_support::unusualKinds()) {
        SCOPED_TRACE(testing_support::name(kind));
        placeUnusual(file, kind);
        // Taken without following links and compared after each attempt: a store that replaced
        // what it could not read would leave a regular file here.
        const auto type = fs::symlink_status(file).type();
        {
            LogCapture log;
            Defaults defaults(file);
            EXPECT_FALSE(defaults.has("a"));
            defaults.set("a", 1);
            EXPECT_FALSE(defaults.synchronize());
            defaults.set("b", 2);
            EXPECT_FALSE(defaults.synchronize());
            EXPECT_EQ(defaults.integer("a"), 1); // kept in memory
            EXPECT_EQ(fs::symlink_status(file).type(), type);
            EXPECT_EQ(log.count("Nimbrel: settings file " + file.string() + " cannot be used"), 1u);
            EXPECT_EQ(log.count("could not save settings to " + file.string() + ": it cannot be read"), 1u);
        } // nor when the store ends with changes pending
        EXPECT_EQ(fs::symlink_status(file).type(), type);

        // Once the file is gone, the pending changes are written.
        Defaults defaults(file);
        defaults.set("a", 1);
        EXPECT_FALSE(defaults.synchronize());
        // One of the kinds is a folder, which a plain remove would refuse unless it was empty.
        fs::remove_all(file);
        EXPECT_TRUE(defaults.synchronize());
        // Only "a" is here. The "b" was pending in the earlier store, which ended without being
        // able to write it.
        EXPECT_EQ(DefaultsValue::fromJson(readFile(file)), DefaultsValue(DefaultsValue::Dictionary{{"a", 1}}));
    }
}

TEST_F(DefaultsTest, ALinkedSettingsFileKeepsItsLinksAndTheChangesReachWhatTheyName) {
    // A dotfiles folder beside the configuration folder: the settings file there, linked to.
    const fs::path dotfiles = folder.path() / "dotfiles";
    const fs::path kept = dotfiles / "settings.json";
    struct Layout {
        const char* name;
        std::function<void()> make;
    };
    const Layout layouts[] = {
        {"a symbolic link", [&] { fs::create_symlink(kept, file); }},
        {"a relative symbolic link", [&] { fs::create_symlink("dotfiles/settings.json", file); }},
        {"a hard link", [&] { fs::create_hard_link(kept, file); }},
        {"a symbolic link to a file of two names",
         [&] {
             // Here both reasons to write in place meet: the store's path is a link, and the file
             // it leads to has a second name.
             fs::create_hard_link(kept, dotfiles / "other-name.json");
             fs::create_symlink(kept, file);
         }},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        // The order matters: the old target and link go first, and the target is written before
        // the layout is made, because a hard link needs an existing file.
        fs::remove_all(dotfiles);
        fs::remove(file);
        fs::create_directories(dotfiles);
        writeFile(kept, "{\"old\": 1}\n");
        layout.make();
        const auto linkType = fs::symlink_status(file).type();
        const auto names = fs::hard_link_count(kept);
        LogCapture log;
        {
            Defaults defaults(file);
            EXPECT_EQ(defaults.integer("old"), 1);
            defaults.set("a", 1);
            EXPECT_TRUE(defaults.synchronize());
            // The second write has to find its way through the same link again; a first write that
            // had replaced the link would leave the target without this key.
            defaults.set("b", 2);
            EXPECT_TRUE(defaults.synchronize());
        }
        // Replacing the file by a rename would show in these three checks: a symbolic link would
        // turn into a regular file, a hard link would lose a name, and the two paths would lead to
        // different files.
        EXPECT_EQ(fs::symlink_status(file).type(), linkType);
        EXPECT_EQ(fs::hard_link_count(kept), names);
        EXPECT_TRUE(fs::equivalent(file, kept));
        EXPECT_EQ(DefaultsValue::fromJson(readFile(kept)),
                  DefaultsValue(DefaultsValue::Dictionary{{"old", 1}, {"a", 1}, {"b", 2}}));
        // Another store sees each write, also one made in place.
        Defaults reader(file);
        Defaults(file).set("c", 3);
        // The reader was opened before the other store wrote, and synchronize is what makes it
        // look at the file again.
        reader.synchronize();
        EXPECT_EQ(reader.integer("c"), 3);
        for (const fs::path& place : {dotfiles, folder.path()}) // no temporary files left
            for (const std::string& name : entries(place)) EXPECT_EQ(name.find("unfinished"), std::string::npos) << name;
        EXPECT_EQ(log.count("could not save"), 0u);
    }
}

TEST_F(DefaultsTest, AReaderWaitsForARewriteOnlyAMomentEvenWhenItsWriterNeverEnds) {
    // A writer stopped in the middle of a rewrite in place holds the file's lock.
    testing_support::HangGuard guard;
    writeFile(file, "{\"old\": 1}\n");
    // flock needs no write access, so a descriptor opened for reading can hold the exclusive lock.
    // The store opens the file anew, so it conflicts with this one although both are in the same
    // process.
    const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // The lock is held through the whole construction, so the store can only get here by giving up
    // the wait and reading the content without it.
    Defaults defaults(file);
    ::close(held);
    EXPECT_EQ(defaults.integer("old"), 1);
}

TEST_F(DefaultsTest, AFileOfTwoNamesCutByAKillDuringItsRewriteIsPutBackByTheNextStart) {
    // The other name, in a dotfiles folder.
    const fs::path other = folder.path() / "dotfiles" / "settings.json";
    const fs::path copy = folder.path() / ".settings.json~nimbrel-before-rewrite~";
    // The earlier content is longer than the new one (the rewrite removes a long note) or shorter (it
    // adds a long list).
    const std::string longer = "{\"notes\": \"" + std::string(200, 'n') + "\", \"old\": 1}\n";
    const std::string shorter = "{\"old\": 1}\n";
    const auto removeTheNote = [](Defaults& defaults) {
        defaults.remove("notes");
        defaults.set("written", 1);
    };
    const auto addAList = [](Defaults& defaults) {
        defaults.set("written", DefaultsValue::Array(50, "earth/some-long-site-name"));
    };
    // The first is larger than any content written here, so the stop comes once all of the new
    // content is in the file but before it is cut to its new length. The second stops the rewrite
    // just after that cut.
    constexpr std::size_t all = std::size_t(1) << 20, cut = platform::testing::ScopedRewriteStop::afterTheCut;
    struct Case {
        const char* name;
        std::string old;
        std::function<void(Defaults&)> change;
        std::optional<std::size_t> killedAt; // where the rewrite is ended; none: while the copy is written
        bool finished;                       // the new content was whole, and stays
        bool putBack;                        // the earlier content is written back over a cut file
    };
    // What the kill leaves decides the outcome. While the copy is written, or before the first
    // byte, the file still holds its earlier content and nothing needs putting back. A stop at 20,
    // or at 11 + 20 = 31 for the short file, leaves a partial object. Short new content over a
    // long earlier one leaves the old tail behind it, which is no JSON object either. Longer new
    // content needs no cut, so it is complete as soon as it is written.
    const Case cases[] = {
        {"while its content is copied", longer, removeTheNote, std::nullopt, false, false},
        {"before the new content is written", longer, removeTheNote, 0, false, false},
        {"within the new content", longer, removeTheNote, 20, false, true},
        {"with the new content written over the start of a longer earlier one", longer, removeTheNote, all, false, true},
        {"within the new content, past the earlier one's end", shorter, addAList, shorter.size() + 20, false, true},
        {"with the new content written and the file cut", longer, removeTheNote, cut, true, false},
        {"with a longer new content written", shorter, addAList, all, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the scratch folder itself; creating the folder of the other name brings both
        // back.
        fs::remove_all(folder.path());
        fs::create_directories(other.parent_path());
        writeFile(file, c.old);
        // The second name is what makes the store rewrite the file in place, since replacing it
        // would separate the two names.
        fs::create_hard_link(file, other);
        killAWrite(file, c.killedAt, c.change);
        if (HasFatalFailure()) return;
        // Read before a store is opened, because opening one is what repairs the file.
        const std::string left = readFile(other);

        LogCapture log;
        Defaults defaults(file);
        if (c.finished) {
            // A finished rewrite must stay byte for byte as the killed process left it; only an
            // unfinished one goes back to the earlier content.
            EXPECT_EQ(readFile(other), left);
            EXPECT_TRUE(defaults.has("written"));
        } else {
            EXPECT_EQ(readFile(other), c.old);
            EXPECT_EQ(defaults.integer("old"), 1);
        }
        EXPECT_EQ(fs::hard_link_count(file), 2u);
        EXPECT_TRUE(fs::equivalent(file, other));
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_EQ(log.count("Nimbrel: a rewrite of settings file " + file.string() +
                            " did not end; its earlier content is put back from " + copy.string()),
                  c.putBack ? 1u : 0u);
        EXPECT_EQ(log.count("cannot be used"), 0u);
        EXPECT_EQ(log.count("set aside"), 0u);
        // And the next rewrite goes through and leaves no copy behind.
        defaults.set("b", 2);
        // This rewrite needs the copy's name again, so it also shows that the repair left nothing
        // in the way.
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_EQ(Defaults(other).integer("b"), 2);
        EXPECT_FALSE(fs::exists(copy));
    }
}

TEST_F(DefaultsTest, AFileChangedAfterAKilledRewriteIsLeftAsItIsAndTheCopySetAside) {
    // The log lines are compared with whole paths, so links in the scratch folder's own path are
    // resolved first.
    const fs::path root = fs::canonical(folder.path());
    const fs::path settings = root / "settings.json";
    const fs::path dotfile = root / "dotfiles" / "settings.json";
    struct Layout {
        const char* name;
        fs::path store;   // the file the store is given
        fs::path regular; // the file it reaches, rewritten in place
        std::function<void()> link;
    };
    const Layout layouts[] = {
        {"a settings file", settings, settings, [] {}},
        {"the screen saver's file", root / "saver.json", root / "saver.json", [] {}},
        {"a file of two names", settings, settings, [&] { fs::create_hard_link(settings, dotfile); }},
        {"a link to a dotfile", settings, dotfile, [&] { fs::create_symlink(dotfile, settings); }},
    };
    // A kill in the middle of a rewrite, then one right after a rewrite that ended, each followed by an
    // edit: neither the edit nor the rewrite's own completed write is undone.
    struct Kill {
        std::size_t at;
        std::string mine; // what the edit sets
    };
    const Kill kills[] = {{8, "edited"}, {platform::testing::ScopedRewriteStop::afterTheCut, "edited again"}};
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        for (const auto& name : entries(root)) fs::remove_all(root / name);
        fs::create_directories(dotfile.parent_path());
        writeFile(layout.regular, "{\"mine\": \"old\"}\n");
        layout.link();
        std::vector<std::string> asides;
        // The copy lies beside the file that is really rewritten, not beside the link: for a link
        // to the dotfile that is the dotfiles folder.
        const fs::path copy = layout.regular.parent_path() / ("." + layout.regular.filename().string() + "~nimbrel-before-rewrite~");
        // Both kills hit the same file one after the other without the folder being emptied
        // between them, so the second copy has to get the suffix -2 and leave the first, -1,
        // alone.
        for (int k = 0; k < 2; ++k) {
            const Kill& kill = kills[k];
            // A file of one name is rewritten in place only while it has another (the copy then stays
            // beside it once the user removed that name).
            const fs::path another = layout.regular.string() + ".another-name";
            // True for the plain files and for the target of the symbolic link, as a symbolic link
            // does not add to the count.
            const bool oneName = fs::hard_link_count(layout.regular) == 1;
            if (oneName) fs::create_hard_link(layout.regular, another);
            killAWrite(layout.store, kill.at, [](Defaults& defaults) { defaults.set("written", 1); });
            if (HasFatalFailure()) return;
            if (oneName) fs::remove(another);
            // The child died before it could remove the copy, in the second round too, where the
            // rewrite itself was complete. The next start must therefore compare the file with
            // what it knows of the rewrite and not go by the copy's presence alone.
            ASSERT_TRUE(fs::exists(copy));
            const std::string kept = readFile(copy);
            const std::string edited = "{\"mine\": \"" + kill.mine + "\"}\n";
            writeFile(layout.regular, edited); // in place, as an editor that keeps the file's names

            // Beside the copy set aside earlier, under a name of its own.
            const fs::path aside = layout.regular.string() + ".before-rewrite-" + std::to_string(k + 1);
            LogCapture log;
            EXPECT_EQ(Defaults(layout.store).string("mine"), kill.mine);
            EXPECT_EQ(readFile(layout.store), edited);
            EXPECT_TRUE(fs::equivalent(layout.store, layout.regular));
            // Only two of the layouts have a dotfile; there the edit must still be reachable under
            // both paths.
            if (fs::exists(dotfile)) {
                EXPECT_TRUE(fs::equivalent(dotfile, layout.regular));
            }
            EXPECT_FALSE(fs::exists(copy));
            EXPECT_EQ(readFile(aside), kept);
            EXPECT_EQ(log.count("Nimbrel: settings file " + layout.regular.string() +
                                " is left as it is, and the copy of its content before a rewrite, " + copy.string() +
                                ", is set aside as " + aside.string() +
                                ": the file changed after a rewrite of it that did not end"),
                      1u);
            EXPECT_EQ(log.count("put back"), 0u);
            // Set aside once: the next start finds nothing to do.
            LogCapture again;
            EXPECT_EQ(Defaults(layout.store).string("mine"), kill.mine);
            EXPECT_EQ(again.count("Nimbrel:"), 0u);
            asides.push_back(kept);
        }
        // Looked at again after both rounds, to see that the second copy did not replace the
        // first.
        for (std::size_t n = 0; n < asides.size(); ++n)
            EXPECT_EQ(readFile(layout.regular.string() + ".before-rewrite-" + std::to_string(n + 1)), asides[n]);
    }
}

TEST_F(DefaultsTest, WhatIsNotACopyOfTheProgramsIsNeverPutBackAndNothingOfItIsLost) {
    const fs::path root = fs::canonical(folder.path());
    const fs::path settings = root / "settings.json";
    const fs::path other = root / "dotfiles" / "settings.json";
    const fs::path copy = root / ".settings.json~nimbrel-before-rewrite~";
    const fs::path aside = root / "settings.json.before-rewrite-1";
    const fs::path notes = root / "home" / "notes.txt";
    const fs::path secret = root / "home" / "secret.json";
    const std::string current = "{\"mine\": \"current\"}\n";
    // The descriptor that holds the lock in the last row, or -1. It is shared by the row's two
    // steps and by the release on a hang, so that whoever closes it first resets it.
    int held = -1;
    // place puts something under the copy's name, and why is the reason the log must give for not
    // using it. The last member runs while the store waits for the file's lock and is empty in the
    // rows that hold no lock.
    struct Row {
        const char* name;
        std::function<void()> place;
        std::string why;
        std::function<void()> whileTheLockIsWaitedFor = {};
    };
    const Row rows[] = {
        {"an older program's copy, the earlier content alone", [&] { writeFile(copy, "{\"mine\": \"old\"}\n"); },
         "the copy is not in the form this program writes"},
        {"text that is not JSON", [&] { writeFile(copy, "Things to do:\n- water the plants\n"); },
         "the copy is not in the form this program writes"},
        {"a copy of the program's cut short",
         [&] {
             // A real kill makes a real copy, so the row starts from the form the program writes
             // and spoils only its end.
             killAWrite(settings, 8, [](Defaults& defaults) { defaults.set("written", 1); });
             ASSERT_TRUE(fs::exists(copy));
             // One missing byte is enough for the copy to be refused: restoring from it could lose
             // settings.
             fs::resize_file(copy, fs::file_size(copy) - 1);
         },
         "the copy is not in the form this program writes"},
        {"a hard link to a text file of the user's", [&] { fs::create_hard_link(notes, copy); },
         "the copy has other names (hard links)"},
        {"a symbolic link to a private file", [&] { fs::create_symlink(secret, copy); }, "the copy is a symbolic link"},
        {"a copy swapped for a link while the file's lock is waited for",
         [&] {
             writeFile(copy, "{\"mine\": \"old\"}\n");
             // Opened through the other name, which leads to the same file and therefore to the
             // same lock.
             held = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_EQ(::flock(held, LOCK_EX), 0);
         },
         "the copy is a symbolic link",
         [&] {
             // The store has seen a regular file under this name before it waits. Closing the
             // descriptor frees the lock only after the swap, so a store that relied on its
             // earlier look would read the private file as its own copy.
             fs::remove(copy);
             fs::create_symlink(secret, copy);
             ::close(held);
             held = -1;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& name : entries(root)) fs::remove_all(root / name);
        fs::create_directories(other.parent_path());
        fs::create_directories(notes.parent_path());
        writeFile(notes, "Things to do:\n- water the plants\n");
        writeFile(secret, "{\"secret\": \"mine\"}\n");
        writeFile(settings, current);
        fs::create_hard_link(settings, other);
        row.place();
        // An assertion in a row's step only leaves that step, so the case has to stop here by
        // itself.
        if (HasFatalFailure()) return;
        writeFile(settings, current); // good settings, whatever a killed rewrite left in the file
        // Recorded before the store moves it. In the row with the swap this is still a regular
        // file, which is why the link is expected by hand below.
        const auto placed = fs::symlink_status(copy).type();
        // Only the row that holds the lock needs the long wait. With an hour to go, the wait ends
        // because the row's step frees the lock and not because it ran out.
        std::optional<platform::testing::ScopedLockWait> wait;
        if (row.whileTheLockIsWaitedFor) wait.emplace(std::chrono::hours(1), row.whileTheLockIsWaitedFor);

        LogCapture log;
        bool read = false;
        // The store runs on a thread of its own; a hang is broken by closing the descriptor that
        // holds the lock. The result is read only after that thread has ended.
        EXPECT_TRUE(endsWithinTheHangBound(
            [&] {
                Defaults defaults(settings);
                read = defaults.string("mine") == "current" && !defaults.has("secret");
            },
            [&] {
                if (held >= 0) ::close(held);
                held = -1;
            }));
        wait.reset();
        EXPECT_TRUE(read);
        EXPECT_EQ(readFile(other), current);
        EXPECT_EQ(fs::hard_link_count(settings), 2u);
        // Asks about the name itself. The plain exists would follow a link and answer for its
        // target.
        EXPECT_FALSE(fs::exists(fs::symlink_status(copy)));
        EXPECT_EQ(fs::symlink_status(aside).type(),
                  row.whileTheLockIsWaitedFor ? fs::file_type::symlink : placed);
        EXPECT_EQ(log.count("Nimbrel: settings file " + settings.string() +
                            " is left as it is, and the copy of its content before a rewrite, " + copy.string() +
                            ", is set aside as " + aside.string() + ": " + row.why),
                  1u);
        EXPECT_EQ(log.count("put back"), 0u);
        // Setting aside moves the name and must not write through it: the hard link shares the
        // content of the notes, and the symbolic link leads to the private file.
        EXPECT_EQ(readFile(notes), "Things to do:\n- water the plants\n");
        EXPECT_EQ(readFile(secret), "{\"secret\": \"mine\"}\n");
    }
}

TEST_F(DefaultsTest, ACopyThatCannotBeSetAsideHoldsTheWritesInPlaceBack) {
    const fs::path root = fs::canonical(folder.path());
    const fs::path settings = root / "settings.json";
    const fs::path other = root / "dotfiles" / "settings.json";
    const fs::path copy = root / ".settings.json~nimbrel-before-rewrite~";
    fs::create_directories(other.parent_path());
    writeFile(settings, "{\"mine\": \"old\"}\n");
    fs::create_hard_link(settings, other);
    // Killed after the cut, so the file holds a complete new content and the copy still lies
    // beside it; the edit below then makes it a copy that has to be set aside.
    killAWrite(settings, platform::testing::ScopedRewriteStop::afterTheCut,
                 [](Defaults& defaults) { defaults.set("written", 1); });
    if (HasFatalFailure()) return;
    const std::string kept = readFile(copy);
    const std::string edited = "{\"mine\": \"edited\"}\n";
    writeFile(settings, edited);
    // Every name the copy could be set aside as is taken.
    const auto asideName = [&](int n) { return root / ("settings.json.before-rewrite-" + std::to_string(n)); };
    // From -1 to -1000, which is as far as the store looks for a free name.
    for (int n = 1; n <= 1000; ++n) writeFile(asideName(n), "");

    LogCapture log;
    Defaults defaults(settings);
    EXPECT_EQ(defaults.string("mine"), "edited");
    defaults.set("a", 1);
    // A rewrite in place keeps its own copy under the very name that is taken, so going ahead
    // would overwrite the content kept there. The change stays in memory instead.
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_EQ(readFile(copy), kept);
    EXPECT_EQ(readFile(other), edited);
    // The failed move may be logged on opening and again on a write, so one or more is accepted;
    // the failed save is logged exactly once.
    EXPECT_GE(log.count("the copy of its content before a rewrite, " + copy.string() + ", could not be set aside"), 1u);
    EXPECT_EQ(log.count("Nimbrel: could not save settings to " + settings.string() + ": what an earlier rewrite left "
                        "beside it, " + copy.string() + ", stays there"),
              1u);

    // Once a name is free, the copy goes there and the change is written.
    fs::remove(asideName(1000));
    // The same store tries the move again as part of its write, so it needs no restart once a name
    // is free.
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(readFile(asideName(1000)), kept);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(DefaultsValue::fromJson(readFile(other)),
              DefaultsValue(DefaultsValue::Dictionary{{"mine", "edited"}, {"a", 1}}));
}

TEST_F(DefaultsTest, AStoreOpenedDuringARewriteReadsTheEarlierContentAndItsWriteKeepsTheRewrites) {
    const fs::path other = folder.path() / "dotfiles" / "settings.json";
    fs::create_directories(other.parent_path());
    // The user's fifty keys, spaced more widely than the program writes them: the new content written
    // over their start leaves no JSON object.
    std::string old = "{";
    // Each entry has a blank line, eight spaces of indentation and three spaces after the colon,
    // which makes this text longer than the same keys as the program writes them.
    for (int i = 0; i < 50; ++i) old += stringf("%s\n\n        \"user%d\":   \"value %d\"", i ? "," : "", i, i);
    old += "\n}\n";
    writeFile(file, old);
    fs::create_hard_link(file, other);
    const auto hangBound = std::chrono::duration<double>(testing_support::hangBoundSeconds);

    // The first store stops with its new content written and the file not yet cut, holding the lock,
    // as a slow disk holds it.
    std::promise<void> reached, release;
    std::shared_future<void> released = release.get_future().share();
    // Three places may let the first store go on: the lock wait, the release on a hang and the
    // plain call further down. A second set_value would throw, so only the first call counts.
    std::once_flag releasedOnce;
    const auto letGo = [&] { std::call_once(releasedOnce, [&] { release.set_value(); }); };
    // Called by the first store in the middle of its rewrite, on the thread that runs synchronize.
    // It reports that the point is reached and then blocks there, with the file half rewritten and
    // locked.
    const platform::testing::ScopedRewriteStop stop(std::size_t(1) << 20, [&] {
        reached.set_value();
        // Bounded, so that the first store's thread still ends if the test gives up before letting
        // it go.
        released.wait_for(hangBound);
    });
    Defaults first(file);
    for (int i = 0; i < 3; ++i) first.set("first" + std::to_string(i), i);
    auto firstWritten = std::async(std::launch::async, [&] { return first.synchronize(); });
    // The second store may be opened only after this point; earlier, the file might still be whole
    // and the case would prove nothing.
    ASSERT_EQ(reached.get_future().wait_for(hangBound), std::future_status::ready);

    LogCapture log;
    Defaults second(file);
    // The file itself is no JSON object at this moment, so these values have to come from the copy
    // made before the rewrite. Taking the file for unusable would have led to an empty store and a
    // message in the log.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(second.string("user" + std::to_string(i)), "value " + std::to_string(i));
    EXPECT_FALSE(fs::exists(broken));
    EXPECT_EQ(log.count("cannot be used"), 0u);

    // The second store's write waits for the lock, which the first lets go meanwhile.
    bool written = false;
    {
        // letGo runs once the second store is waiting for the lock, so the write is known to have
        // met the held lock and to go on only after the first store's rewrite ended.
        const platform::testing::ScopedLockWait wait(std::chrono::hours(1), letGo);
        for (int i = 0; i < 9; ++i) second.set("second" + std::to_string(i), i);
        EXPECT_TRUE(endsWithinTheHangBound([&] { written = second.synchronize(); }, letGo));
    }
    // Does nothing if the wait already let the first store go; otherwise the get below would have
    // to sit out the hang bound.
    letGo();
    EXPECT_TRUE(firstWritten.get());
    EXPECT_TRUE(written);

    // Opened through the other name, where the user's 50 keys, the first store's 3 and the
    // second's 9 must all be found: the second write merged with what the first had put in the
    // file, not with the older content it had read.
    Defaults after(other);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(after.string("user" + std::to_string(i)), "value " + std::to_string(i));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(after.integer("first" + std::to_string(i)), i) << i;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(after.integer("second" + std::to_string(i)), i) << i;
    EXPECT_EQ(fs::hard_link_count(file), 2u);
    EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"dotfiles", "settings.json"}));
    EXPECT_EQ(log.count("cannot be used"), 0u);
}

// The deadline holds for the whole process, so this runs in a child and leaves the other cases
// alone. The child reports through stderr: old 1 shows that the file was read in spite of the
// lock, a 1 that the change stays in memory, and written 0 that the write gave up.
TEST(DefaultsDeathTest, AWaitForALockEndsByADeadlineSetWhileItIsUnderWay) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The deadline comes once the wait has found the lock held; the wait's own bound is far away.
    EXPECT_EXIT(
        {
            const testing_support::HangGuard hang(240);
            TempFolder folder;
            const fs::path file = folder.path() / "settings.json";
            writeFile(file, "{\"old\": 1}\n");
            fs::create_hard_link(file, folder.path() / "other.json");
            const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            ::flock(held, LOCK_EX);
            const platform::testing::ScopedLockWait wait(std::chrono::hours(1), [] {
                // The deadline is already reached when it is set, so a wait that looked at it only
                // at its start would go on for an hour.
                Defaults::endLockWaitsBy(std::chrono::steady_clock::now());
            });
            Defaults defaults(file);
            defaults.set("a", 1);
            const bool written = defaults.synchronize();
            std::fprintf(stderr, "old %lld, a %lld, written %d\n", static_cast<long long>(defaults.integer("old")),
                         static_cast<long long>(defaults.integer("a")), written);
            std::fflush(nullptr);
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "old 1, a 1, written 0");
}

TEST_F(DefaultsTest, ALockAnotherProgramHoldsOnAFileOfTwoNamesHoldsItsWriteAMomentOnly) {
    const fs::path other = folder.path() / "dotfiles" / "settings.json";
    const std::string old = "{\"old\": 1}\n";
    // The write needs the file to itself, so a shared lock stops it as an exclusive one does.
    for (const int kind : {LOCK_SH, LOCK_EX}) {
        SCOPED_TRACE(kind == LOCK_SH ? "a shared lock" : "an exclusive lock");
        fs::remove_all(folder.path());
        fs::create_directories(other.parent_path());
        writeFile(file, old);
        fs::create_hard_link(file, other);
        // Another open of the file conflicts with the store's lock as another process's would.
        int held = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, kind), 0);
        const auto release = [&] {
            ::close(held);
            held = -1;
        };
        LogCapture log;
        // Starts as true, so that the check for false below cannot pass unless synchronize has
        // really set it.
        bool written = true;
        // The store's end writes what is pending, as the program's exit does.
        EXPECT_TRUE(endsWithinTheHangBound(
            [&] {
                // The store also ends inside the timed work. Its destructor tries the pending
                // write once more, so that wait counts against the bound as well.
                Defaults defaults(file);
                defaults.set("a", 1);
                written = defaults.synchronize();
                EXPECT_EQ(defaults.integer("a"), 1); // kept in memory meanwhile
            },
            release));
        EXPECT_FALSE(written);
        EXPECT_EQ(readFile(other), old);
        EXPECT_EQ(log.count("Nimbrel: could not save settings to " + file.string() +
                            ": another program holds it locked"),
                  1u);
        // The release on a hang may have closed the descriptor already and set it to -1; closing
        // it twice could hit a number that is in use again.
        if (held >= 0) release();

        // Once the lock is let go, the change is written.
        Defaults defaults(file);
        defaults.set("a", 1);
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_EQ(Defaults(other).integer("a"), 1);
        EXPECT_EQ(fs::hard_link_count(file), 2u);
    }
}

TEST_F(DefaultsTest, ALinkToAFileOfTheUsersThatIsNotAJsonObjectIsLeftAsItIs) {
    const fs::path target = folder.path() / "home" / "notes.txt";
    // Plain prose, and an object that only a comment keeps from being JSON.
    for (const std::string& text : {std::string("Things to do:\n- water the plants\n"),
                                   std::string("{\n  // my tuning\n  \"detailTier\": 2\n}\n")}) {
        SCOPED_TRACE(text);
        fs::remove_all(folder.path());
        fs::create_directories(target.parent_path());
        writeFile(target, text);
        fs::create_symlink(target, file);
        LogCapture log;
        {
            Defaults defaults(file);
            // The comment makes the whole text unusable, so the setting below it is not read
            // either.
            EXPECT_FALSE(defaults.has("detailTier"));
            defaults.set("a", 1);
            EXPECT_FALSE(defaults.synchronize());
            defaults.set("b", 2);
            EXPECT_FALSE(defaults.synchronize());
            EXPECT_EQ(defaults.integer("a"), 1); // kept in memory
            EXPECT_EQ(defaults.integer("b"), 2);
        } // nor when the store ends with changes pending
        EXPECT_TRUE(fs::is_symlink(file));
        EXPECT_EQ(readFile(target), text);
        // An unusable regular file would be copied aside and replaced. Here the content belongs to
        // the target of a link, so no copy ending in .broken appears and the target is not
        // touched.
        EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"home", "settings.json"})); // no copy of it kept
        EXPECT_EQ(log.count("Nimbrel: could not save settings to " + file.string() + ": it is a symbolic link to " +
                            target.string() + ", which is not a JSON object, so it is left as it is"),
                  1u);
        // Two calls and the store's end all failed to save, for one line in the log.
        EXPECT_EQ(log.count("could not save"), 1u);

        // Once the file it names holds settings, the changes go through the link.
        writeFile(target, "{\"old\": 1}\n");
        // A new store, so the result below holds "a" but not "b", which was lost with the store
        // that could not write it.
        Defaults defaults(file);
        defaults.set("a", 1);
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_EQ(DefaultsValue::fromJson(readFile(target)),
                  DefaultsValue(DefaultsValue::Dictionary{{"old", 1}, {"a", 1}}));
        EXPECT_TRUE(fs::is_symlink(file));
    }
}

TEST_F(DefaultsTest, ALinkThatCannotBeWrittenThroughIsKeptAndSaysWhy) {
    const fs::path other = folder.path() / "other";
    fs::create_directories(other);
    const fs::path theirs = other / "settings.json";
    // Gives the file to the next user id. Only root may do this, which is why the case is skipped
    // for anyone else before a layout is made.
    const auto anotherUsers = [&] {
        writeFile(theirs, "{\"old\": 1}\n");
        ASSERT_EQ(::chown(theirs.c_str(), ::geteuid() + 1, ::getegid()), 0) << "the tests run as root";
    };
    struct Layout {
        const char* name;
        std::function<void()> make;
        std::string why;
    };
    const Layout layouts[] = {
        {"a link to nothing", [&] { fs::create_symlink(other / "missing.json", file); },
         "it is a symbolic link to " + (other / "missing.json").string() + ", which does not exist"},
        {"a link to another user's file",
         [&] {
             anotherUsers();
             fs::create_symlink(theirs, file);
         },
         "it is a symbolic link to " + theirs.string() + ", which is another user's"},
        {"another user's file of two names",
         [&] {
             anotherUsers();
             fs::create_hard_link(theirs, file);
         },
         "it has other names (hard links) and is another user's"},
    };
    if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        // Removes a link itself and not its target, so the target needs a remove of its own.
        fs::remove(file);
        fs::remove(theirs);
        layout.make();
        const auto type = fs::symlink_status(file).type();
        // exists follows the link, so a link to nothing is taken as empty text both here and in
        // the comparison after the writes.
        const std::string before = fs::exists(file) ? readFile(file) : "";
        LogCapture log;
        {
            Defaults defaults(file);
            defaults.set("a", 1);
            EXPECT_FALSE(defaults.synchronize());
            defaults.set("b", 2);
            EXPECT_FALSE(defaults.synchronize());
            EXPECT_EQ(defaults.integer("b"), 2); // kept in memory
        } // nor when the store ends with changes pending
        EXPECT_EQ(fs::symlink_status(file).type(), type);
        EXPECT_EQ(fs::exists(file) ? readFile(file) : "", before);
        EXPECT_EQ(log.count("Nimbrel: could not save settings to " + file.string() + ": " + layout.why +
                            ", so it is left as it is"),
                  1u);
    }
}

TEST_F(DefaultsTest, TwoWritersOfOneFileKeepEachOthersKeys) {
    // Two processes (the saver and its options sheet) writing the same file.
    Defaults first(file);
    Defaults second(file);
    first.set("sceneOrder", "shuffle");
    ASSERT_TRUE(first.synchronize());
    // The second store was opened before the first wrote, so it knows nothing of sceneOrder.
    // Writing out only what it holds would drop that key; synchronize takes in the file's keys
    // first and adds its own change.
    second.set("allDisplays", true);
    ASSERT_TRUE(second.synchronize());
    EXPECT_EQ(second.string("sceneOrder"), "shuffle");

    EXPECT_FALSE(first.has("allDisplays")); // reads never touch the disk...
    ASSERT_TRUE(first.synchronize());       // ...until the store is synchronised
    EXPECT_TRUE(first.boolean("allDisplays"));
    EXPECT_EQ(Defaults(file).string("sceneOrder"), "shuffle");
}

TEST_F(DefaultsTest, RefusesNumbersThatAreNotFinite) {
    LogCapture log;
    Defaults defaults(file);
    defaults.set("renderScale", 0.5);
    // A refused value leaves the earlier one in place, so 0.5 is still what gets saved.
    defaults.set("renderScale", std::nan(""));
    // The check reaches into nested values: one infinite number inside makes the store refuse the
    // whole dictionary.
    defaults.set("levels", DefaultsValue::Dictionary{{"x", HUGE_VAL}});
    EXPECT_DOUBLE_EQ(defaults.doubleValue("renderScale"), 0.5);
    EXPECT_FALSE(defaults.has("levels"));
    EXPECT_EQ(log.count("not finite"), 2u);
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_DOUBLE_EQ(Defaults(file).doubleValue("renderScale"), 0.5);
}

TEST_F(DefaultsTest, StoresTextThatIsNotUtf8) {
    Defaults defaults(file);
    defaults.set("snapshotPath", "/tmp/\xff");
    EXPECT_EQ(defaults.string("snapshotPath"), "/tmp/\xff");
    EXPECT_TRUE(defaults.synchronize());
    // The byte 0xFF cannot occur in UTF-8, so the file holds the replacement character U+FFFD,
    // whose bytes are EF BF BD. The text is therefore exact only in the store that set it, and not
    // after a restart.
    EXPECT_EQ(Defaults(file).string("snapshotPath"), "/tmp/\xEF\xBF\xBD");
}

TEST_F(DefaultsTest, ConcurrentReadersAndWritersSeeWholeValues) {
    Defaults standard(folder.path() / "settings.json");
    Defaults saver(folder.path() / "saver.json", &standard);
    constexpr int kThreads = 6;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Threads 0, 2 and 4 write to the standard store and 1, 3 and 5 to the saver. Each
            // writes only its own key, so it must read back exactly what it has just set.
            Defaults& mine = (t % 2 == 0) ? standard : saver;
            const std::string key = "key" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                mine.set(key, DefaultsValue::Array{i, std::to_string(i)});
                const auto back = mine.array(key);
                // Never a torn value: both halves come from one write of this thread.
                ASSERT_TRUE(back.has_value());
                // The same number is stored once as an integer and once as text. Parts of two
                // different writes would disagree.
                EXPECT_EQ((*back)[0].asInteger(), std::stoll(*(*back)[1].asString()));
                (void)saver.integer("key" + std::to_string((t + 1) % kThreads));
                // Rounds 0, 50, 100 and 150 also write the file, so disk access overlaps with the
                // other threads' reads and changes.
                if (i % 50 == 0) mine.synchronize();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(standard.synchronize());
    ASSERT_TRUE(saver.synchronize());

    Defaults standardAgain(folder.path() / "settings.json");
    Defaults saverAgain(folder.path() / "saver.json", &standardAgain);
    for (int t = 0; t < kThreads; ++t) {
        // All keys are read through the saver: the odd ones are in its own file, and the even ones
        // come through its fallback.
        const auto value = saverAgain.array("key" + std::to_string(t));
        ASSERT_TRUE(value.has_value()) << t;
        // Rounds count from 0, so the last value written is 199. The stores' earlier writes must
        // not win over later changes.
        EXPECT_EQ((*value)[0].asInteger(), kRounds - 1);
    }
}

TEST(DefaultsFolder, FollowsTheConfigurationHomeRules) {
    struct Case {
        const char* configHome;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg/nimbrel"},
        {"relative/cfg", "/home/u", "/home/u/.config/nimbrel"}, // only an absolute path counts
        {"", "/home/u", "/home/u/.config/nimbrel"},
        {nullptr, "/home/u", "/home/u/.config/nimbrel"},
    };
    // Both variables start out unset, so each row depends only on what it sets itself.
    const ScopedEnvironment config("XDG_CONFIG_HOME", nullptr), home("HOME", nullptr);
    for (const auto& c : cases) {
        config.set(c.configHome);
        home.set(c.home);
        EXPECT_EQ(Defaults::folder(), fs::path(c.expected)) << (c.configHome ? c.configHome : "(unset)");
    }
    // Without $HOME the user database names the home folder.
    config.set(nullptr);
    home.set(nullptr);
    // The home folder differs between machines, so only the last part of the path is compared.
    EXPECT_FALSE(Defaults::folder().empty());
    EXPECT_EQ(Defaults::folder().filename(), "nimbrel");
}

TEST(DefaultsShared, TheScreenSaverDomainHasItsOwnFileAndFallsBackToTheStandardOne) {
    // Point the shared stores at a scratch folder before their first use, away from the user's files.
    TempFolder folder;
    // Held in an optional so that it can end early: the stores take their folder when they are
    // first asked for, and the environment need not stay changed for the rest of the test.
    auto config = std::make_optional<ScopedEnvironment>("XDG_CONFIG_HOME", folder.path().c_str());
    Defaults& standard = Defaults::standard();
    Defaults& saver = Defaults::screenSaver();
    config.reset();
    // The shared stores last for the whole process. If another test asked for them first, they
    // name a different folder, and the writes below would go there.
    if (standard.file().parent_path() != folder.path() / "nimbrel")
        GTEST_SKIP() << "the shared stores were made earlier in this process";
    EXPECT_EQ(standard.file(), folder.path() / "nimbrel" / "settings.json");
    EXPECT_EQ(saver.file(), folder.path() / "nimbrel" / "saver.json");

    standard.set("nimbrelTestKey", 3);
    EXPECT_EQ(saver.integer("nimbrelTestKey"), 3);
    saver.set("nimbrelTestKey", 4);
    EXPECT_EQ(standard.integer("nimbrelTestKey"), 3);
    ASSERT_TRUE(standard.synchronize());
    ASSERT_TRUE(saver.synchronize());
    // Opened without a fallback, so the 4 can only come from the saver's own file and not from the
    // standard store.
    EXPECT_EQ(Defaults(folder.path() / "nimbrel" / "saver.json").integer("nimbrelTestKey"), 4);
}
