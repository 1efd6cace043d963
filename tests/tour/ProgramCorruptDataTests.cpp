// The program on a copy of the sample data with one file broken in a characteristic way: it must play
// on (the broken part degrades, a world that cannot load gives way to the next) and end cleanly after
// its snapshot, never crash, hang or trip a sanitizer. Without any planet data it has nothing to take
// snapshots of: asked to end after them, it ends at once with a failure.

#include "ProgramSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace program_test {
namespace {

enum class Damage {
    empty,    // truncated to nothing
    half,     // truncated to half its size
    folder,   // a folder in its place
    text,     // replaced by `text`
    replace,  // the first `text` in it replaced by `with`
    header,   // a texture whose header claims 65536 x 65536 texels
};

struct CorruptCase {
    const char* name;
    const char* world;   // the world played first
    const char* file;    // relative to the data root; "settings.json" is the settings file
    Damage damage;
    std::string text;
    std::string with;
    const char* logged;  // a line the program must log, or null
};

void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

std::string corruptCaseName(const ::testing::TestParamInfo<CorruptCase>& test) { return test.param.name; }

const std::string deep = std::string(100000, '[') + std::string(100000, ']');

std::string read(const fs::path& path) { return readText(path); }

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

/// Breaks `path` as `c` says.
void damage(const fs::path& path, const CorruptCase& c) {
    switch (c.damage) {
    case Damage::empty: write(path, ""); break;
    case Damage::half: write(path, read(path).substr(0, fs::file_size(path) / 2)); break;
    case Damage::folder:
        fs::remove(path);
        fs::create_directories(path / "inside");
        break;
    case Damage::text: write(path, c.text); break;
    case Damage::replace: {
        std::string bytes = read(path);
        const auto at = bytes.find(c.text);
        ASSERT_NE(at, std::string::npos) << c.text << " not in " << path;
        write(path, bytes.replace(at, c.text.size(), c.with));
        break;
    }
    case Damage::header: {
        std::string bytes = read(path);
        ASSERT_GE(bytes.size(), 24u);
        const std::uint32_t size = 65536;
        for (const std::size_t offset : {8, 12}) {
            for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((size >> (8 * i)) & 0xff);
        }
        write(path, bytes);
        break;
    }
    }
}

class ProgramCorruptData : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(ProgramCorruptData, PlaysOnAndEndsCleanly) {
    const CorruptCase& c = GetParam();
    testing_support::TempFolder folder;
    const fs::path app = folder.path() / "Nimbrel.app";
    fs::copy(NIMBREL_SAMPLE_APP, app, fs::copy_options::recursive);
    const std::string file = c.file;
    const fs::path target = file == "settings.json" ? folder.path() / "config/nimbrel/settings.json"
                                                    : app / "Contents/Resources/PlanetData" / file;
    if (file == "settings.json") {
        fs::create_directories(target.parent_path());
        write(target, R"({"planetChoice": "both"})");
    }
    ASSERT_TRUE(fs::exists(target)) << target;
    damage(target, c);
    if (HasFatalFailure()) return;

    const fs::path shot = folder.path() / "shot.png";
    Program program(folder, app,
                    {"-startPlanet", c.world, "-snapshotPath", shot.string(), "-snapshotAt", "1.5", "-snapshotQuit", "1"});
    const auto end = program.process().wait(hangLimit);
    const std::string err = program.err();

