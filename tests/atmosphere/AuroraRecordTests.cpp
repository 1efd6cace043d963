// The aurora's rules on the CPU: its map documents, the record terms taken from a map, its settings,
// the march target's size and the interleaving of the march over frames.

#include "atmosphere/AtmosphereSettings.hpp"
#include "atmosphere/AuroraRecord.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Json.hpp"
#include "render/settings/SettingsSource.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace atmosphere::aurora {
namespace {

/// The aurora's settings as the program's store holds them now.
Settings readStoredAurora(bool lowEnd) {
    return atmosphere::readAuroraSettings(render::ProcessReads(render::storeSettings()), lowEnd);
}

// Both default lines share this profile, so the record terms can be worked out by hand: the colour
// times unitsPerKR gives 0.2, 2, 0.6, and the column is stored as its inverse, 1/35000.
const char* const profileJson = R"({"peak": 110000, "sigmaBelow": 8000, "scaleAbove": 25000, "column": 35000,
                                    "colour": [0.1, 1, 0.3], "unitsPerKR": 2})";

/// A complete map with the given shell, pole, extra keys and profiles (green and red by default).
std::string mapJson(const std::string& shell = "[85000, 450000]", const std::string& pole = "[80.8, -72.6]",
                    const std::string& extra = "", const std::string& profiles = "") {
    // The arguments are spliced in as raw JSON text, so a test can pass arrays of a wrong length
    // or type. The extra keys must bring their own leading comma, and an empty profiles text
    // selects the default green and red pair.
    return R"({"texture": "oval.nbt", "window": [-40, -40, 40, 40], "columnKRAtCode1": 40, "greenShare": 0.8,
               "blueRatio": 0.05, "footprintAltitude": 110000, "shell": )" +
           shell + R"(, "magneticPole": )" + pole + extra + R"(, "profiles": )" +
           (profiles.empty() ? std::string(R"({"green": )") + profileJson + ", \"red\": " + profileJson + "}" : profiles) +
           "}";
}

data::AuroraMap decodeMap(const std::string& text) { return platform::json::decode<data::AuroraMap>(text); }

gpu::NBAuroraUniforms termsOf(const std::string& text) {
    gpu::NBAuroraUniforms u{};
    // The last two numbers are the frame time and the detail. They come back in the w of the green
    // and the red colour, so they are checked together with the colours.
    fillMapTerms(u, decodeMap(text), 12.5, 0.8);
    return u;
}

TEST(AuroraMap, RefusesMissingKeysWrongTypesAndShortWindows) {
    struct Case {
        const char* what;
        std::string text;
        bool decodes;
    };
    // Empty shell and pole arrays decode, as the next test relies on, so they are not what makes
    // the short documents below fail.
    const Case cases[] = {
        {"complete", mapJson(), true},
        {"a red share", mapJson("[85000, 450000]", "[80.8, -72.6]", R"(, "redShare": 0.5)"), true},
        {"a three-number window", R"({"texture": "t", "window": [1, 2, 3], "columnKRAtCode1": 1, "greenShare": 1,
           "blueRatio": 0, "footprintAltitude": 0, "shell": [], "magneticPole": [], "profiles": {}})", false},
        {"no texture", R"({"window": [1, 2, 3, 4], "columnKRAtCode1": 1, "greenShare": 1, "blueRatio": 0,
           "footprintAltitude": 0, "shell": [], "magneticPole": [], "profiles": {}})", false},
        {"a text for a number", mapJson("[85000, \"top\"]"), false},
        {"a profile without its colour", mapJson("[]", "[]", "", R"({"green": {"peak": 1, "sigmaBelow": 1,
           "scaleAbove": 1, "column": 1, "unitsPerKR": 1}})"), false},
        {"profiles as a list", mapJson("[]", "[]", "", "[]"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.decodes)
            EXPECT_NO_THROW(decodeMap(c.text));
        else
            EXPECT_THROW(decodeMap(c.text), platform::json::DecodeError);
    }
}

