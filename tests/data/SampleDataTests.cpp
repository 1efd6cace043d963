#include "data/DataRoot.hpp"
#include "data/decoders/BodyCatalog.hpp"
#include "data/decoders/FileData.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/SafePath.hpp"
#include "data/decoders/SceneCatalog.hpp"
#include "data/decoders/Tour.hpp"

#include <gtest/gtest.h>

#include <set>

namespace fs = std::filesystem;

namespace {

const fs::path kSampleRoot = fs::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData";

std::string read(const fs::path& path) {
    auto text = data::readWholeFile(path);
    EXPECT_TRUE(text) << path;
    return text.value_or("");
}

} // namespace

// The generated sample data root decodes completely and holds a world of every kind.
TEST(SampleData, EveryWorldAndTourDecodes) {
    const auto catalog = data::BodyCatalog::load(kSampleRoot, data::ReleaseGate{});
    ASSERT_EQ(catalog.ids().size(), 9u);
    EXPECT_EQ(catalog.systemTitle("moon"), "Earth system");

    std::set<std::string> kinds;
    bool earth = false, clouds = false, spaceSite = false;
    for (const auto& body : catalog.bodies) {
        const auto folder = data::DataRoot::worldFolder(kSampleRoot, body.id);
        ASSERT_TRUE(folder);
        const auto manifest = platform::json::decode<data::PlanetManifest>(read(*folder / "planet.json"));
        EXPECT_EQ(manifest.id, body.id);
        kinds.insert(manifest.isGiant() ? "giant" : manifest.isStar() ? "star" : manifest.isSpace() ? "space"
                     : manifest.isMeshBody() ? "mesh" : "terrain");
        earth = earth || manifest.earth.has_value();
        clouds = clouds || manifest.clouds.has_value();

        const auto tourPath = data::safeJoin(*folder, manifest.tour);
        ASSERT_TRUE(tourPath);
        const auto tour = platform::json::decode<data::Tour>(read(*tourPath));
        EXPECT_EQ(tour.planet, body.id);
        ASSERT_FALSE(tour.sites.empty());
        for (const auto& site : tour.sites) {
            if (!site.sequenceOnly.value_or(false)) {
                EXPECT_GT(site.duration(), 0) << body.id << "/" << site.id;
            }
            spaceSite = spaceSite || site.space.has_value();
        }
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"terrain", "giant", "star", "space", "mesh"}));
    EXPECT_TRUE(earth);
    EXPECT_TRUE(clouds);
    EXPECT_TRUE(spaceSite);

    const auto scenes = data::SceneCatalog::build(kSampleRoot, data::ReleaseGate{});
    ASSERT_EQ(scenes.size(), 9u);
    EXPECT_EQ(scenes[1].bodyId, "moon");
    EXPECT_EQ(scenes[1].scenes, (std::vector<data::SceneCatalog::Scene>{{"rim", "Crater Rim", "{au:moon} from the Sun"},
                                                                         {"plain", "Mare Plain", ""}}));
}
