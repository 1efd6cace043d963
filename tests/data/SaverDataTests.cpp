/*
 * Checks how the saver finds an app to take its data from: candidate paths are built from a
 * setting, the home folder and the registered apps, and the first one whose bodies.json can be
 * read supplies the bundle. DataRoot then turns that bundle, or an explicit setting, into the data
 * folder. The tests build small fake apps in temporary folders and compare both the resulting
 * state and the exact saver log. Tests that change the process environment put it back when they
 * end. The last test covers the attribution text, which is returned only when it is valid UTF-8.
 */
#include "data/DataRoot.hpp"
#include "data/SaverData.hpp"
#include "platform/foundation/Log.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using data::SaverData::State;
using testing_support::TempFolder;

namespace {

/// Captures the saver log while alive.
class SaverLines {
public:
    std::vector<std::string> lines;

private:
    // The callback holds this object's address, so an instance must stay where it was built. The
    // sink is declared after the lines, so it is destroyed first and cannot write to a dead
    // vector.
    testing_support::ScopedLogSink sink_{[this](platform::Log::Channel channel, const std::string& line) {
        if (channel == platform::Log::Channel::saver) lines.push_back(line);
    }};
};

// An empty body list is enough for an app to count as having data, because the search needs a
// readable file and not any worlds.
void makeApp(const TempFolder& folder, const std::string& app) {
    folder.write(app + "/Contents/Resources/PlanetData/bodies.json", R"({"bodies":[]})");
}

/// Restores an environment variable when it goes.
class SavedVariable {
public:
    // Copies the value, since a later setenv may invalidate the pointer that getenv returned. The
    // name is kept as a bare pointer and must outlive this object; the callers pass literals.
    explicit SavedVariable(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) value_ = value;
    }
    // A variable that was unset is removed again, not left as an empty string, because the two can
    // mean different things to a reader.
    ~SavedVariable() {
        if (value_)
            ::setenv(name_, value_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> value_;
};

} // namespace

// The order is setting, /Applications, the home folder's Applications, then the registered apps.
// The registered list also holds /Applications/Nimbrel.app, which keeps its earlier place and is
// not repeated. Settings are normalised before the comparison, and a relative one is resolved
// against the current folder.
TEST(SaverData, CandidatesInSearchOrderEachListedOnce) {
    const std::vector<fs::path> registered = {"/home/u/.local/share/nimbrel/Nimbrel.app", "/Applications/Nimbrel.app",
                                              "/usr/share/nimbrel/Nimbrel.app"};
    struct Case {
        std::optional<std::string> setting;
        std::vector<fs::path> expected;
    };
    const Case cases[] = {
        {std::nullopt,
         {"/Applications/Nimbrel.app", "/home/u/Applications/Nimbrel.app", "/home/u/.local/share/nimbrel/Nimbrel.app",
          "/usr/share/nimbrel/Nimbrel.app"}},
        {std::string(""), // an empty setting is no setting
         {"/Applications/Nimbrel.app", "/home/u/Applications/Nimbrel.app", "/home/u/.local/share/nimbrel/Nimbrel.app",
          "/usr/share/nimbrel/Nimbrel.app"}},
        {std::string("/opt/x/../Nimbrel.app/"),
         {"/opt/Nimbrel.app", "/Applications/Nimbrel.app", "/home/u/Applications/Nimbrel.app",
          "/home/u/.local/share/nimbrel/Nimbrel.app", "/usr/share/nimbrel/Nimbrel.app"}},
        {std::string("/Applications/./Nimbrel.app/"), // the same place as a later candidate: listed once, first
         {"/Applications/Nimbrel.app", "/home/u/Applications/Nimbrel.app", "/home/u/.local/share/nimbrel/Nimbrel.app",
          "/usr/share/nimbrel/Nimbrel.app"}},
        {std::string("rel/App.app"),
         {fs::current_path() / "rel/App.app", "/Applications/Nimbrel.app", "/home/u/Applications/Nimbrel.app",
          "/home/u/.local/share/nimbrel/Nimbrel.app", "/usr/share/nimbrel/Nimbrel.app"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(data::SaverData::candidateApps(c.setting, "/home/u", registered), c.expected)
            << c.setting.value_or("(none)");
    }
}

TEST(SaverData, RegisteredAppsFollowTheXdgFolders) {
    const SavedVariable dataHome("XDG_DATA_HOME"), dataDirs("XDG_DATA_DIRS");
    ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
    ::setenv("XDG_DATA_DIRS", "/a:relative::/b/", 1);
    // The data folders split into "/a", "relative", an empty entry and "/b/"; only the two
    // absolute ones yield an app, after the one from XDG_DATA_HOME.
    EXPECT_EQ(data::SaverData::registeredApps("/home/u"),
              (std::vector<fs::path>{"/xdg/data/nimbrel/Nimbrel.app", "/a/nimbrel/Nimbrel.app",
                                     "/b/nimbrel/Nimbrel.app"}));
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DATA_DIRS");
    // With both variables unset, the home argument supplies the first folder and /usr/local/share
    // and /usr/share the rest.
    EXPECT_EQ(data::SaverData::registeredApps("/home/u"),
              (std::vector<fs::path>{"/home/u/.local/share/nimbrel/Nimbrel.app", "/usr/local/share/nimbrel/Nimbrel.app",
                                     "/usr/share/nimbrel/Nimbrel.app"}));
}

TEST(SaverData, FirstCandidateWithReadableDataWins) {
    TempFolder folder;
    const auto& root = folder.path();
    makeApp(folder, "setting/Nimbrel.app");
    makeApp(folder, "apps/Nimbrel.app");
    // A bodies.json that exists but cannot be read as a file.
    fs::create_directories(root / "dir/Nimbrel.app/Contents/Resources/PlanetData/bodies.json");

    SaverLines log;
    // The first candidate does not exist and the second has a folder where the file should be, so
    // the third wins; the fourth is just as good but comes later.
    auto r = data::SaverData::resolve({root / "none/Nimbrel.app", root / "dir/Nimbrel.app", root / "setting/Nimbrel.app",
                                       root / "apps/Nimbrel.app"});
    EXPECT_EQ(r.state, State::ready(root / "setting/Nimbrel.app"));
    ASSERT_TRUE(r.bundle);
    EXPECT_EQ(r.bundle->resourceURL, root / "setting/Nimbrel.app/Contents/Resources");
    // Comparing the whole list also proves that the two candidates passed over add no saver lines
    // of their own.
    EXPECT_EQ(log.lines, std::vector<std::string>{"Nimbrel saver: data from " + (root / "setting/Nimbrel.app").string()});
    EXPECT_EQ(data::DataRoot::rootFor(std::nullopt, *r.bundle), root / "setting/Nimbrel.app/Contents/Resources/PlanetData");
}

TEST(SaverData, UnreadableDataIsPassedOver) {
    // Each case makes the first app's bodies.json unreadable; the search moves on to the second app.
    // Permissions do not bind root (CI runs as root), so a folder and a FIFO in the file's place are
    // the cases that hold for every user.
    struct Case {
        const char* name;
        void (*spoil)(const fs::path& file);
    };
    const Case cases[] = {
        {"folder", [](const fs::path& file) {
             fs::remove(file);
             fs::create_directory(file);
         }},
        {"fifo", [](const fs::path& file) {
             fs::remove(file);
             // A failed assertion here returns from the lambda only, and the test goes on. Opening
             // a FIFO for reading normally blocks until a writer appears, so a search that simply
             // opened the file would hang.
             ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
         }},
        {"no read permission", [](const fs::path& file) { ::chmod(file.c_str(), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mode 0 does not stop the superuser from reading, so the first app would still win there.
        if (std::string(c.name) == "no read permission" && ::geteuid() == 0) continue;
        TempFolder folder;
        makeApp(folder, "a/Nimbrel.app");
        makeApp(folder, "b/Nimbrel.app");
        c.spoil(folder.path() / "a/Nimbrel.app/Contents/Resources/PlanetData/bodies.json");
        SaverLines log;
        const auto r = data::SaverData::resolve({folder.path() / "a/Nimbrel.app", folder.path() / "b/Nimbrel.app"});
        EXPECT_EQ(r.state, State::ready(folder.path() / "b/Nimbrel.app"));
    }
}

TEST(SaverData, NothingFoundListsWhereItLooked) {
    TempFolder folder;
    SaverLines log;
    const auto candidates = data::SaverData::candidateApps(std::nullopt, folder.path(), {});
    const auto r = data::SaverData::resolve(candidates);
    EXPECT_EQ(r.state, State::missing());
    EXPECT_FALSE(r.bundle);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Nimbrel saver: no Nimbrel app with data found (looked at "
                                                  "/Applications/Nimbrel.app, " +
                                                  (folder.path() / "Applications/Nimbrel.app").string() + ")"});
}

TEST(SaverData, StatesCompareByCaseAndUrl) {
    EXPECT_EQ(State::ready("/a"), State::ready("/a"));
    EXPECT_NE(State::ready("/a"), State::ready("/b"));
    EXPECT_EQ(State::missing(), State::missing());
    EXPECT_NE(State::hostData(), State::missing());
}

// An explicit setting comes first, then the bundle's resources, then a path relative to the
// current folder. An empty setting counts as none.
TEST(DataRoot, RuleOrder) {
    const data::Bundle companion{"/apps/Nimbrel.app", fs::path("/apps/Nimbrel.app/Contents/Resources")};
    const data::Bundle withoutResources{"/bin", std::nullopt};
    EXPECT_EQ(data::DataRoot::rootFor(std::string("rel/../data"), companion), fs::path("rel/../data")); // as given
    EXPECT_EQ(data::DataRoot::rootFor(std::string(""), companion), fs::path("/apps/Nimbrel.app/Contents/Resources/PlanetData"));
    EXPECT_EQ(data::DataRoot::rootFor(std::nullopt, withoutResources), fs::path("PlanetData"));
}

TEST(SaverData, AttributionTextMustBeUtf8) {
    TempFolder folder;
    // No file has been written yet, so there is no text at all; an empty file, tested below, gives
    // an empty text instead.
    EXPECT_FALSE(data::SaverData::attributionText(folder.path()));
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The rejected cases each break a different UTF-8 rule: a stray byte, a longer form than
    // needed, a surrogate, a sequence cut short and a value above U+10FFFF.
    const Case cases[] = {
        {"Credits \xc2\xa9 2024\n", true},  {"", true},
        {"\xf0\x9f\x8c\x8d planets", true}, {"Latin-1 \xa9", false},
        {"overlong \xc0\xaf", false},       {"surrogate \xed\xa0\x80", false},
        {"truncated \xe2\x82", false},      {"beyond \xf4\x90\x80\x80", false},
    };
    for (const auto& c : cases) {
        // Every case reuses one file name, so the later cases pass only if the text is read afresh
        // on each call.
        folder.write("ATTRIBUTION.txt", c.bytes);
        const auto text = data::SaverData::attributionText(folder.path());
        EXPECT_EQ(text.has_value(), c.valid) << c.bytes;
        if (text) {
            EXPECT_EQ(*text, c.bytes);
        }
    }
}
