// The program on a copy of the sample data with one file broken in a characteristic way: it must play
// on (the broken part degrades, a world that cannot load gives way to the next) and end cleanly after
// its snapshot, never crash, hang or trip a sanitizer. Without any planet data, or when no world loads,
// it has nothing to take snapshots of: asked to end after them, it ends at once with a failure.

#include "ProgramSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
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

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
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
    // The smallest view that plays a tour: the broken file's path through the program is the same at
    // any size, and each case is a whole run.
    Program program(folder, app,
                    {"-startPlanet", c.world, "-snapshotPath", shot.string(), "-snapshotAt", "1.5", "-snapshotQuit", "1",
                     "-width", "480", "-height", "270"});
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
        // Numbers out of their range, which would draw a black frame or a checkered ground as a world shown.
        CorruptCase{"PlanetRadiusNegative", "earth", "earth/planet.json", Damage::replace, R"("radius": 6378137)",
                    R"("radius": -6378137)", "Nimbrel: Failed to load earth: planet.json: radius: expected a number"},
        CorruptCase{"DetailAlbedoHuge", "earth", "earth/planet.json", Damage::replace, R"("albedoStrength": 0.6)",
                    R"("albedoStrength": 1e9)",
                    "Nimbrel: Failed to load earth: planet.json: detail.albedoStrength: expected a number"},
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
        // Names of files that leave the world's folder: read as missing files, never opened.
        CorruptCase{"GiantNoiseTraversal", "jupiter", "jupiter/planet.json", Damage::replace, R"("jupiter_noise.raw")",
                    R"("../../../../etc/passwd")", "Nimbrel: giant noise ../../../../etc/passwd unavailable"},
        CorruptCase{"GiantNoiseAbsolute", "jupiter", "jupiter/planet.json", Damage::replace, R"("jupiter_noise.raw")",
                    R"("/etc/passwd")", "Nimbrel: giant noise /etc/passwd unavailable"},
        CorruptCase{"MeshLevelTraversal", "comet", "comet/planet.json", Damage::replace, R"("nucleus_lod0.nbmb")",
                    R"("../../../../etc/passwd")", "Nimbrel: mesh passwd unavailable"},
        CorruptCase{"RingProfileTraversal", "saturn", "saturn/planet.json", Damage::replace, R"("saturn_rings.nbt")",
                    R"("../../../../etc/passwd")", nullptr},
        CorruptCase{"ModelAbsolute", "moon", "moon/tour.json", Damage::replace, R"("model": "lander")",
                    R"("model": "/etc/passwd")", nullptr},
        CorruptCase{"AuroraMapTraversal", "earth", "earth/tour.json", Damage::replace, R"("map": "oval")",
                    R"("map": "../../../../etc/passwd")", nullptr},
        CorruptCase{"CometImageTraversal", "moon", "moon/tour.json", Damage::replace, R"("comet_wide.nbt")",
                    R"("../../../../etc/passwd")", nullptr},
        // A broken start world gives way to the next world of the rotation.
        CorruptCase{"StartWorldHalf", "comet", "comet/planet.json", Damage::half, "", "", "Nimbrel: Failed to load comet: "},
        // The settings file.
        CorruptCase{"SettingsTruncated", "earth", "settings.json", Damage::text, R"({"planetChoice": "mo)", "", nullptr},
        CorruptCase{"SettingsFolder", "earth", "settings.json", Damage::folder, "", "", nullptr},
        CorruptCase{"SettingsDeep", "earth", "settings.json", Damage::text, deep, "", nullptr}),
    corruptCaseName);

