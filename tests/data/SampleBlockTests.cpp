/*
 * Decodes the sample worlds into a map keyed by manifest id, then checks that the optional blocks
 * are present and that Mars's pole is tilted. Both tests build their own map first and stop if
 * decoding throws. Lookups with at() throw for a missing world, which also fails the test.
 */
#include "data/astronomy/AnalyticEphemeris.hpp"
#include "data/decoders/FileData.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/StarConfig.hpp"
#include "data/decoders/Tour.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>

namespace {

const std::filesystem::path kDataRoot = std::filesystem::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData";

// An unreadable file gives empty text, so this step itself reports nothing.
std::string readFile(const std::filesystem::path& path) { return data::readWholeFile(path).value_or(""); }

struct World {
    data::PlanetManifest manifest;
    data::Tour tour;
};

/// Every world folder of the sample data root, decoded strictly.
std::map<std::string, World> decodeWorlds() {
    std::map<std::string, World> worlds;
    for (const auto& entry : std::filesystem::directory_iterator(kDataRoot)) {
        const auto manifestPath = entry.path() / "planet.json";
        // Passes over entries that hold no world, such as bodies.json in the same root.
        if (!std::filesystem::exists(manifestPath)) continue;
        SCOPED_TRACE(manifestPath.string());
        auto manifest = platform::json::decode<data::PlanetManifest>(readFile(manifestPath));
        auto tour = platform::json::decode<data::Tour>(readFile(entry.path() / manifest.tour));
        // Copied out first, because the manifest is moved from in the call below.
        std::string id = manifest.id;
        worlds.emplace(std::move(id), World{std::move(manifest), std::move(tour)});
    }
    return worlds;
}

// The result points into the given world, so it is valid only while that world lives; null means
// no site has the id.
const data::Tour::Site* findSite(const World& world, const std::string& id) {
    for (const auto& s : world.tour.sites) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

} // namespace

TEST(SampleData, CarriesEveryDrawingBlock) {
    std::map<std::string, World> worlds;
    ASSERT_NO_THROW(worlds = decodeWorlds());

    const World& io = worlds.at("io");
    // Stops the test here if a block is absent, since the next lines dereference both.
    ASSERT_TRUE(io.manifest.haze && io.manifest.plumes);
    EXPECT_EQ(io.manifest.haze->layers.size(), 3u);
    EXPECT_EQ(io.manifest.plumes->sources.size(), 3u);

    const World& space = worlds.at("solar_system");
    ASSERT_TRUE(space.manifest.isSpace() && space.manifest.space);
    ASSERT_NE(space.manifest.space->body("earth"), nullptr);
    EXPECT_TRUE(space.manifest.space->body("earth")->rotation);
    const auto* cruise = findSite(space, "cruise");
    ASSERT_TRUE(cruise && cruise->space && cruise->handover);
    EXPECT_TRUE(cruise->space->orbits && cruise->space->trajectories && cruise->space->models);
    // The hand-over leads to a site that exists.
    const auto* next = findSite(worlds.at(cruise->handover->planet), cruise->handover->site);
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->star && next->cme);
    EXPECT_GT(next->cme->displayGainAt(30), 1000);

    // The Sun's manifest is read a second time as another type, which carries the star block
    // checked here.
    const auto extras = platform::json::decode<data::StarManifestExtras>(readFile(kDataRoot / "sun/planet.json"));
    ASSERT_TRUE(extras.star);
    EXPECT_EQ(extras.star->channels.size(), 2u);

    // Gathered over all worlds, so one matching site anywhere is enough. A ring counts only in a
    // giant's world, a comet only in a world of none of the four special kinds.
    bool aurora = false, ring = false, comet = false;
    for (const auto& [id, world] : worlds) {
        for (const auto& s : world.tour.sites) {
            aurora = aurora || s.aurora.has_value();
            ring = ring || (s.ring && world.manifest.isGiant());
            comet = comet || (s.comet && !world.manifest.isGiant() && !world.manifest.isStar() &&
                              !world.manifest.isSpace() && !world.manifest.isMeshBody());
        }
    }
    EXPECT_TRUE(aurora);
    EXPECT_TRUE(ring);
    EXPECT_TRUE(comet);
}

// A body without a rotation keeps the ecliptic's pole, and a camera flying near the ecliptic then sees
// Mars's polar caps only edge-on, as one-pixel dashes on its limb: the sample Mars turns on its own
// axis, some 25 degrees from the ecliptic's pole.
TEST(SampleData, MarsPoleIsTiltedFromTheEcliptics) {
    std::map<std::string, World> worlds;
    ASSERT_NO_THROW(worlds = decodeWorlds());
    const auto* mars = worlds.at("solar_system").manifest.space->body("mars");
    ASSERT_NE(mars, nullptr);
    ASSERT_TRUE(mars->rotation);
    const glm::dmat3 toBody = mars->rotation->icrfToBody(0);
    // GLM indexes columns first, so these three elements are the matrix's third row: the body's z
    // axis in ICRF coordinates, then turned into the ecliptic frame.
    const glm::dvec3 pole = data::AnalyticEphemeris::eclipticFromICRF * glm::dvec3(toBody[0][2], toBody[1][2], toBody[2][2]);
    // The ecliptic's pole is +z here, so pole.z is the cosine of the tilt: about 0.906 gives 25
    // degrees, and an untilted pole gives 0 and fails. The clamp keeps a rounding excess over 1
    // from turning acos into NaN.
    EXPECT_NEAR(std::acos(std::clamp(pole.z, -1.0, 1.0)) * 180 / std::numbers::pi, 25, 2);
}