TEST(AuroraMap, ShortShellAndPoleArraysTakeTheirDefaults) {
    struct Case {
        std::string shell, pole;
        float bottom, top, poleLat, poleLon;
    };
    // Each missing element takes its own default: "[90000]" keeps 90000 as the bottom and gets
    // 450000 as the top. Elements past the second are ignored.
    const Case cases[] = {
        {"[]", "[]", 85000, 450000, 80.8f, -72.6f},
        {"[90000]", "[82]", 90000, 450000, 82, -72.6f},
        {"[90000, 300000, 7]", "[82, 10, 3]", 90000, 300000, 82, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shell + " " + c.pole);
        const auto u = termsOf(mapJson(c.shell, c.pole));
        // Whole metres of this size are exact in a float, so the heights are compared exactly. The
        // pole goes through sines and cosines and needs a tolerance.
        EXPECT_EQ(u.shell.x, c.bottom);
        EXPECT_EQ(u.shell.y, c.top);
        // The pole is stored as a unit vector with z along the axis: latitude 80.8 and longitude
        // -72.6 give about (0.048, -0.153, 0.987). Its w carries the footprint altitude.
        const double lat = c.poleLat * M_PI / 180, lon = c.poleLon * M_PI / 180;
        EXPECT_NEAR(u.pole.x, std::cos(lat) * std::cos(lon), 1e-6);
        EXPECT_NEAR(u.pole.y, std::cos(lat) * std::sin(lon), 1e-6);
        EXPECT_NEAR(u.pole.z, std::sin(lat), 1e-6);
        EXPECT_EQ(u.pole.w, 110000.0f);
    }
}

TEST(AuroraMap, ProfilesAndColoursFollowTheLinesTheMapHas) {
    // Green and red present, no blue, no red share: red's colour is unscaled, blue is all zeros.
    auto u = termsOf(mapJson());
    EXPECT_EQ(u.profileGreen, glm::vec4(110000, 8000, 25000, 1.0f / 35000));
    EXPECT_EQ(u.colourGreen, glm::vec4(0.2f, 2.0f, 0.6f, 12.5f)); // w: the frame time
    EXPECT_EQ(u.colourRed, glm::vec4(0.2f, 2.0f, 0.6f, 0.8f));    // w: the detail
    EXPECT_EQ(u.profileBlue, glm::vec4(0.0f));
    EXPECT_EQ(u.colourBlue, glm::vec4(0, 0, 0, 0.05f));           // w: the blue ratio
    EXPECT_EQ(u.window, glm::vec4(-40, -40, 40, 40));
    EXPECT_EQ(u.shell.w, 40.0f);
    EXPECT_EQ(u.light.x, 0.8f);

    u = termsOf(mapJson("[]", "[]", R"(, "redShare": 0.5)"));
    // The share scales the light alone: half of 0.2, 2, 0.6 is 0.1, 1, 0.3, while the detail in w
    // stays 0.8.
    EXPECT_EQ(u.colourRed, glm::vec4(0.1f, 1.0f, 0.3f, 0.8f));

    // A two-number colour gives no light, but the profile's shape stays; the column is at least 1.
    struct Case {
        double column;
        float inverse;
    };
    // The inverse is taken after the column is raised to at least 1, so 0.5 gives 1 and not 2, and
    // a column of zero could not divide by zero. A column of 4 gives 0.25.
    for (const Case c : {Case{0.5, 1.0f}, Case{4, 0.25f}, Case{35000, 1.0f / 35000}}) {
        SCOPED_TRACE(c.column);
        const std::string green = R"({"green": {"peak": 100, "sigmaBelow": 2, "scaleAbove": 3, "column": )" +
                                  std::to_string(c.column) + R"(, "colour": [1, 1], "unitsPerKR": 5}})";
        u = termsOf(mapJson("[]", "[]", "", green));
        EXPECT_EQ(u.profileGreen, glm::vec4(100, 2, 3, c.inverse));
        // The frame time must survive in w even when the line itself gives no light.
        EXPECT_EQ(u.colourGreen, glm::vec4(0, 0, 0, 12.5f));
    }
}

