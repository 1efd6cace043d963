#include "data/JourneyText.hpp"

#include "data/Ephemeris.hpp"
#include "data/MoonOrbits.hpp"

#include "TempFolder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace data;

namespace {

constexpr double kLightSpeed = 299792458.0;
constexpr double kNow = 1.7e9; // a date in 2023, Unix seconds

/// Bodies resting at given distances from the Sun over the whole test period.
struct Fixture {
    testing_data::TempFolder folder;
    MoonOrbits noMoons;
    Ephemeris ephemeris{folder.path(), noMoons};

    Fixture() {
        std::string segments;
        auto add = [&](const char* body, double distance) {
            char buffer[256];
            std::snprintf(buffer, sizeof buffer,
                          R"(%s{"center":"sun","body":"%s","t":[-1e12,1e12],"p":[0,%.17g,0,0,%.17g,0],"v":[0,0,0,0,0,0]})",
                          segments.empty() ? "" : ",", body, distance, distance);
            segments += buffer;
        };
        add("far", 2.0e13);
        add("hour", 61 * 60 * kLightSpeed);
        add("two", 120 * 60 * kLightSpeed);
        add("half", 30 * kLightSpeed);
        folder.write("bodies.json", R"({"id":"bodies","segments":[)" + segments + "]}");
        EXPECT_TRUE(ephemeris.loadTable("bodies"));
    }
};

} // namespace

TEST(JourneyText, Expansion) {
    Fixture f;
    struct Case {
        const char* text;
        const char* expanded;
    };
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

TEST(JourneyText, ModelBodiesAlwaysResolve) {
    Fixture f;
    EXPECT_EQ(JourneyText::expand("{au:earth}", kNow, f.ephemeris).substr(0, 3), "1.0");
    EXPECT_EQ(JourneyText::expand("{lightHours:moon}", kNow, f.ephemeris).substr(0, 8), "0 hours ");
    EXPECT_EQ(JourneyText::expand("{km:neptune}", kNow, f.ephemeris), "4.5 billion km");
}
