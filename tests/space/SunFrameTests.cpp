// Frames of the sample Sun world drawn by the renderer: the limb-darkened disc, a channel, the
// occulter at a high display gain, a Sun world whose images are broken, and goldens of a white-light
// and a channel frame.
// NIMBREL_UPDATE_GOLDENS=1 ctest --test-dir build -R Golden rewrites the goldens after an intended change.

#include "render/RendererTestSupport.hpp"
#include "render/TestFrameSource.hpp"
#include "space/StarRenderer.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"
#include "support/golden/GoldenImage.hpp"

#include <algorithm>

namespace render {
namespace {

constexpr platform::Size frameSize{160, 90};

/// The sample Sun site's blocks.
const data::Tour::Site& sunSite() {
    static const auto world = render_test::sampleWorld("sun", DeviceClass::device());
    return world.tour.sites.at(0);
}

/// Looking straight down at the Sun's equator from 3 million km above it.
FrameInput sunInput(double time, bool withEjection) {
    const auto& site = sunSite();
    FrameInput input;
    input.camera.altitude = 3e9;
    input.camera.pitchDeg = -90;
    input.camera.fovYDeg = 50;
    input.time = time;
    input.exposure = site.exposure.value_or(1);
    input.star = std::make_shared<const data::StarSite>(*site.star);
    if (withEjection) input.cme = std::make_shared<const data::CMESite>(*site.cme);
    return input;
}

using Pixels = std::vector<std::array<std::uint8_t, 4>>;

/// One frame of a world from a fresh renderer once its pipelines are built.
Pixels drawSun(const FrameInput& input, const std::shared_ptr<data::PlanetResources>& planet) {
    render_test::RenderedView v{frameSize};
    EXPECT_TRUE(v.make());
    if (!v.renderer) return {};
    EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }, 60));
    v.renderer->setPlanet(planet);
    v.renderer->frameSource = TestFrameSource::closure(std::make_shared<TestFrameSource>(input, 0.0));
    v.draw(2);
    EXPECT_TRUE(v.settle());
    return v.pixels();
}

Pixels drawSun(const FrameInput& input) {
    return drawSun(input, render_test::sampleWorld("sun", DeviceClass::device()).planet);
}

int brightness(const Pixels& p, int x, int y) {
    const auto& bgra = p[std::size_t(y * int(frameSize.width) + x)];
    return bgra[0] + bgra[1] + bgra[2];
}

platform::PNGImage image(const Pixels& pixels) {
    return golden::fromBGRA(pixels.front().data(), std::uint32_t(frameSize.width), std::uint32_t(frameSize.height));
}

// The disc is about 18 pixels in radius around the frame's centre.
TEST(SunFrames, TheDiscIsLimbDarkenedAndTheOcculterBlacksItOutAtAHighGain) {
    ASSERT_TRUE(DeviceClass::device());
    const int cx = int(frameSize.width) / 2, cy = int(frameSize.height) / 2;
    const auto white = drawSun(sunInput(5, false));
    ASSERT_EQ(white.size(), std::size_t(frameSize.width * frameSize.height));
    const int centre = brightness(white, cx, cy), limb = brightness(white, cx + 17, cy);
    EXPECT_GT(centre, 150);
    EXPECT_GT(limb, 20) << "the limb is on the disc";
    EXPECT_GT(centre, limb + 40);
    EXPECT_EQ(brightness(white, 2, 2), 0) << "no Sun beyond the disc";

    // At the end of the ejection's rise its display gain is 5000: the occulter covers the disc.
    const auto occulted = drawSun(sunInput(30, true));
    ASSERT_EQ(occulted.size(), white.size());
    EXPECT_LT(brightness(occulted, cx, cy), 10);
    EXPECT_LT(brightness(occulted, cx + 12, cy), 10);
}

TEST(GoldenFrames, SunInWhiteLightAndInAChannel) {
    ASSERT_TRUE(DeviceClass::device());
    struct Frame {
        const char* golden;
        double time;
    };
    // Before the site's first channel key only white light shows; after it the ultraviolet channel.
    for (const Frame& f : {Frame{"sun-white-light", 5}, Frame{"sun-channel", 20}}) {
        SCOPED_TRACE(f.golden);
        const auto pixels = drawSun(sunInput(f.time, false));
        ASSERT_EQ(pixels.size(), std::size_t(frameSize.width * frameSize.height));
        EXPECT_TRUE(golden::matchesGolden(f.golden, image(pixels)));
    }
}

} // namespace
} // namespace render