TEST(AuroraSettings, InterleaveAnisotropyAndClampsFollowTheirRules) {
    struct Case {
        std::int64_t setting;
        int high, low;
    };
    // The setting is rounded down to a power of two and held to at least 1, so 3 becomes 2 and 7
    // becomes 4. The ceiling depends on the class: 8 stays 8 on the low end but becomes 4
    // otherwise.
    for (const Case c : {Case{-3, 1, 1}, Case{1, 1, 1}, Case{2, 2, 2}, Case{3, 2, 2}, Case{4, 4, 4}, Case{6, 4, 4},
                         Case{7, 4, 4}, Case{8, 4, 8}, Case{9, 4, 8}}) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(interleaveFor(c.setting, false), c.high);
        EXPECT_EQ(interleaveFor(c.setting, true), c.low);
    }
    struct Aniso {
        std::int64_t setting;
        double low;
    };
    // On the low end, values below 16 round down to 1, 2 or 4, with 0 raised to 1, while 16 gives
    // 0. Outside the low end, each of these settings gives 0.
    for (const Aniso c : {Aniso{0, 1}, Aniso{1, 1}, Aniso{3, 2}, Aniso{4, 4}, Aniso{15, 4}, Aniso{16, 0}}) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(anisoFor(c.setting, true), c.low);
        EXPECT_EQ(anisoFor(c.setting, false), 0);
    }

    // The renderer's configuration reads them with these rules.
    platform::Defaults::setArguments({});
    // The arguments reach the settings through the program's shared store, so they must be set
    // before each read.
    auto s = readStoredAurora(true);
    EXPECT_EQ(s.scale, 0.33);
    EXPECT_EQ(s.steps, 20);
    EXPECT_EQ(s.interleave, 4);
    EXPECT_EQ(s.aniso, 4);
    EXPECT_TRUE(s.lowEnd);
    platform::Defaults::setArguments({"-auroraScale", "3", "-auroraMaxRows", "5", "-auroraReference", "1",
                                      "-auroraBlend", "0", "-auroraSegmentKm", "0.2", "-auroraInterleave", "9"});
    // Out-of-range values are moved to the nearest limit: scale 3 to 1, 5 rows to 32, blend 0 to
    // 0.05. The segment is given in kilometres and kept in metres, so 0.2 would be 200 and is
    // raised to 1000. Interleave 9 becomes 4 because this read is not for the low end.
    s = readStoredAurora(false);
    EXPECT_EQ(s.scale, 1.0);
    EXPECT_EQ(s.maxRows, 32);
    EXPECT_EQ(s.steps, 56); // the reference mode's default
    EXPECT_EQ(s.blend, 0.05);
    EXPECT_EQ(s.segmentMetres, 1000);
    EXPECT_EQ(s.interleave, 4);
    EXPECT_FALSE(s.lowEnd);
    platform::Defaults::setArguments({"-auroraSteps", "1000", "-aurora", "0"});
    s = readStoredAurora(false);
    EXPECT_EQ(s.steps, 256);
    EXPECT_FALSE(s.enabled);
    // Clears the arguments again, so that a later test in this process does not find the aurora
    // switched off.
    platform::Defaults::setArguments({});
}

TEST(AuroraTarget, SizeIsTheSmallerOfTheRowCapAndTheScale) {
    struct Case {
        double w, h, scale;
        std::int64_t rows;
        TargetSize size;
    };
    // One factor serves both axes, which keeps the picture's proportions. In the first case the
    // scale would give 960 by 540, but 432 rows allow only a factor of 0.4, hence 768 by 432. At
    // scale 0.25 the 270 rows are under the cap and the scale decides.
    const Case cases[] = {
        {1920, 1080, 0.5, 432, {768, 432}},
        {1920, 1080, 0.25, 432, {480, 270}},
        {1280, 720, 0.5, 432, {640, 360}},
        {3, 1, 0.1, 432, {1, 1}}, // never below one texel
        {255, 45, 0.5, 432, {128, 23}},   // halves round away from zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(targetSize(c.w, c.h, c.scale, c.rows), c.size);
    }
}

