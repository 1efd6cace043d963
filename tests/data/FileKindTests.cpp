// Every data reader takes a folder, a named pipe or a device in a file's place as a file it cannot
// read: no exception, no blocking, the reader's usual "unavailable" road.

#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/MoonOrbits.hpp"
#include "data/decoders/BodyCatalog.hpp"
#include "data/decoders/FileData.hpp"
#include "data/decoders/SceneCatalog.hpp"

#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"
#include "support/UnusualFiles.hpp"

#include <gtest/gtest.h>

using namespace data;
using testing_support::TempFolder;
using testing_support::Unusual;

namespace {

struct Plain {
    int x = 0;
    // Requires an integer x, so a result of 3 shows that the file was really read and not replaced
    // by the default 0.
    static Plain decode(const platform::json::Value& v) { return {v.required<int>("x")}; }
};

// GoogleTest builds a new fixture for each test and each Unusual value, so no run sees files that
// another one placed.
class FileKinds : public ::testing::TestWithParam<Unusual> {
protected:
    TempFolder folder;
    testing_support::HangGuard guard;
};

// The id in here is "w" while the tests expect "moon", so the catalogues must take a world's id
// from its folder name.
const char* kWorldManifest = R"({"id":"w","name":"W","radius":1,"flattening":0,"minHeight":0,"maxHeight":0,"layers":[],
                            "tour":"tour.json"})";

} // namespace

TEST_P(FileKinds, WholeFileReadsRefuseThem) {
    const auto path = folder.path() / "planet.json";
    folder.write("planet.json", R"({"x": 3})");
    // The regular file has to decode first. Then the refusals below come from what placeUnusual
    // puts there, not from a wrong path or bad JSON.
    ASSERT_EQ(decodeFile<Plain>(path)->x, 3);
    placeUnusual(path, GetParam());
    EXPECT_FALSE(readWholeFile(path));
    EXPECT_FALSE(decodeFile<Plain>(path));
}

TEST_P(FileKinds, TheWorldCatalogueFallsBackToTheFolders) {
    folder.write("moon/planet.json", kWorldManifest);
    placeUnusual(folder.path() / "bodies.json", GetParam());
    // With bodies.json unreadable, the ids must come from the world folders themselves, here just
    // moon.
    const auto catalog = BodyCatalog::load(folder.path(), ReleaseGate{});
    EXPECT_EQ(catalog.ids(), std::vector<std::string>{"moon"});
}

// Moon keeps both files, mars loses its manifest and io its tour, so either loss alone must drop a
// world.
TEST_P(FileKinds, TheSceneCatalogueSkipsTheWorld) {
    folder.write("moon/planet.json", kWorldManifest);
    folder.write("moon/tour.json", R"({"sites":[{"id":"a","name":"A"}]})");
    folder.write("mars/planet.json", kWorldManifest);
    placeUnusual(folder.path() / "mars/planet.json", GetParam());
    folder.write("io/planet.json", kWorldManifest);
    placeUnusual(folder.path() / "io/tour.json", GetParam());
    std::vector<SceneCatalog::Body> bodies;
    // The list is declared outside the macro, because the macro runs its statement in a block of
    // its own.
    ASSERT_NO_THROW(bodies = SceneCatalog::build(folder.path(), ReleaseGate{}));
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].bodyId, "moon");
}

TEST_P(FileKinds, MoonOrbitsAndEphemerisTablesAreUnavailable) {
    placeUnusual(folder.path() / "moon_orbits.json", GetParam());
    const MoonOrbits orbits(folder.path() / "moon_orbits.json");
    EXPECT_FALSE(orbits.has("io"));

    std::filesystem::create_directories(folder.path() / "ephem");
    placeUnusual(folder.path() / "ephem/probe.json", GetParam());
    Ephemeris ephemeris(folder.path() / "ephem", orbits);
    EXPECT_FALSE(ephemeris.loadTable("probe"));
}

INSTANTIATE_TEST_SUITE_P(InPlaceOfAFile, FileKinds, ::testing::ValuesIn(testing_support::unusualKinds()),
                         [](const auto& kind) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the loop replaces spaces in place.
                             std::string text = testing_support::name(kind.param);
                             for (char& c : text)
                                 if (c == ' ') c = '_';
                             return text;
                         });
