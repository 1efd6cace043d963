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

#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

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
    // The probe leaves the Earth at the cruise site's epoch, 7000 km from its centre, and is some
    // 223,000 km out when the cruise ends forty site seconds (forty hours) later.
    EXPECT_FALSE(ephemeris.state("probe1", tdb - 3600));
    for (const auto& [hours, distance] : {std::pair{0.0, 7.0e6}, std::pair{40.0, 7.0e6 + 1500 * 144000}}) {
        const auto probe = ephemeris.state("probe1", tdb + hours * 3600), earth = ephemeris.state("earth", tdb + hours * 3600);
        ASSERT_TRUE(probe && earth);
        EXPECT_NEAR(glm::length(probe->p - earth->p), distance, 1000) << hours;
    }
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
    const double launch = *SpaceTime::parse("2024-05-10T00:00:00Z");
    const Tour tour = platform::json::decode<Tour>(*text).expandingJourneyTokens(SpaceTime::date(launch), ephemeris);
    EXPECT_EQ(tour.sites[0].pois[0].blurb, "0 hours 8 minutes away");
    EXPECT_EQ(JourneyText::expand(tour.sites[0].subtitle.value(), SpaceTime::date(launch), ephemeris),
              "1.0 AU from the Sun");
    // Twenty years on the probe is far out, at 17 km/s.
    EXPECT_EQ(JourneyText::expand(tour.sites[0].subtitle.value(), SpaceTime::date(launch + 20 * 365.25 * 86400), ephemeris),
              "71.3 AU from the Sun");
    EXPECT_EQ(JourneyText::expand("{au:moon} from the Sun", SpaceTime::date(0), ephemeris), "1.0 AU from the Sun");
    EXPECT_EQ(JourneyText::expand("{lightHours:jupiter}", SpaceTime::date(0), ephemeris), "0 hours 41 minutes");
}

namespace {

/// The distance in metres a token's expansion states, as its unit and precision give it back.
std::optional<double> statedDistance(const std::string& unit, const std::string& shown) {
    double value = 0;
    int hours = 0, minutes = 0;
    if (unit == "au" && std::sscanf(shown.c_str(), "%lf AU", &value) == 1) return value * 149597870700.0;
    if (unit == "km" && std::sscanf(shown.c_str(), "%lf billion km", &value) == 1) return value * 1e12;
    if (unit == "lightHours" && std::sscanf(shown.c_str(), "%d hour%*[s ]%d minute", &hours, &minutes) == 2)
        return (hours * 60 + minutes) * 60 * 299792458.0;
    return std::nullopt;
}

} // namespace

// A card never states a distance its unit rounds beyond recognition (a body at 1 AU as "0.1 billion
// km" beside a subtitle of "1.0 AU"): every distance token in the sample tours' subtitles,
// descriptions and blurbs, expanded while the probe cruises, reads back within a tenth of the body's
// true distance from the Sun.
TEST(SampleEphemeris, EveryDistanceATourTextStatesIsTheBodysDistance) {
    const MoonOrbits moons(kTables / "moon_orbits.json");
    Ephemeris ephemeris(kTables, moons);
    ASSERT_TRUE(ephemeris.loadTable("probe1"));
    const double when = *SpaceTime::parse("2024-05-11T00:00:00Z");
    const std::regex token(R"(\{(au|km|lightHours):([^}]*)\})");
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kSampleDataRoot)) {
        if (entry.path().filename() != "tour.json" && entry.path().filename() != "venus_tour.json") continue;
        const auto text = readWholeFile(entry.path());
        ASSERT_TRUE(text);
        for (const auto& site : platform::json::decode<Tour>(*text).sites) {
            std::vector<std::string> texts = {site.subtitle.value_or(""), site.description};
            for (const auto& poi : site.pois) texts.push_back(poi.blurb.value_or(""));
            for (const auto& t : texts)
                for (std::sregex_iterator m(t.begin(), t.end(), token), end; m != end; ++m) {
                    SCOPED_TRACE(site.id + ": " + m->str());
                    const auto body = ephemeris.state((*m)[2].str(), when);
                    ASSERT_TRUE(body);
                    const auto stated = statedDistance((*m)[1].str(), JourneyText::expand(m->str(), SpaceTime::date(when), ephemeris));
                    ASSERT_TRUE(stated);
                    EXPECT_NEAR(*stated / glm::length(body->p), 1, 0.1);
                    ++checked;
                }
        }
    }
    EXPECT_GT(checked, 0);
}

// A light time is written in hours and minutes, so a body never an hour of light from the Sun would
// read "0 hours 8 minutes" on its card: the cards of the Moon's and Jupiter's sites state no such
// time, whenever they are shown.
TEST(SampleEphemeris, CardsOfNearBodiesStateNoZeroHours) {
    const MoonOrbits moons(kTables / "moon_orbits.json");
    Ephemeris ephemeris(kTables, moons);
    for (const char* world : {"moon", "jupiter"}) {
        const auto text = readWholeFile(kSampleDataRoot / world / "tour.json");
        ASSERT_TRUE(text);
        for (const auto& site : platform::json::decode<Tour>(*text).sites)
            for (const double year : {0.0, 6.0, 12.0}) {
                SCOPED_TRACE(site.id);
                const auto when = SpaceTime::date(*SpaceTime::parse("2024-05-10T00:00:00Z") + year * 365.25 * 86400);
                for (const auto& shown : {JourneyText::expand(site.subtitle.value_or(""), when, ephemeris),
                                          JourneyText::expand(site.description, when, ephemeris)})
                    EXPECT_EQ(shown.find("0 hours"), std::string::npos) << shown;
            }
    }
}
