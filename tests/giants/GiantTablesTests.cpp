// The tables the giant builds on the CPU: the wind rates by latitude, the noise cube's size and box
// mips, and the texel size and mip range of a layer.

#include "giants/GiantAssets.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace giants {
namespace {

TEST(GiantNoise, EdgeFromTheFileSize) {
    struct Case {
        std::uintmax_t size;
        std::optional<std::uint32_t> edge;
    };
    const Case cases[] = {
        {1048576, 64u}, {4000000, 100u}, {32, 2u}, {1000, std::nullopt}, {4, std::nullopt}, {0, std::nullopt},
        {1048577, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(noiseEdge(c.size), c.edge) << c.size;
}

TEST(GiantNoise, MipsAreRoundedBoxMeansDownToOneTexel) {
    // 64: six levels below the first (7 in all).
    const auto mips64 = noiseMips(std::vector<std::uint8_t>(64 * 64 * 64 * 4, 9), 64);
    ASSERT_EQ(mips64.size(), 6u);
    EXPECT_EQ(mips64.back().size(), 4u);
    EXPECT_EQ(mips64.back()[0], 9);

    // Eight texels of red 0 ... 0, 4 give 1; all 1 but one 0 give 1.
    std::vector<std::uint8_t> cube(2 * 2 * 2 * 4, 0);
    cube[7 * 4] = 4;
    EXPECT_EQ(noiseMips(cube, 2).at(0)[0], 1);
    for (std::size_t i = 0; i < 8; ++i) cube[i * 4] = i == 3 ? 0 : 1;
    EXPECT_EQ(noiseMips(cube, 2).at(0)[0], 1);

    // 100 -> 50, 25, 12, 6, 3, 1; level 12 averages texels 0 to 23 of level 25 (the last plane, row
    // and column do not contribute).
    const std::uint32_t n = 100;
    std::vector<std::uint8_t> big(std::size_t(n) * n * n * 4, 0);
    const auto mips = noiseMips(big, n);
    ASSERT_EQ(mips.size(), 6u);
    const std::uint32_t sizes[] = {50, 25, 12, 6, 3, 1};
    for (std::size_t i = 0; i < mips.size(); ++i) EXPECT_EQ(mips[i].size(), std::size_t(sizes[i]) * sizes[i] * sizes[i] * 4);
    // Mark the last plane of level 25 through a level-50 value there: it reaches no level-12 texel.
    std::vector<std::uint8_t> marked(std::size_t(n) * n * n * 4, 0);
    for (std::uint32_t y = 0; y < n; ++y)
        for (std::uint32_t x = 0; x < n; ++x)
            for (std::uint32_t z = 96; z < 100; ++z) marked[((std::size_t(z) * n + y) * n + x) * 4] = 255;
    const auto m = noiseMips(marked, n);
    EXPECT_GT(m[1][((std::size_t(24) * 25 + 0) * 25 + 0) * 4], 0); // level 25, plane 24
    for (std::uint8_t v : m[2]) EXPECT_EQ(v, 0);                      // level 12
}

TEST(GiantWind, RatesFromTheProfile) {
    const double R = 7e7;
    // Two samples, south pole 0 m/s and north pole 100 m/s: 50 m/s at the equator.
    const auto rates = windRates(GiantConfig::Wind{180, {0, 100}}, R, 0);
    ASSERT_TRUE(rates);
    ASSERT_EQ(rates->size(), 720u);
    EXPECT_NEAR((*rates)[360], 50.0 / R, 0.1 / R);
    EXPECT_NEAR((*rates)[359], 50.0 / R, 0.1 / R);
    // Next to the north pole the distance from the axis is below 0.004 R: divided by 0.004 R.
    const double phi = -90 + 719.5 * 0.25;
    const double polar = (phi + 90) / 180 * 100 / (0.004 * R);
    EXPECT_NEAR((*rates)[719], polar, 1e-6 * polar);
    // An oblate body turns a latitude's wind into a faster rate than a sphere does.
    EXPECT_GT(windRates(GiantConfig::Wind{180, {0, 100}}, R, 0.1)->at(600), rates->at(600));

    EXPECT_FALSE(windRates(GiantConfig::Wind{0, {0, 100}}, R, 0));
    EXPECT_FALSE(windRates(GiantConfig::Wind{-5, {0, 100}}, R, 0));
    EXPECT_FALSE(windRates(GiantConfig::Wind{2, {10}}, R, 0));
    EXPECT_FALSE(windRates(std::nullopt, R, 0));
}

TEST(GiantLayers, TexelSizeAndMipRange) {
    gpu::NBGiantLayer polar;
    polar.kind = 1;
    polar.sizeDeg = {20, 20};
    const auto p = finishLayer(polar, 1024, 1024, 11);
    EXPECT_FLOAT_EQ(p.texelDeg.x, 0.0390625f);
    EXPECT_FLOAT_EQ(p.texelDeg.y, 0.0390625f);
    EXPECT_EQ(p.maxLod, 10);

    gpu::NBGiantLayer rect;
    rect.sizeDeg = {360, 180};
    const auto r = finishLayer(rect, 8192, 4096, 1);
    EXPECT_FLOAT_EQ(r.texelDeg.x, 0.0439453125f);
    EXPECT_FLOAT_EQ(r.texelDeg.y, 0.0439453125f);
    EXPECT_EQ(r.maxLod, 0);
}

} // namespace
} // namespace giants
