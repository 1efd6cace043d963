/*
 * Checks that distance tokens in journey texts turn into readable numbers, first one text at a
 * time and then across a whole tour. JourneyFixture writes a table of resting bodies into a
 * temporary folder and loads it, so the expected values follow from fixed distances. The tour test
 * adds craft tables that are not loaded by hand, because expanding the tour has to load those its
 * blurbs need.
 */
#include "data/decoders/JourneyText.hpp"

#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/MoonOrbits.hpp"
#include "data/decoders/Tour.hpp"

#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace data;

namespace {

constexpr double kLightSpeed = 299792458.0;
constexpr double kNow = 1.7e9; // a date in 2023, Unix seconds

/// Bodies resting at given distances from the Sun over the whole test period.
struct JourneyFixture {
    testing_support::TempFolder folder;
    MoonOrbits noMoons;
    // Members are built in the order they are declared, and this one takes the folder and noMoons,
    // so both must stay above it.
    Ephemeris ephemeris{folder.path(), noMoons};

    JourneyFixture() {
        std::string segments;
        auto add = [&](const char* body, double distance) {
            char buffer[256];
            // Both ends of the segment have the same position on the y axis and zero velocity, so
            // the body rests there throughout. %.17g writes enough digits for the double to be
            // read back exactly, and the leading %s puts a comma before each segment but the
            // first.
            std::snprintf(buffer, sizeof buffer,
                          R"(%s{"center":"sun","body":"%s","t":[-1e12,1e12],"p":[0,%.17g,0,0,%.17g,0],"v":[0,0,0,0,0,0]})",
                          segments.empty() ? "" : ",", body, distance, distance);
            segments += buffer;
        };
        // 2.0e13 m is 133.7 AU. Light needs about 66,713 s for it, or 1111.9 minutes, which the
        // cases below expect as 18 hours 32 minutes.
        add("far", 2.0e13);
        add("hour", 61 * 60 * kLightSpeed);
        add("two", 120 * 60 * kLightSpeed);
        // Thirty light seconds are half a minute, which has to round up to 1 minute.
        add("half", 30 * kLightSpeed);
        folder.write("bodies.json", R"({"id":"bodies","segments":[)" + segments + "]}");
        // EXPECT and not ASSERT, because GoogleTest's fatal checks return from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(ephemeris.loadTable("bodies"));
    }
};

} // namespace

TEST(JourneyText, Expansion) {
    JourneyFixture f;
    struct Case {
        const char* text;
        const char* expanded;
    };
    // A token with a known unit but an unknown body becomes empty text, and "{au: far}" counts as
    // one because the space belongs to the name. A wrong unit such as AU, or a missing closing
    // brace, leaves the text as it was.
    const Case cases[] = {
        {"{au:far}", "133.7 AU"},
        {"{km:far}", "20.0 billion km"},
        {"{lightHours:far}", "18 hours 32 minutes"},
        {"{lightHours:hour}", "1 hour 1 minute"},
        {"{lightHours:two}", "2 hours 0 minutes"},
        {"{lightHours:half}", "0 hours 1 minute"},
        {"Now ({au:vesta}) away", "Now () away"},
        {"Distance {km:far}, or {au:far", "Distance 20.0 billion km, or {au:far"},
        {"{AU:far} stays", "{AU:far} stays"},
        {"[{au: far}]", "[]"},
        {"{au:far} then {au:two} and {km:hour}", "133.7 AU then 14.4 AU and 1.1 billion km"},
        {"{lightHours:far} / {au:far}", "18 hours 32 minutes / 133.7 AU"},
        {"plain text {with} braces", "plain text {with} braces"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(JourneyText::expand(c.text, kNow, f.ephemeris), c.expanded);
    }
}

// These bodies are not in the fixture's table and still need a distance. For the Earth and the
// Moon only the start of the text is compared, which leaves the rest free.
TEST(JourneyText, ModelBodiesAlwaysResolve) {
    JourneyFixture f;
    EXPECT_EQ(JourneyText::expand("{au:earth}", kNow, f.ephemeris).substr(0, 3), "1.0");
    EXPECT_EQ(JourneyText::expand("{lightHours:moon}", kNow, f.ephemeris).substr(0, 8), "0 hours ");
    EXPECT_EQ(JourneyText::expand("{km:neptune}", kNow, f.ephemeris), "4.5 billion km");
}

TEST(JourneyText, TourBlurbsOfSpaceSites) {
    JourneyFixture f;
    f.folder.write("tables/craft.json", R"({"id":"craft","segments":[{"center":"sun","t":[-1e12,1e12],
        "p":[3.0e12,0,0,3.0e12,0,0],"v":[0,0,0,0,0,0]}]})");
    f.folder.write("quiet.json", R"({"id":"quiet","segments":[{"center":"sun","t":[-1e12,1e12],
        "p":[1,0,0,1,0,0],"v":[0,0,0,0,0,0]}]})");
    // Three kinds of site: one without a space block, one with tokens in its blurbs, and one whose
    // blurbs are plain. The trajectory "craft" names its table, "quiet" does not, and "gone" has
    // no table file at all, which must not stop the expansion.
    const auto tour = platform::json::decode<Tour>(R"({"planet":"journey","sites":[
        {"id":"surface","name":"S","description":"{au:craft}","keyframes":[],
         "pois":[{"id":"p","name":"P","lon":0,"lat":0,"alt":0,"blurb":"{au:far}"}]},
        {"id":"cruise","name":"C","subtitle":"{au:far}","description":"{au:far}","keyframes":[],
         "pois":[{"id":"a","name":"A","lon":0,"lat":0,"alt":0,"blurb":"{au:craft} and {km:far}"},
                 {"id":"b","name":"B","lon":0,"lat":0,"alt":0,"blurb":"no token"},
                 {"id":"c","name":"C","lon":0,"lat":0,"alt":0}],
         "space":{"camera":[{"t":0}],"trajectories":[{"id":"craft","table":"tables/craft"},{"id":"gone"}]}},
        {"id":"still","name":"Q","description":"x","keyframes":[],
         "pois":[{"id":"q","name":"Q","lon":0,"lat":0,"alt":0,"blurb":"plain"}],
         "space":{"camera":[{"t":0}],"trajectories":[{"id":"quiet"}]}}]})");

    // Before the tour is prepared the craft is unknown.
    EXPECT_EQ(JourneyText::expand("{au:craft}", kNow, f.ephemeris), "");

    const Tour expanded = tour.expandingJourneyTokens(kNow, f.ephemeris);
    const Tour::Site &surface = expanded.sites[0], &cruise = expanded.sites[1];
    // 3.0e12 m is 20.05 AU and shows as 20.1. The craft resolves here because expanding the tour
    // loaded its table first.
    EXPECT_EQ(cruise.pois[0].blurb, "20.1 AU and 20.0 billion km");
    EXPECT_EQ(cruise.pois[1].blurb, "no token");
    EXPECT_FALSE(cruise.pois[2].blurb);
    // Only the blurbs are expanded at this point; the subtitle and description keep their tokens
    // for a later expand.
    EXPECT_EQ(cruise.subtitle, "{au:far}");
    EXPECT_EQ(cruise.description, "{au:far}");
    EXPECT_EQ(surface.pois[0].blurb, "{au:far}");
    // The site without tokens in its blurbs loads no table.
    EXPECT_TRUE(f.ephemeris.segmentsFor("quiet").empty());
    // Once loaded, the craft also resolves in texts expanded later, such as a surface site's description.
    EXPECT_EQ(JourneyText::expand(surface.description, kNow, f.ephemeris), "20.1 AU");
}
