// The Sun's view rules: limb-darkening normalisation, the coronagraph with its occulter and its words.

#include "space/StarView.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace space {
namespace {

TEST(StarView, GainsInWords) {
    const std::pair<double, const char*> cases[] = {
        {1500, "1,500"},           {5000, "5,000"},         {12500, "12,500"},         {999.6, "1,000"},
        {999999.4, "999,999"},     {2e6, "2 million"},      {2.5e6, "2.5 million"},    {12.4e6, "12 million"},
        {1.04e6, "1 million"},     {3e9, "3 billion"},      {2.5e12, "2500 billion"}, {7, "7"},
    };
    for (const auto& [gain, text] : cases) EXPECT_EQ(gainWords(gain), text) << gain;
}

TEST(StarView, LimbDarkeningNormalisation) {
    EXPECT_NEAR(limbNormalisation({}, 1), 0.8486, 5e-5); // no row: the standard solar row
    EXPECT_EQ(limbNormalisation({{}}, 0), 0.001);       // an empty row
    EXPECT_NEAR(limbNormalisation({{1}, {0.5, 0.5}}, 1), 0.5 + 1.0 / 3, 1e-12);
    EXPECT_EQ(limbNormalisation({{-5, 0}}, 0), 0.001);
}

double displayedCorona(double gain, double display, double r) {
    return gain * display * 0.8e-6 * (0.0532 * std::pow(r, -2.5) + 1.425 * std::pow(r, -7.0) + 2.565 * std::pow(r, -17.0));
}

TEST(StarView, TheOcculterCoversTheCoronaDownToTheTarget) {
    const double display = 56600;
    EXPECT_EQ(occulterRadius(1, display, 1.2), 1.1);   // the corona at the limb is already below the target
    EXPECT_EQ(occulterRadius(1e9, display, 1.2), 8);   // still above it at 8 radii
    const double r = occulterRadius(5000, display, 1.2);
    EXPECT_GT(r, 1.1);
    EXPECT_LT(r, 8);
    EXPECT_NEAR(displayedCorona(5000, display, r), 1.2, 1e-6);
}

data::CMESite cmeWithGains(data::Rows keys) {
    data::CMESite cme;
    cme.displayGainKeys = std::move(keys);
    return cme;
}

TEST(StarView, CoronagraphFromTheEjectionsGainAndTheSitesBlock) {
    data::StarSite withBlock;
    withBlock.coronagraph = data::StarSite::Coronagraph{};
    const data::StarSite without;
    double gain = 0;

    const auto low = cmeWithGains({{0, 1}, {10, 800}});
    EXPECT_FALSE(coronagraphOf(&low, &without, 10, 56600, gain));
    EXPECT_EQ(gain, 1);
    EXPECT_FALSE(coronagraphOf(nullptr, &withBlock, 10, 56600, gain));
    const auto noKeys = cmeWithGains({{5}});
    EXPECT_FALSE(coronagraphOf(&noKeys, &withBlock, 10, 56600, gain));
    EXPECT_TRUE(coronagraphOf(&low, &withBlock, 10, 56600, gain)); // a block brings it below 1000 too

    // 5000 brings it without a block: the default texts and the radius where the corona meets 1.2.
    const auto high = cmeWithGains({{0, 1}, {30, 5000}});
    const auto c = coronagraphOf(&high, &without, 30, 2 * 56600, gain);
    ASSERT_TRUE(c);
    EXPECT_NEAR(gain, 5000, 1e-6);
    EXPECT_EQ(c->caption, "White light, the Sun's disc blocked (coronagraph view)");
    EXPECT_EQ(c->detail, "Corona and ejection brightened 5,000 times");
    EXPECT_DOUBLE_EQ(c->radiusRsun, occulterRadius(5000, 2 * 56600, 1.2));
    EXPECT_EQ(c->opacity, 1);

    // The opacity fades in over log10 of the gain at this moment, 0.5 to 2.5 unless the block says.
    const std::pair<double, double> fades[] = {{std::pow(10, 0.5), 0}, {10, 0.25 * 0.25 * 2.5}, {std::pow(10, 1.5), 0.5}, {1e3, 1}};
    for (const auto& [g, opacity] : fades) {
        const auto flat = cmeWithGains({{0, g}, {1, 5000}});
        EXPECT_NEAR(coronagraphOf(&flat, &without, 0, 56600, gain)->opacity, opacity, 1e-12) << g;
    }
    data::StarSite own;
    own.coronagraph = data::StarSite::Coronagraph{2.5, std::vector<double>{0, 1}, "Mine", "Detail"};
    const auto flat = cmeWithGains({{0, std::sqrt(10.0)}});
    const auto mine = coronagraphOf(&flat, &own, 0, 56600, gain);
    EXPECT_EQ(mine->radiusRsun, 2.5);
    EXPECT_DOUBLE_EQ(mine->opacity, 0.5);
    EXPECT_EQ(mine->caption, "Mine");
    own.coronagraph->fadeLog10Gain = std::vector<double>{0}; // too short: the default bounds
    EXPECT_DOUBLE_EQ(coronagraphOf(&flat, &own, 0, 56600, gain)->opacity, 0);
}

} // namespace
} // namespace space