    ASSERT_FALSE(end.hung) << err;
    EXPECT_TRUE(end.exited && end.status == 0) << testing_support::describe(end) << "\n" << err;
    EXPECT_TRUE(fs::exists(shot)) << err;
    EXPECT_FALSE(hasSanitizerReport(err)) << err;
    if (c.logged) {
        EXPECT_NE(err.find(c.logged), std::string::npos) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    OneFileBroken, ProgramCorruptData,
    ::testing::Values(
        // A world that cannot be loaded gives way to the next world of the rotation.
        CorruptCase{"PlanetEmpty", "earth", "earth/planet.json", Damage::empty, "", "", "Nimbrel: Failed to load earth: "},
        CorruptCase{"PlanetFolder", "earth", "earth/planet.json", Damage::folder, "", "", "Nimbrel: Failed to load earth: "},
        CorruptCase{"PlanetDeep", "jupiter", "jupiter/planet.json", Damage::text, deep, "", "Nimbrel: Failed to load jupiter: "},
        CorruptCase{"PlanetWrongType", "moon", "moon/planet.json", Damage::replace, R"("radius": 1737400)",
                    R"("radius": "large")", "Nimbrel: Failed to load moon: "},
        CorruptCase{"TourHalf", "earth", "earth/tour.json", Damage::half, "", "", "Nimbrel: Failed to load earth: "},
        CorruptCase{"TourFolder", "comet", "comet/tour.json", Damage::folder, "", "", "Nimbrel: Failed to load comet: "},
        CorruptCase{"TourWrongType", "io", "io/tour.json", Damage::text, R"({"planet": "io", "sites": 5})", "",
                    "Nimbrel: Failed to load io: "},
        // Absurd numbers in a camera path.
        CorruptCase{"KeyframeHugeLongitude", "earth", "earth/tour.json", Damage::replace, R"("lon": -112.0)",
                    R"("lon": 1e39)", nullptr},
        CorruptCase{"KeyframeInfiniteAltitude", "earth", "earth/tour.json", Damage::replace, R"("alt": 2600)",
                    R"("alt": 1e400)", nullptr},
        // The world catalogue.
        CorruptCase{"CatalogueHalf", "earth", "bodies.json", Damage::half, "", "", nullptr},
        CorruptCase{"CatalogueDeep", "earth", "bodies.json", Damage::text, deep, "", nullptr},
        // Textures.
        CorruptCase{"TextureEmpty", "moon", "moon/moon_c.nbt", Damage::empty, "", "", nullptr},
        CorruptCase{"TextureHalf", "moon", "moon/moon_h.nbt", Damage::half, "", "", nullptr},
        CorruptCase{"TextureFolder", "moon", "moon/moon_c.nbt", Damage::folder, "", "", nullptr},
        CorruptCase{"TextureHugeHeader", "moon", "moon/moon_c.nbt", Damage::header, "", "", nullptr},
        // Ephemeris tables and moon orbits.
        CorruptCase{"EphemerisTableEmpty", "solar_system", "solar_system/ephem/probe1.json", Damage::empty, "", "", nullptr},
        CorruptCase{"EphemerisWrongTypes", "solar_system", "solar_system/ephem/planets_residual.json", Damage::text,
                    R"({"id": 5, "segments": "none"})", "", nullptr},
        CorruptCase{"MoonOrbitsHalf", "solar_system", "solar_system/ephem/moon_orbits.json", Damage::half, "", "", nullptr},
        CorruptCase{"MoonOrbitsHuge", "io", "solar_system/ephem/moon_orbits.json", Damage::replace,
                    R"("a": 421700000.0)", R"("a": 1e308)", nullptr},
        // The settings file.
        CorruptCase{"SettingsTruncated", "earth", "settings.json", Damage::text, R"({"planetChoice": "mo)", "", nullptr},
        CorruptCase{"SettingsFolder", "earth", "settings.json", Damage::folder, "", "", nullptr},
        CorruptCase{"SettingsDeep", "earth", "settings.json", Damage::text, deep, "", nullptr}),
    corruptCaseName);

TEST(ProgramSnapshot, ASnapshotThatCannotBeWrittenEndsTheProgramWithAFailure) {
    testing_support::TempFolder folder;
    const std::string shot = (folder.path() / "missing" / "shot.png").string();
    Program program(folder, NIMBREL_SAMPLE_APP,
                    {"-startPlanet", "earth", "-snapshotPath", shot, "-snapshotAt", "0.5", "-snapshotQuit", "1"});
    const auto end = program.process().wait(hangLimit);
    const std::string err = program.err();
    ASSERT_FALSE(end.hung) << err;
    EXPECT_TRUE(end.exited && end.status == 1) << testing_support::describe(end) << "\n" << err;
    EXPECT_NE(err.find("Nimbrel: SNAPSHOT " + shot + " 960x540 FAILED"), std::string::npos) << err;
    EXPECT_FALSE(hasSanitizerReport(err)) << err;
}

// ---- No planet data at all -------------------------------------------------------------------------

/// The ways a run finds no planet data: every view shows the message that the data are missing, and no
/// tour ever plays.
enum class NoData {
    catalogueMissing,  // a copy of the sample app without its world catalogue
    catalogueFolder,   // the catalogue replaced by a folder
    appMissing,        // "-saverAppPath" names nothing
    appIsFile,         // ... a plain file
    appEmpty,          // ... an empty folder
    dataRootEmpty,     // ... an app whose data root is an empty folder
};

struct NoDataCase {
    const char* name;
    NoData kind;
};

void PrintTo(const NoDataCase& c, std::ostream* os) { *os << c.name; }

std::string noDataName(const ::testing::TestParamInfo<NoDataCase>& test) { return test.param.name; }

/// The app folder of `kind` in `folder`.
fs::path appWithoutData(const fs::path& folder, NoData kind) {
    const fs::path app = folder / "Nimbrel.app";
    const fs::path dataRoot = app / "Contents/Resources/PlanetData";
    switch (kind) {
    case NoData::catalogueMissing:
    case NoData::catalogueFolder:
        fs::copy(NIMBREL_SAMPLE_APP, app, fs::copy_options::recursive);
        fs::remove(dataRoot / "bodies.json");
        if (kind == NoData::catalogueFolder) fs::create_directories(dataRoot / "bodies.json/inside");
        break;
    case NoData::appMissing: break;
    case NoData::appIsFile: write(app, "not an app"); break;
    case NoData::appEmpty: fs::create_directories(app); break;
    case NoData::dataRootEmpty: fs::create_directories(dataRoot); break;
    }
    return app;
}

class ProgramWithoutData : public ::testing::TestWithParam<NoDataCase> {
protected:
    /// The program on the case's app; the other places the data are looked for lie in the test's folder.
    std::unique_ptr<Program> start(const std::vector<std::string>& arguments) {
        const fs::path app = appWithoutData(folder.path(), GetParam().kind);
        return std::make_unique<Program>(folder, app, arguments,
                                         std::vector<std::string>{"XDG_DATA_HOME=" + (folder.path() / "share").string(),
                                                                  "XDG_DATA_DIRS=" + (folder.path() / "shared").string()});
    }

