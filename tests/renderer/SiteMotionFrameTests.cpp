// The sample sites seen from high above glide: their frames ten seconds apart differ as a moving
// camera's do. A camera flying at orbital speed with a fixed heading and pitch sees a limb thousands of
// kilometres away stand still for the whole site.

#include "RendererTestSupport.hpp"
#include "SiteFramePlayer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace render {
namespace {

/// Peak signal-to-noise ratio of two frames of one size over their colour channels, in dB; 99 for
/// equal frames.
double psnr(const Pixels& a, const Pixels& b) {
    double squares = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t c = 0; c < 3; ++c) {
            const double d = double(a[i][c]) - double(b[i][c]);
            squares += d * d;
        }
    const double mse = squares / double(std::max<std::size_t>(3 * a.size(), 1));
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

struct GlidingSite {
    const char* world;
    const char* site;
};

class SiteMotionFrames : public ::testing::TestWithParam<GlidingSite> {};

// The aurora's orbit and the giant's disc change by 22 to 26 dB in ten seconds; a site that changes by
// less than 32 dB reads as a still picture.
TEST_P(SiteMotionFrames, FramesTenSecondsApartShowTheCameraMove) {
    ASSERT_TRUE(DeviceClass::device());
    constexpr platform::Size size{192, 108};
    const GlidingSite& site = GetParam();
    SiteFramePlayer frames(size, site.world);
    Pixels previous;
    for (const double t : {5.0, 15.0, 25.0}) {
        // Half a second of frames, so the eye settles on the light at that moment.
        const Pixels px = frames.play(site.site, 0.5, 30.0, t - 0.5);
        ASSERT_EQ(px.size(), std::size_t(size.width * size.height));
        if (!previous.empty()) {
            EXPECT_LT(psnr(previous, px), 32.0) << "from " << t - 10 << " s to " << t << " s";
        }
        previous = px;
    }
}

std::string siteName(const ::testing::TestParamInfo<GlidingSite>& info) {
    return std::string(info.param.world) + "_" + info.param.site;
}

INSTANTIATE_TEST_SUITE_P(FromHighAbove, SiteMotionFrames,
                         ::testing::Values(GlidingSite{"earth", "orbit"}, GlidingSite{"earth", "auroraOrbit"},
                                           GlidingSite{"titan", "limb"}, GlidingSite{"jupiter", "disc"}),
                         siteName);

} // namespace
} // namespace render