MarchPose poseAt(double time, double headingDeg = 0, double east = 0, double fov = 50) {
    const double a = headingDeg * M_PI / 180;
    // The view direction is a unit vector turning in the plane across z, so a change of heading is
    // exactly the angle between two views. The turn cases below depend on that.
    return {{east, 0, 6.4e6}, {std::sin(a), std::cos(a), 0}, fov, time};
}

TEST(AuroraSchedule, PhasesCycleInTheirSpreadOrder) {
    // A cycle is as long as the number of lanes and holds each phase once; the entries after it
    // check the wrap to the start.
    const int four[] = {0, 3, 1, 2, 0, 3, 1, 2};
    const int eight[] = {0, 5, 3, 6, 1, 4, 2, 7, 0};
    const int two[] = {0, 1, 0, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(MarchSchedule::phaseOf(std::uint64_t(i), 4), four[i]);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(MarchSchedule::phaseOf(std::uint64_t(i), 8), eight[i]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(MarchSchedule::phaseOf(std::uint64_t(i), 2), two[i]);
}

TEST(AuroraSchedule, FirstFramesAndJumpsAreMarchedInFull) {
    MarchSchedule schedule(4, false);
    auto step = schedule.next(poseAt(0), 0.35);
    EXPECT_TRUE(step.full);
    EXPECT_EQ(step.lanes, 1);
    // With no earlier picture to mix with, the new march counts fully, whatever blend was asked
    // for.
    EXPECT_EQ(step.blend, 1);
    EXPECT_FALSE(step.turn);
    // The target is made on the first frame: the next frame is full too, then interleaving starts.
    schedule.targetRecreated(step);
    step = schedule.next(poseAt(1.0 / 30), 0.35);
    EXPECT_TRUE(step.full);
    step = schedule.next(poseAt(2.0 / 30), 0.35);
    EXPECT_FALSE(step.full);
    EXPECT_EQ(step.lanes, 4);
    EXPECT_EQ(step.blend, 0.35);
    // Full frames advance the counter too: the first two used up phases 0 and 3 of the order 0, 3,
    // 1, 2.
    EXPECT_EQ(step.phase, 1); // the third frame's phase
    EXPECT_EQ(step.jitter, 0.0);
    step = schedule.next(poseAt(3.0 / 30), 0.35);
    // The jitter moves on with whole cycles: three frames of four lanes make none, the fourth
    // completes one. The tolerance is tight enough to require the constant rounded to six places.
    EXPECT_NEAR(step.jitter, 0.618034, 1e-12); // the counter reached one whole cycle

    struct Case {
        const char* what;
        MarchPose pose;
        bool full;
    };
    const double t = 4.0 / 30;
    // The frame before is at 0.1 s, so 0.01 lies in its past and 0.7 is 0.6 s later. The turns and
    // the moves come in pairs that enclose their limits.
    const Case cases[] = {
        {"a still camera", poseAt(t), false},
        {"a turn of 0.04 degrees", poseAt(t, 0.04), false},
        {"a turn of 0.06 degrees", poseAt(t, 0.06), true},
        {"a move of 4 km", poseAt(t, 0, 4000), false},
        {"a move of 6 km", poseAt(t, 0, 6000), true},
        {"a zoom of 0.002 degrees", poseAt(t, 0, 0, 50.002), true},
        {"time going backwards", poseAt(0.01), true},
        {"a time jump of 0.6 s", poseAt(0.7), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh schedule for each case, without a call to targetRecreated, since that would make
        // the second frame full whatever the pose.
        MarchSchedule s(4, false);
        s.next(poseAt(t - 1.0 / 30), 0.35); // first frame: full
        EXPECT_EQ(s.next(c.pose, 0.35).full, c.full);
    }

    // With one lane there is nothing to interleave, and the reference schedule marches in full
    // despite its four lanes. The camera stands still here, so no jump can be the cause.
    MarchSchedule one(1, false), reference(4, true);
    one.next(poseAt(0), 0.35);
    reference.next(poseAt(0), 0.35);
    EXPECT_TRUE(one.next(poseAt(0.03), 0.35).full);
    EXPECT_TRUE(reference.next(poseAt(0.03), 0.35).full);
}

} // namespace
} // namespace atmosphere::aurora
