// The sky renderer's rules that need no GPU: the grid setting, the visible fraction of a query, the
// cloud deck's optical depth and base, the sky matrices and the order of the sky's draws.

#include "atmosphere/SkyRenderer.hpp"

#include <gtest/gtest.h>

namespace atmosphere {
namespace {

// Pins down the sky renderer's static rules with tables of inputs and expected results, without
// creating a device or a renderer. The cases cover text settings, query results, cloud columns,
// matrices and draw order, and concentrate on limits, fallbacks and malformed input.
TEST(SkyRules, SkyGridSetting) {
    struct Case {
        std::optional<std::string> text;
        std::array<int, 2> grid;
    };
    // Fields that are not whole numbers are skipped, and exactly two must remain, or the default
    // 96 x 54 applies: "12.5,20" leaves only 20. The two are then clamped, as "4,500" becomes 8 x
    // 135 and "300,2" becomes 240 x 6.
    const Case cases[] = {
        {std::nullopt, {96, 54}}, {"120,x,60", {120, 60}}, {"4,500", {8, 135}},   {"100", {96, 54}},
        {"300,2", {240, 6}},      {",,64,,36,", {64, 36}}, {"1,2,3", {96, 54}},   {"12.5,20", {96, 54}},
    };
    for (const Case& c : cases) EXPECT_EQ(SkyRenderer::parseSkyGrid(c.text), c.grid) << c.text.value_or("(none)");
}

TEST(SkyRules, VisibleFractionOfTheSunsQuery) {
    struct Case {
        std::uint64_t samples;
        double expected;
        bool counting;
        bool drewSun;
        double fraction;
    };
    // A counting query gives samples over expected, capped at 1: 50 of 200 is 0.25 and 500 of 200
    // is 1. A boolean query only tells zero from non-zero, so 7 means fully visible. Without a
    // drawn Sun the result is 0 whatever the count.
    const Case cases[] = {
        {50, 200, true, true, 0.25}, {500, 200, true, true, 1.0}, {0, 200, true, true, 0.0},
        {1, 1, true, true, 1.0},     {0, 0.5, true, true, 0.0},   {7, 200, false, true, 1.0},
        {0, 200, false, true, 0.0},  {50, 200, true, false, 0.0}, {9, 200, false, false, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(SkyRenderer::visibleFraction(c.samples, c.expected, c.counting, c.drewSun), c.fraction)
            << c.samples << " of " << c.expected << (c.counting ? " counting" : " boolean")
            << (c.drewSun ? "" : " without the Sun");
    }
}

TEST(SkyRules, DeckOpticalDepthAndBase) {
    data::PlanetManifest::Clouds clouds;
    // The rows are out of order on purpose. The one at 80000 lies above the top, and the one with
    // a single number has no extinction and must be ignored.
    clouds.bands = data::Rows{{55000, 0.0005}, {48000, 0.001}, {80000, 1.0}, {51000}};
    // The bands sorted and cut at the top (70000 without one); haze from 31000 m up to the first band.
    EXPECT_NEAR(SkyRenderer::deckOpticalDepth(clouds, 0, 60000), 1e-4 * 17000 + 0.001 * 7000 + 0.0005 * 5000, 1e-9);
    EXPECT_NEAR(SkyRenderer::deckOpticalDepth(clouds, 0, 40000), 1e-4 * 9000, 1e-9);
    // Starting at 50000 m skips the haze and the first 2000 m of the lower band: 5 + 2.5 = 7.5.
    EXPECT_NEAR(SkyRenderer::deckOpticalDepth(clouds, 50000, 60000), 0.0 + 0.001 * 5000 + 0.0005 * 5000, 1e-9);
    EXPECT_EQ(SkyRenderer::deckBase(clouds), 48000);

    data::PlanetManifest::Clouds plain;
    plain.topAltitude = 65000;
    plain.baseAltitude = 50000;
    plain.cloudExtinction = 0.002;
    // Without bands a single extinction fills the deck from base to top. The camera at 66000 m is
    // above the top, so only 15000 m count: 1.9 + 30 = 31.9.
    EXPECT_NEAR(SkyRenderer::deckOpticalDepth(plain, 0, 66000), 1e-4 * 19000 + 0.002 * 15000, 1e-9);
    EXPECT_EQ(SkyRenderer::deckBase(plain), 50000);
    EXPECT_EQ(SkyRenderer::deckBase(data::PlanetManifest::Clouds{}), 47500);
}

TEST(SkyRules, MatricesNeedExactlyThreeRowsOfThree) {
    const auto m = SkyRenderer::matrix(std::vector<std::vector<double>>{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}});
    ASSERT_TRUE(m);
    // A transposed matrix would give (0, 1, 0), so the sign tells rows from columns; glm itself
    // stores columns.
    EXPECT_EQ(*m * glm::dvec3(1, 0, 0), glm::dvec3(0, -1, 0)) << "rows in the order given";
    EXPECT_FALSE(SkyRenderer::matrix(std::nullopt));
    EXPECT_FALSE(SkyRenderer::matrix(std::vector<std::vector<double>>{{1, 0, 0}, {0, 1, 0}}));
    EXPECT_FALSE(SkyRenderer::matrix(std::vector<std::vector<double>>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1, 0}}));
}

TEST(SkyRules, DrawOrderForEachFlagCombination) {
    using D = SkyRenderer::Draw;
    // Stars, Earth, Sun disc, bodies, glare, each only with its flag and what it needs.
    for (std::uint32_t flags = 0; flags < 32; ++flags) {
        for (int have = 0; have < 8; ++have) {
            const bool stars = have & 1, earth = have & 2, bodies = have & 4;
            // The order does not follow the bit values: Earth (4) comes before the Sun disc (2),
            // and the bodies (16) before the glare (8). The disc and glare need no resource, so
            // flags 31 with nothing available still gives those two.
            std::vector<D> expected;
            if ((flags & 1) && stars) expected.push_back(D::stars);
            if ((flags & 4) && earth) expected.push_back(D::earth);
            if (flags & 2) expected.push_back(D::sunDisc);
            if ((flags & 16) && bodies) expected.push_back(D::bodies);
            if (flags & 8) expected.push_back(D::glare);
            EXPECT_EQ(SkyRenderer::drawOrder(flags, stars, earth, bodies), expected) << flags << " " << have;
        }
    }
}

} // namespace
} // namespace atmosphere
