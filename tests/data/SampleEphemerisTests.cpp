// The ephemeris tables of the generated sample data root load, and the distance tokens and moon
// positions of its tours resolve.

#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/MoonOrbits.hpp"
#include "data/astronomy/SpaceTime.hpp"
#include "data/decoders/FileData.hpp"
#include "data/decoders/JourneyText.hpp"
#include "data/decoders/Tour.hpp"

#include <glm/geometric.hpp>

#include <gtest/gtest.h>

using namespace data;

namespace {

const std::filesystem::path kSampleDataRoot = std::filesystem::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData";
const std::filesystem::path kTables = kSampleDataRoot / "solar_system/ephem";

} // namespace

TEST(SampleEphemeris, TablesAndMoonsResolve) {
    const MoonOrbits moons(kTables / "moon_orbits.json");
    EXPECT_EQ(moons.orbits().size(), 3u);
    Ephemeris ephemeris(kTables, moons);
    EXPECT_TRUE(ephemeris.loadTable("planets_residual"));
    EXPECT_TRUE(ephemeris.loadTable("probe1"));

    const double tdb = *SpaceTime::parse("2024-05-10T00:00:00Z");
    EXPECT_NEAR(glm::length(ephemeris.state("probe1", 0)->p), 2.0e13, 1);
    struct Case {
        const char *moon, *parent;
        double distance;
    };
    for (const Case& c : {Case{"io", "jupiter", 421.7e6}, Case{"europa", "jupiter", 671.0e6},
                          Case{"titan", "saturn", 1221.9e6}, Case{"moon", "earth", 3.84e8}}) {
        SCOPED_TRACE(c.moon);
        const auto moon = ephemeris.state(c.moon, tdb), parent = ephemeris.state(c.parent, tdb);
        ASSERT_TRUE(moon && parent);
        EXPECT_NEAR(glm::length(moon->p - parent->p), c.distance, 0.07 * c.distance);
    }
}

TEST(SampleEphemeris, TourTokensResolve) {
    const MoonOrbits moons(kTables / "moon_orbits.json");
    Ephemeris ephemeris(kTables, moons);
    const auto text = readWholeFile(kSampleDataRoot / "solar_system/tour.json");
    ASSERT_TRUE(text);
    const Tour tour = platform::json::decode<Tour>(*text).expandingJourneyTokens(SpaceTime::date(0), ephemeris);
    EXPECT_EQ(tour.sites[0].pois[0].blurb, "18 hours 32 minutes away");
    EXPECT_EQ(JourneyText::expand(tour.sites[0].subtitle.value(), SpaceTime::date(0), ephemeris),
              "133.7 AU from the Sun");
    EXPECT_EQ(JourneyText::expand("{au:moon} from the Sun", SpaceTime::date(0), ephemeris), "1.0 AU from the Sun");
    EXPECT_EQ(JourneyText::expand("{lightHours:jupiter}", SpaceTime::date(0), ephemeris), "0 hours 41 minutes");
}