    testing_support::TempFolder folder;
    const fs::path shot = folder.path() / "shot.png";
    const std::string failure = "Nimbrel: no planet data found: the snapshots asked for cannot be taken; ending";
};

TEST_P(ProgramWithoutData, AskedToQuitAfterItsSnapshotsItEndsAtOnceWithAFailure) {
    const auto program = start({"-snapshotPath", shot.string(), "-snapshotAt", "1", "-snapshotQuit", "1"});
    const auto end = program->process().wait(60 * testing_support::sanitizerSlowdown);
    const std::string err = program->err();
    ASSERT_FALSE(end.hung) << err;
    EXPECT_TRUE(end.exited && end.status == 1) << testing_support::describe(end) << "\n" << err;
    std::size_t lines = 0;
    for (auto at = err.find(failure); at != std::string::npos; at = err.find(failure, at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << err;
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_FALSE(hasSanitizerReport(err)) << err;
}

TEST_P(ProgramWithoutData, WithoutQuittingItKeepsShowingTheMessageUntilTheHostEndsIt) {
    const auto program = start({"-snapshotPath", shot.string(), "-snapshotAt", "0.5", "-hostScript", "start 0;wait 2;quit"});
    const auto end = program->process().wait(60 * testing_support::sanitizerSlowdown);
    const std::string err = program->err();
    ASSERT_FALSE(end.hung) << err;
    EXPECT_TRUE(end.exited && end.status == 0) << testing_support::describe(end) << "\n" << err;
    EXPECT_EQ(err.find(failure), std::string::npos) << err;
    EXPECT_NE(err.find("Nimbrel saver: no Nimbrel app with data found"), std::string::npos) << err;
    EXPECT_EQ(err.find("tour on"), std::string::npos) << "no view plays a tour\n" << err;
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_FALSE(hasSanitizerReport(err)) << err;
}

INSTANTIATE_TEST_SUITE_P(
    NothingToPlay, ProgramWithoutData,
    ::testing::Values(NoDataCase{"CatalogueMissing", NoData::catalogueMissing},
                      NoDataCase{"CatalogueFolder", NoData::catalogueFolder},
                      NoDataCase{"AppMissing", NoData::appMissing}, NoDataCase{"AppIsAFile", NoData::appIsFile},
                      NoDataCase{"AppEmpty", NoData::appEmpty}, NoDataCase{"DataRootEmpty", NoData::dataRootEmpty}),
    noDataName);

} // namespace
} // namespace program_test
