/*
 * Checks the cloud exposure read from a manifest block, the rules for colour and number lists that
 * are too short, and the helpers that sort and filter table rows. Exposure comes from a curve when
 * the block has usable rows and otherwise from a deck model with defaults. The row helpers are
 * also tested directly, since the order of equal keys matters to a curve with a step.
 */
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using data::PlanetManifest;
using data::Rows;

namespace {

// Goes through the JSON decoder so that absent keys take their defaults, which the "{}" cases rely
// on.
PlanetManifest::Clouds clouds(const std::string& json) { return platform::json::decode<PlanetManifest::Clouds>(json); }

} // namespace

TEST(Clouds, ExposureAlongTheDeckAndTheCurve) {
    struct Case {
        const char* block;
        double altitude;
        double exposure;
    };
    // Altitude 58750 lies halfway between 47500 and 70000, and 1.225 is the mean of 1.6 and 0.85.
    // On the way up from the ground the mean is geometric: at 23750, half of 47500, sqrt(0.4 *
    // 1.6) = 0.8. A ground value of 0 is raised to 1e-6, since it has no logarithm. A curve holds
    // its end values beyond its ends.
    const Case cases[] = {
        // The deck model with every default.
        {"{}", 47500, 1.6},
        {"{}", 70000, 0.85},
        {"{}", 1e6, 0.85},
        {"{}", 0, 1.6},
        {"{}", 58750, 1.225},
        // Log-linear from the ground value to the value below the deck.
        {R"({"exposureGround":0.4,"exposureBelow":1.6})", 23750, 0.8},
        {R"({"exposureGround":0,"exposureBelow":1})", 0, 1e-6},
        // A curve: unusable rows dropped, the rest sorted by altitude.
        {R"({"exposureCurve":[[1000,2],[0,1],[2000,-1]]})", 500, std::sqrt(2.0)},
        {R"({"exposureCurve":[[1000,2],[0,1],[2000,-1]]})", -10, 1},
        {R"({"exposureCurve":[[1000,2],[0,1],[2000,-1]]})", 5000, 2},
        {R"({"exposureCurve":[[1000,2],[0,1],[7]]})", 1000, 2},
        // Equal altitudes keep file order: the second row of the pair is reached first from above.
        {R"({"exposureCurve":[[0,1],[100,2],[100,4],[200,4]]})", 100, 2},
        // No usable row: the deck model.
        {R"({"exposureCurve":[[0,0]]})", 47500, 1.6},
        {R"({"exposureCurve":[]})", 70000, 0.85},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(clouds(c.block).exposure(c.altitude), c.exposure, 1e-9) << c.block << " at " << c.altitude;
    }
}

TEST(Clouds, ColourKeysFallBackWhenShort) {
    const glm::dvec3 fallback(0.9, 0.88, 0.81);
    EXPECT_EQ(PlanetManifest::Clouds::colour(std::nullopt, fallback), fallback);
    // Two numbers are not filled up to three: the whole fallback is used. A fourth number is
    // ignored.
    EXPECT_EQ(PlanetManifest::Clouds::colour(std::vector<double>{1, 2}, fallback), fallback);
    EXPECT_EQ(PlanetManifest::Clouds::colour(std::vector<double>{1, 2, 3, 4}, fallback), glm::dvec3(1, 2, 3));
}

TEST(RowSort, AscendingByFirstNumberAndStable) {
    // The rows differ in length on purpose: an empty one has no first number and sorts ahead of
    // even -5.
    const Rows rows = {{3, 0}, {1, 0}, {2, 1}, {1, 1}, {2, 2}, {1, 2}, {-5}, {}};
    const Rows sorted = data::rowSort(rows);
    const Rows expected = {{}, {-5}, {1, 0}, {1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 0}};
    EXPECT_EQ(sorted, expected);

    // Stability on a longer table with many ties.
    Rows many;
    // The second number records the order of insertion, so among equal first numbers it must still
    // rise after sorting.
    for (int i = 0; i < 200; ++i) many.push_back({static_cast<double>(i % 3), static_cast<double>(i)});
    const Rows m = data::rowSort(many);
    for (std::size_t i = 1; i < m.size(); ++i) {
        if (m[i][0] == m[i - 1][0]) EXPECT_LT(m[i - 1][1], m[i][1]);
        else EXPECT_LT(m[i - 1][0], m[i][0]);
    }
    // Of the eight rows, {-5} and {} are too short.
    EXPECT_EQ(data::rowsWithAtLeast(rows, 2).size(), 6u);
}

TEST(EarthBlock, TripleRule) {
    const glm::vec3 fallback(5.802e-6f, 1.3558e-5f, 2.86e-5f);
    using V = std::vector<double>;
    EXPECT_EQ(PlanetManifest::Earth::triple(std::nullopt, fallback), fallback);
    EXPECT_EQ(PlanetManifest::Earth::triple(V{}, fallback), fallback);
    // Unlike a cloud colour, a list of one or two numbers is not rejected: its first number fills
    // all three places, and the second is ignored.
    EXPECT_EQ(PlanetManifest::Earth::triple(V{1e-5}, fallback), glm::vec3(1e-5f));
    EXPECT_EQ(PlanetManifest::Earth::triple(V{1e-5, 2e-5}, fallback), glm::vec3(1e-5f));
    EXPECT_EQ(PlanetManifest::Earth::triple(V{1, 2, 3, 4}, fallback), glm::vec3(1, 2, 3));
}
