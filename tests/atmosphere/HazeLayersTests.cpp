// The haze of worlds other than the Earth as the GPU receives it: the haze top, the packed layers with
// their defaults, the fields of the volume block and the vertical optical depth.

#include "atmosphere/HazeLayers.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace atmosphere {
namespace {

using Layer = data::Haze::Layer;

// Only extinction and kind are set here, so altitude, scale height, bottom and top stay unset
// unless a test fills them in, and the defaults of the code under test apply. One extinction
// number stands for every channel, three give one each.
Layer layer(std::vector<double> extinction, std::optional<std::string> kind = std::nullopt) {
    Layer l;
    l.extinction = std::move(extinction);
    l.kind = std::move(kind);
    return l;
}

/// The optical depth above `from` of an exponential layer, summed in small steps.
double integrated(const Layer& l, double from, double top) {
    const double a = l.altitude.value_or(0), h = l.scaleHeight.value_or(50000);
    // Green is the second of three numbers, or the single number where the layer has just one. The
    // fallbacks above, 0 for the altitude and 50000 for the scale height, repeat the defaults
    // expected of the packed layer.
    const double e = l.extinction.size() >= 3 ? l.extinction[1] : l.extinction[0];
    const int steps = 200000;
    // The sum starts at the layer's bottom when `from` lies below it, and each step is sampled at
    // its middle. Callers pass a `top` above that start, since a lower one would make dz negative
    // and so the sum.
    const double z0 = std::max(from, l.bottom.value_or(0)), dz = (top - z0) / steps;
    double tau = 0;
    for (int i = 0; i < steps; ++i) tau += e * std::exp(-(z0 + (i + 0.5) * dz - a) / h) * dz;
    return tau;
}

TEST(HazeLayers, TheTopIsTheBlocksElseTheHighestLayerTopElse500Km) {
    data::Haze haze;
    haze.layers = {layer({1e-6}), layer({1e-6}), layer({1e-6})};
    EXPECT_EQ(HazeLayers::top(haze), 500000);
    haze.layers[0].top = 80000;
    haze.layers[2].top = 120000;
    // The middle layer still has no top, yet it does not pull the result back to 500 km: that
    // fallback applies only when no layer has a top.
    EXPECT_EQ(HazeLayers::top(haze), 120000);
    haze.top = 90000;
    EXPECT_EQ(HazeLayers::top(haze), 90000);
}

TEST(HazeLayers, PackingAppliesTheDefaultsAndTheKindCodes) {
    const gpu::NBHazeLayer plain = HazeLayers::pack(layer({2e-6}), 200000);
    EXPECT_EQ(plain.extinction, glm::vec4(2e-6f, 2e-6f, 2e-6f, 0.6f)) << "one number on every channel; g 0.6";
    EXPECT_EQ(plain.albedo, glm::vec4(0.9f, 0.9f, 0.9f, 0.0f));
    EXPECT_EQ(plain.scaleHeight, 50000.0f);
    EXPECT_EQ(plain.bottom, 0.0f);
    EXPECT_EQ(plain.top, 200000.0f) << "the haze top";
    // The haze top lies 200000 / 50000 = 4 scale heights up, so the profile there is exp(-4),
    // about 0.018, and the column is 50000 * 0.982, about 49.1 km.
    EXPECT_FLOAT_EQ(plain.topProfile, float(std::exp(-4.0)));
    EXPECT_FLOAT_EQ(plain.column, float(50000 * (1 - std::exp(-4.0))));

    Layer shell = layer({1e-6, 2e-6, 3e-6}, "shell");
    shell.altitude = 30000, shell.scaleHeight = 5000, shell.bottom = 30000, shell.top = 40000;
    const gpu::NBHazeLayer s = HazeLayers::pack(shell, 200000);
    EXPECT_EQ(s.albedo.w, 1.0f);
    EXPECT_FLOAT_EQ(s.topProfile, float(1 / (std::exp(1.702 * 2) + 1)));
    EXPECT_FLOAT_EQ(s.column, float(2.5066282746310002 * 5000 * (0.5 - 1 / (std::exp(1.702 * 2) + 1))));

    struct Case {
        std::optional<double> period, contrast;
        float code;
    };
    // One float carries two values: the period as the whole part and the contrast as the fraction.
    // A period of 7.5 becomes 8 and a contrast of 2 is held at 0.95, giving 8.95; a period of 1
    // becomes 2, which keeps it apart from the codes 0 and 1 above.
    for (const Case& c : {Case{std::nullopt, std::nullopt, 10000.8f}, Case{7.5, 2, 8.95f}, Case{1, -1, 2.0f}}) {
        Layer bands = layer({1e-6}, "bands");
        bands.period = c.period, bands.contrast = c.contrast;
        EXPECT_FLOAT_EQ(HazeLayers::pack(bands, 1e5).albedo.w, c.code);
    }
    Layer thin = layer({1e-6});
    thin.scaleHeight = 0.2, thin.bottom = 5000, thin.top = 1000;
    const gpu::NBHazeLayer t = HazeLayers::pack(thin, 1e5);
    EXPECT_EQ(t.scaleHeight, 1.0f);
    EXPECT_EQ(t.column, 0.0f) << "a layer whose bottom lies above its top holds nothing";
}

TEST(HazeLayers, TheBlockTakesTheFirstFourLayersAndClampsTheSteps) {
    data::Haze haze;
    haze.layers.assign(5, layer({1e-6}));
    haze.steps = 100;
    haze.terrainSteps = 20;
    gpu::NBVolumeUniforms block{};
    HazeLayers::fill(block, haze, false, {});
    EXPECT_EQ(block.layerCount, 4u);
    EXPECT_EQ(block.steps, 64u);
    EXPECT_EQ(block.terrainSteps, 20u);
    EXPECT_EQ(block.hazeTop, 500000.0f);
    EXPECT_EQ(block.liquidColor, glm::vec4(0.02f, 0.018f, 0.015f, 1)) << "the block's liquid colour, a reflection of 1";
    EXPECT_EQ(block.groundDiffuse, glm::vec4(0.2f, 0.15f, 0.1f, 0)) << "the block's ground colour, no liquid level";
    HazeLayers::fill(block, haze, true, {});
    EXPECT_EQ(block.terrainSteps, 6u) << "the low-end class marches fewer steps";
    // The low-end cap is the frame's: fewer than 2 count as 2, and it never raises the world's own.
    for (const auto& [cap, steps] : {std::pair{1, 2u}, std::pair{3, 3u}, std::pair{40, 20u}}) {
        HazeLayers::fill(block, haze, true, {.terrainStepsLow = cap});
        EXPECT_EQ(block.terrainSteps, steps) << cap;
    }
}

TEST(HazeLayers, VerticalDepthSumsTheGreenOfEveryLayerAboveTheAltitude) {
    data::Haze haze;
    Layer low = layer({1e-6, 4e-6, 9e-6});
    low.scaleHeight = 8000;
    Layer high = layer({2e-7});
    high.altitude = 20000, high.scaleHeight = 15000, high.bottom = 10000, high.top = 60000;
    haze.layers = {low, high, layer({1e-6}), layer({1e-6}), layer({3e-7})}; // all five count
    haze.top = 100000;
    for (const double h : {0.0, 5000.0, 30000.0}) {
        double expected = integrated(low, h, 100000) + integrated(high, h, 60000);
        for (int i = 2; i < 5; ++i) expected += integrated(haze.layers[std::size_t(i)], h, 100000);
        // The tolerance is relative, one part in a million. For 0 and 5000 m the layer `high`
        // contributes its full column, as it begins at 10 km; at 30 km only its upper part is
        // left.
        EXPECT_NEAR(HazeLayers::tauUpGreen(haze, h), expected, expected * 1e-6) << h;
    }
    EXPECT_EQ(HazeLayers::tauUpGreen(haze, 100000), 0) << "nothing above the top";
}

TEST(HazeLayers, ANegativeExtinctionCountsAsNone) {
    data::Haze haze;
    haze.top = 100000;
    haze.layers = {layer({1e-6}), layer({-5e-6, -5e-6, 2e-6})};
    const double alone = [&] {
        data::Haze one = haze;
        one.layers.pop_back();
        return HazeLayers::tauUpGreen(one, 0);
    }();
    EXPECT_DOUBLE_EQ(HazeLayers::tauUpGreen(haze, 0), alone) << "the layer adds no negative depth";
    // Negative values are cut channel by channel: the third channel keeps its 2e-6 although the
    // other two become 0.
    EXPECT_EQ(HazeLayers::pack(haze.layers[1], 1e5).extinction, glm::vec4(0, 0, 2e-6f, 0.6f));
}

} // namespace
} // namespace atmosphere