TEST(ProgramSnapshot, ASnapshotThatCannotBeWrittenEndsTheProgramWithAFailure) {
    testing_support::TempFolder folder;
    const std::string shot = (folder.path() / "missing" / "shot.png").string();
    Program program(folder, NIMBREL_SAMPLE_APP,
                    // A loaded machine's ladder would shrink the frame the snapshot names.
                    {"-startPlanet", "earth", "-snapshotPath", shot, "-snapshotAt", "0.5", "-snapshotQuit", "1",
                     "-renderScale", "1", "-width", "480", "-height", "270"});
    const auto end = program.process().wait(hangLimit);
    const std::string err = program.err();
    ASSERT_FALSE(end.hung) << err;
    EXPECT_TRUE(end.exited && end.status == 1) << testing_support::describe(end) << "\n" << err;
    EXPECT_NE(err.find("Nimbrel: SNAPSHOT " + shot + " 480x270 FAILED: cannot open the file: No such file or directory\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(hasSanitizerReport(err)) << err;
}

TEST(ProgramSnapshot, ARunToEndAfterItsSnapshotsWithNoUsableTimeEndsAtOnceWithAFailure) {
    struct Case {
        const char* at;
        std::vector<std::string> named; // the items told as left out
    };
    const Case cases[] = {{"nan", {"nan"}}, {"", {""}}, {"soon, 1e308", {"soon", "1e308"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        testing_support::TempFolder folder;
        const fs::path shot = folder.path() / "shot.png";
        Program program(folder, NIMBREL_SAMPLE_APP,
                        {"-startPlanet", "earth", "-snapshotPath", shot.string(), "-snapshotAt", c.at, "-snapshotQuit",
                         "1", "-width", "480", "-height", "270"});
        const auto end = program.process().wait(hangLimit);
        const std::string err = program.err();
        ASSERT_FALSE(end.hung) << err;
        EXPECT_TRUE(end.exited && end.status == 1) << testing_support::describe(end) << "\n" << err;
        for (const std::string& item : c.named)
            EXPECT_EQ(occurrences(err, "Nimbrel: the setting snapshotAt holds \"" + item + "\", which is no time"), 1u)
                << err;
        EXPECT_EQ(occurrences(err, "Nimbrel: snapshotAt holds no time a snapshot can be taken at: the snapshots asked "
                                   "for cannot be taken; ending"),
                  1u)
            << err;
        EXPECT_FALSE(fs::exists(shot));
        EXPECT_FALSE(hasSanitizerReport(err)) << err;
    }
}

TEST(ProgramSnapshot, ARunToEndAfterItsSnapshotsWithNoFileToWriteThemToEndsAtOnceWithAFailure) {
    // No path, or an empty one: no snapshot is ever taken, so a run asked to end after them would play on.
    const std::vector<std::string> withoutAPath[] = {{}, {"-snapshotPath", ""}};
    for (const auto& path : withoutAPath) {
        SCOPED_TRACE(::testing::PrintToString(path));
        testing_support::TempFolder folder;
        std::vector<std::string> arguments = {"-startPlanet", "earth", "-snapshotAt", "0.5", "-snapshotQuit", "1",
                                              "-width", "480", "-height", "270"};
        arguments.insert(arguments.end(), path.begin(), path.end());
        Program program(folder, NIMBREL_SAMPLE_APP, arguments);
        const auto end = program.process().wait(hangLimit);
        const std::string err = program.err();
        ASSERT_FALSE(end.hung) << err;
        EXPECT_TRUE(end.exited && end.status == 1) << testing_support::describe(end) << "\n" << err;
        EXPECT_EQ(occurrences(err, "Nimbrel: snapshotPath names no file to write the snapshots to: the snapshots "
                                   "asked for cannot be taken; ending"),
                  1u)
            << err;
        EXPECT_FALSE(hasSanitizerReport(err)) << err;
    }
}

// ---- No world to play ------------------------------------------------------------------------------

/// The ways a run finds no world it can play: no planet data at all (every view shows the message that
/// the data are missing and no tour plays), a data root without a catalogue or worlds, or a catalogue
/// whose every world fails to load (the tours start, and no world ever shows); or a view of a preview's
/// size, which never plays a tour.
enum class NoData {
    catalogueMissing,                // a copy of the sample app without its world catalogue
    catalogueFolder,                 // the catalogue replaced by a folder
    appMissing,                      // "-saverAppPath" names nothing
    appIsFile,                       // ... a plain file
    appEmpty,                        // ... an empty folder
    dataRootEmpty,                   // ... an app whose data root is an empty folder
    dataRootOptionEmpty,             // the sample app, and "-dataRoot" naming an empty folder
    dataRootOptionWithoutCatalogue,  // ... a folder with the sky data and neither catalogue nor worlds
    dataRootOptionCatalogueFolder,   // ... the same with a folder in the catalogue's place
    everyWorldBroken,                // a copy of the sample app whose worlds all fail to load: half by
                                     // their manifest, half by their tour
    previewSized,                    // the sample app, and a headless view of a preview's size, which
                                     // plays no tour
    widthNotANumber,                 // the sample app, and a width that is no number: the least is taken,
                                     // a preview's size
};

struct NoDataCase {
    const char* name;
    NoData kind;
    const char* reason;   // the reason the line that ends a run asked to quit after its snapshots gives
    const char* logged;   // a line logged with or without quitting: why no world plays
    bool toursStart;      // whether the views start tours (that then have no world)
    const char* settled;  // a line logged once the run is past the moment a run asked to quit ends
};

void PrintTo(const NoDataCase& c, std::ostream* os) { *os << c.name; }

std::string noDataName(const ::testing::TestParamInfo<NoDataCase>& test) { return test.param.name; }

/// Waits until the program has logged `line`, at most `limit` seconds; whether it has.
bool waitForLine(const Program& program, const std::string& line, double limit) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (program.err().find(line) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/// Breaks every world of the data root `root`: the manifests of every other world, the tours (every
/// other document of the world folder) of the rest.
void breakEveryWorld(const fs::path& root) {
    std::vector<fs::path> worlds;
    for (const auto& entry : fs::directory_iterator(root))
        if (fs::exists(entry.path() / "planet.json")) worlds.push_back(entry.path());
    std::sort(worlds.begin(), worlds.end());
    EXPECT_GE(worlds.size(), 2u) << "the sample data have worlds of both kinds to break";
    for (std::size_t i = 0; i < worlds.size(); ++i) {
        if (i % 2 == 0) {
            write(worlds[i] / "planet.json", "{");
            continue;
        }
        for (const auto& file : fs::directory_iterator(worlds[i]))
            if (file.path().extension() == ".json" && file.path().filename() != "planet.json") write(file.path(), "");
    }
}

/// Where the program of a case looks for its data: the app folder, and the arguments naming a data root.
struct DataPlace {
    fs::path app;
    std::vector<std::string> arguments;
};

/// The data of `kind`, made in `folder`.
DataPlace placeWithoutData(const fs::path& folder, NoData kind) {
    const fs::path app = folder / "Nimbrel.app";
    const fs::path dataRoot = app / "Contents/Resources/PlanetData";
    const fs::path ownRoot = folder / "data";
    const fs::path sampleRoot = fs::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData";
    const DataPlace ownData{NIMBREL_SAMPLE_APP, {"-dataRoot", ownRoot.string()}};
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
    case NoData::dataRootOptionEmpty: fs::create_directories(ownRoot); return ownData;
    case NoData::dataRootOptionWithoutCatalogue:
    case NoData::dataRootOptionCatalogueFolder:
        fs::create_directories(ownRoot);
        fs::copy(sampleRoot / "sky", ownRoot / "sky", fs::copy_options::recursive);
        if (kind == NoData::dataRootOptionCatalogueFolder) fs::create_directories(ownRoot / "bodies.json/inside");
        return ownData;
    case NoData::everyWorldBroken:
        fs::copy(NIMBREL_SAMPLE_APP, app, fs::copy_options::recursive);
        breakEveryWorld(dataRoot);
        break;
    case NoData::previewSized: return {NIMBREL_SAMPLE_APP, {"-width", "320", "-height", "180"}};
    case NoData::widthNotANumber: return {NIMBREL_SAMPLE_APP, {"-width", "abc", "-height", "270"}};
    }
    return {app, {}};
}

class ProgramWithoutData : public ::testing::TestWithParam<NoDataCase> {
protected:
    /// The program on the case's data; the other places the data are looked for lie in the test's folder.
    std::unique_ptr<Program> start(std::vector<std::string> arguments) {
        const DataPlace place = placeWithoutData(folder.path(), GetParam().kind);
        arguments.insert(arguments.end(), place.arguments.begin(), place.arguments.end());
        return std::make_unique<Program>(folder, place.app, arguments,
                                         std::vector<std::string>{"XDG_DATA_HOME=" + (folder.path() / "share").string(),
                                                                  "XDG_DATA_DIRS=" + (folder.path() / "shared").string()});
    }

    testing_support::TempFolder folder;
    const fs::path shot = folder.path() / "shot.png";
    const std::string failure =
        std::string("Nimbrel: ") + GetParam().reason + ": the snapshots asked for cannot be taken; ending";
};

TEST_P(ProgramWithoutData, AskedToQuitAfterItsSnapshotsItEndsAtOnceWithAFailure) {
    const auto program = start({"-snapshotPath", shot.string(), "-snapshotAt", "1", "-snapshotQuit", "1"});
    const auto end = program->process().wait(60 * testing_support::sanitizerSlowdown);
    const std::string err = program->err();
    ASSERT_FALSE(end.hung) << err;
    EXPECT_TRUE(end.exited && end.status == 1) << testing_support::describe(end) << "\n" << err;
    EXPECT_EQ(occurrences(err, failure), 1u) << err;
    EXPECT_EQ(occurrences(err, "the snapshots asked for cannot be taken"), 1u) << "one line, one reason\n" << err;
    EXPECT_NE(err.find(GetParam().logged), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_FALSE(hasSanitizerReport(err)) << err;
}

TEST_P(ProgramWithoutData, WithoutQuittingItKeepsShowingTheMessageUntilTheHostEndsIt) {
    const auto program = start({"-snapshotPath", shot.string(), "-snapshotAt", "0.5"});
    // Past the moment a run asked to quit ends, the host ends this one.
    const bool settled = waitForLine(*program, GetParam().settled, 60 * testing_support::sanitizerSlowdown);
    program->process().signal(SIGTERM);
    const auto end = program->process().wait(60 * testing_support::sanitizerSlowdown);
    const std::string err = program->err();
    ASSERT_TRUE(settled) << err;
    ASSERT_FALSE(end.hung) << err;
    // Through the teardown, or by the watchdog when the teardown outlasts its grace on a busy machine.
    EXPECT_TRUE((end.exited && end.status == 0) || (!end.exited && end.signal == SIGTERM))
        << testing_support::describe(end) << "\n" << err;
    EXPECT_EQ(err.find("the snapshots asked for cannot be taken"), std::string::npos) << err;
    EXPECT_NE(err.find(GetParam().logged), std::string::npos) << err;
    EXPECT_EQ(err.find("tour on") != std::string::npos, GetParam().toursStart) << err;
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_FALSE(hasSanitizerReport(err)) << err;
}

const char* const noData = "no planet data found";
const char* const noApp = "Nimbrel saver: no Nimbrel app with data found";
const char* const noWorld = "Nimbrel: Failed to load ";
const char* const messageShown = "Nimbrel saver: view #1 start";
const char* const tourShown = "Nimbrel saver: tour revealed at";

INSTANTIATE_TEST_SUITE_P(
    NothingToPlay, ProgramWithoutData,
    ::testing::Values(NoDataCase{"CatalogueMissing", NoData::catalogueMissing, noData, noApp, false, messageShown},
                      NoDataCase{"CatalogueFolder", NoData::catalogueFolder, noData, noApp, false, messageShown},
                      NoDataCase{"AppMissing", NoData::appMissing, noData, noApp, false, messageShown},
                      NoDataCase{"AppIsAFile", NoData::appIsFile, noData, noApp, false, messageShown},
                      NoDataCase{"AppEmpty", NoData::appEmpty, noData, noApp, false, messageShown},
                      NoDataCase{"DataRootEmpty", NoData::dataRootEmpty, noData, noApp, false, messageShown},
                      NoDataCase{"DataRootOptionEmpty", NoData::dataRootOptionEmpty, noData, noWorld, true, tourShown},
                      NoDataCase{"DataRootOptionWithoutCatalogue", NoData::dataRootOptionWithoutCatalogue, noData,
                                 noWorld, true, tourShown},
                      NoDataCase{"DataRootOptionCatalogueFolder", NoData::dataRootOptionCatalogueFolder, noData,
                                 noWorld, true, tourShown},
                      NoDataCase{"EveryWorldBroken", NoData::everyWorldBroken, "no world could be loaded", noWorld,
                                 true, tourShown},
                      NoDataCase{"PreviewSizedView", NoData::previewSized,
                                 "the headless view is smaller than 480 x 270, the size of a preview, which plays no tour",
                                 "view #1 init {{0, 0}, {320, 180}}", false, "Nimbrel saver: view #1 start (preview-like 1"},
                      // Told as what it is, not only as the preview it makes.
                      NoDataCase{"WidthNotANumber", NoData::widthNotANumber,
                                 "the headless view is smaller than 480 x 270, the size of a preview, which plays no tour",
                                 "Nimbrel: the setting width \"abc\" is not a number, so it reads as 0: 160 is taken "
                                 "(160..7680)",
                                 false, "Nimbrel saver: view #1 start (preview-like 1"}),
    noDataName);

} // namespace
} // namespace program_test
