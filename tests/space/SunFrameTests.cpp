// Frames of the sample Sun world drawn by the renderer: the limb-darkened disc, a channel, the
// occulter at a high display gain, a Sun world whose images are broken, and goldens of a white-light
// and a channel frame.
// NIMBREL_UPDATE_GOLDENS=1 ctest --test-dir build -R Golden rewrites the goldens after an intended change.

#include "data/DataRoot.hpp"
#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/MoonOrbits.hpp"
#include "data/astronomy/SpaceScene.hpp"
#include "data/resources/PlanetResources.hpp"
#include "platform/foundation/Defaults.hpp"
#include "render/frame/TestFrameSource.hpp"
#include "renderer/RendererTestSupport.hpp"
#include "space/StarRenderer.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"
#include "support/golden/GoldenImage.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>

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
    EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
    v.renderer->setPlanet(planet);
    v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(input, 0.0)));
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

    // At 30 s the ejection's display gain is thousands: the occulter covers the disc.
    const auto occulted = drawSun(sunInput(30, true));
    ASSERT_EQ(occulted.size(), white.size());
    EXPECT_LT(brightness(occulted, cx, cy), 10);
    EXPECT_LT(brightness(occulted, cx + 12, cy), 10);
}

/// The linear value of an sRGB code.
double linear(std::uint8_t code) {
    const double c = code / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The largest spot of the sample Sun, 6 degrees of the Sun in radius at longitude 20 and latitude 15,
// seen from straight above it at half the site's exposure (about 21 pixels in radius): it is dark to its
// edge, and the faculae round it brighten the photosphere only faintly; a bright rim close round a dark
// disc reads as the rim of a hole.
TEST(SunFrames, ASunspotHasNoBrightRimRoundIt) {
    ASSERT_TRUE(DeviceClass::device());
    FrameInput input = sunInput(5, false);
    input.camera.lonDeg = 20;
    input.camera.latDeg = 15;
    input.camera.fovYDeg = 6;
    input.exposure *= 0.5;
    const auto spot = drawSun(input);
    ASSERT_EQ(spot.size(), std::size_t(frameSize.width * frameSize.height));
    const double radius = 21;
    // The mean linear green over the pixels from `r0` to `r1` spot radii from its centre.
    const auto annulus = [&](double r0, double r1) {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < int(frameSize.height); ++y)
            for (int x = 0; x < int(frameSize.width); ++x) {
                const double r = std::hypot(x + 0.5 - frameSize.width / 2.0, y + 0.5 - frameSize.height / 2.0) / radius;
                if (r < r0 || r >= r1) continue;
                sum += linear(spot[std::size_t(y * int(frameSize.width) + x)][1]);
                ++n;
            }
        return sum / n;
    };
    const double around = annulus(1.8, 2.2);
    EXPECT_GT(around, 0.2);
    EXPECT_LT(annulus(0, 0.3), 0.4 * around) << "a dark umbra";
    EXPECT_LT(annulus(1.15, 1.5), 1.04 * around) << "no bright rim close round it";
}

// The channel's glow around the occulter fades out through the darkest codes of the frame. Read from a
// table of linear values stored in 8 bits, it would step from black to the code of 1/255 (13) and on
// in bands a viewer sees as rings.
TEST(SunFrames, TheRingAroundTheOcculterFadesOutWithoutBands) {
    ASSERT_TRUE(DeviceClass::device());
    const auto occulted = drawSun(sunInput(20, true));
    ASSERT_EQ(occulted.size(), std::size_t(frameSize.width * frameSize.height));
    const int cx = int(frameSize.width) / 2;
    int faint = 0, lit = 0;
    for (int y = 0; y < int(frameSize.height); ++y)
        for (int x = cx + 19; x < int(frameSize.width); ++x) { // west of the occulter, where no ejection rises
            const auto& bgra = occulted[std::size_t(y * int(frameSize.width) + x)];
            const int code = std::max({bgra[0], bgra[1], bgra[2]});
            faint += code >= 1 && code <= 12;
            lit += code > 12;
        }
    EXPECT_GT(lit, 20) << "the ring";
    EXPECT_GT(faint, lit / 4) << "its outer part fades through the darkest codes";
}

// A copy of the sample Sun world with broken images: a sequence frame missing, a granulation frame cut
// short, a channel map that is not an image at all and no look-up table in the second case.
// A Sun site's first frame, drawn under the black the site fades in from, draws the Sun of its later
// channel moments too, so that a CPU rasteriser compiles their pipelines then rather than freezing the
// picture when a channel first shows; the site fades in only once that frame drew. The site's blocks in
// a world that is not the Sun's (space scenes draw their Sun through their own pass) wait for nothing.
TEST(SunFrames, ASunSiteSettlesOnceItsFirstFrameDrewItsLaterChannels) {
    render_test::RenderedView v{frameSize};
    ASSERT_TRUE(v.make());
    ASSERT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
    const auto sun = render_test::sampleWorld("sun", DeviceClass::device());
    const auto moon = render_test::sampleWorld("moon", DeviceClass::device());
    const data::Tour::Site& site = sun.tour.sites.at(0);
    ASSERT_TRUE(site.star && site.star->channels && !site.star->channels->empty());

    v.renderer->beginSite(renderer::SiteStep{&site, &moon.planet->manifest(), {0, 0, 1}});
    EXPECT_TRUE(v.renderer->siteSettled()) << "no Sun world: nothing is drawn ahead";

    v.renderer->setPlanet(sun.planet);
    v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(sunInput(0, false), 0.0)));
    v.renderer->beginSite(renderer::SiteStep{&site, &sun.planet->manifest(), {0, 0, 1}});
    EXPECT_FALSE(v.renderer->siteSettled());
    EXPECT_FALSE(v.renderer->pipelinesWarm()) << "the launch cover waits for it as well";
    v.draw(1);
    EXPECT_TRUE(v.settle());
    EXPECT_TRUE(v.renderer->siteSettled());
    EXPECT_TRUE(v.renderer->pipelinesWarm());
}

TEST(SunFrames, AWorldWithBrokenImagesStillPlays) {
    ASSERT_TRUE(DeviceClass::device());
    const auto source = *data::DataRoot::worldFolder(render_test::sampleRoot(), "sun");
    for (const bool withTable : {true, false}) {
        SCOPED_TRACE(withTable ? "with its table" : "without its table");
        testing_support::TempFolder folder;
        std::filesystem::copy(source, folder.path() / "sun", std::filesystem::copy_options::recursive);
        const auto sun = folder.path() / "sun";
        std::filesystem::remove(sun / "f1.nbt");
        std::filesystem::resize_file(sun / "g1.nbt", 40);
        folder.write("sun/uv.nbt", "not an image");
        if (!withTable) std::filesystem::remove(sun / "lut.nbt");
        auto manifest = platform::json::decode<data::PlanetManifest>(render_test::readText(sun / "planet.json"));
        const auto planet = data::PlanetResources::make(std::move(manifest), sun, DeviceClass::device());

        testing_support::LogCapture log;
        const auto pixels = drawSun(sunInput(5, false), planet);
        ASSERT_EQ(pixels.size(), std::size_t(frameSize.width * frameSize.height));
        const auto said = [&](const std::string& line) {
            const auto lines = log.lines();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        };
        EXPECT_TRUE(said("Nimbrel: star array seq: f1.nbt missing"));
        EXPECT_TRUE(said("Nimbrel: star array granulation: g1.nbt unreadable"));
        // With its table the white light still shows; without it nothing of the Sun is drawn.
        const int centre = brightness(pixels, int(frameSize.width) / 2, int(frameSize.height) / 2);
        const int limb = brightness(pixels, int(frameSize.width) / 2 + 14, int(frameSize.height) / 2);
        if (withTable) EXPECT_GT(centre + limb, 0);
        else EXPECT_EQ(centre + limb, 0);
    }
}

/// A frame of the sample space world's approach to the Sun after `frames` frames, or, with `until`, the
/// first frame after them that `until` accepts (the Sun's images load in the background, which a loaded
/// machine may take many frames for).
Pixels drawApproach(double siteTime, int frames, double exposure,
                    const std::function<bool(const Pixels&)>& until = nullptr) {
    const auto device = DeviceClass::device();
    const auto world = render_test::sampleWorld("solar_system", device);
    const auto site = std::find_if(world.tour.sites.begin(), world.tour.sites.end(),
                                   [](const data::Tour::Site& s) { return s.id == "approach"; });
    EXPECT_TRUE(site != world.tour.sites.end());
    if (site == world.tour.sites.end()) return {};
    const data::MoonOrbits moons(render_test::sampleRoot() / "solar_system/ephem/moon_orbits.json");
    data::Ephemeris ephemeris(render_test::sampleRoot() / "solar_system/ephem", moons);
    const auto scene = std::make_shared<data::SpaceScene>(site->id, *site->space, *world.planet->manifest().space,
                                                          site->pois, 1715299200.0, ephemeris);
    const FrameInput input =
        spaceFrameInput(scene->frameInput(siteTime, frameSize.width / frameSize.height, exposure, 1, false));
    render_test::RenderedView v{frameSize};
    EXPECT_TRUE(v.make());
    if (!v.renderer) return {};
    EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
    v.renderer->setPlanet(world.planet);
    v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(input, 0.0)));
    v.draw(frames);
    EXPECT_TRUE(v.settle());
    if (until) {
        EXPECT_TRUE(render_test::eventually(
            [&] {
                if (until(v.pixels())) return true;
                v.draw(1);
                return v.settle() && until(v.pixels());
            },
            120));
    }
    return v.pixels();
}

/// How many pixels of two frames differ by more than 30 in brightness.
int differing(const Pixels& a, const Pixels& b) {
    int n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int x = int(i % std::size_t(frameSize.width)), y = int(i / std::size_t(frameSize.width));
        n += std::abs(brightness(a, x, y) - brightness(b, x, y)) > 30;
    }
    return n;
}

// The Sun's own images replace the sky's disc once it is large on screen: at the end of the approach
// (6 solar radii out) the frame shows the images' sunspots where the sky's disc is plain; at the start
// (400 out, a fraction of a pixel) the sky's disc stays and the frame is the same without the pass.
TEST(SpaceSun, TakesOverFromTheSkysDiscOnceLargeOnScreen) {
    ASSERT_TRUE(DeviceClass::device());
    const std::string root = render_test::sampleRoot().string();
    testing_support::LogCapture log;
    platform::Defaults::setArguments({"-dataRoot", root, "-spaceSun", "0"});
    // Close to the Sun a low exposure shows its disc without saturating it.
    const double low = 0.02;
    const auto farSky = drawApproach(0, 1, 1), nearSky = drawApproach(40, 1, low);
    platform::Defaults::setArguments({"-dataRoot", root});
    const auto far = drawApproach(0, 1, 1);
    // The Sun's images take over once they have loaded.
    const auto near = drawApproach(40, 30, low, [&](const Pixels& frame) { return differing(frame, nearSky) > 20; });
    ASSERT_EQ(near.size(), std::size_t(frameSize.width * frameSize.height));
    ASSERT_EQ(far.size(), near.size());
    const auto lines = log.lines();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("space Sun") != std::string::npos; }));
    EXPECT_EQ(differing(far, farSky), 0);
    EXPECT_GT(differing(near, nearSky), 20);
    EXPECT_TRUE(golden::matchesGolden("sun-space-approach", image(near)));
}

// At the approach's own exposure, six solar radii out, the Sun's disc is hundreds of times brighter than
// the display shows: it keeps its darker limb rather than clipping into a flat white disc, and its
// centre is as white as the Sun site's own disc (where the quiet photosphere is the display's white).
TEST(SpaceSun, AnOverExposedDiscKeepsItsLimbAndLooksLikeTheSunSitesDisc) {
    ASSERT_TRUE(DeviceClass::device());
    platform::Defaults::setArguments({"-dataRoot", render_test::sampleRoot().string()});
    const auto near = drawApproach(40, 30, 1);
    platform::Defaults::setArguments({});
    const auto site = drawSun(sunInput(5, false));
    ASSERT_EQ(near.size(), std::size_t(frameSize.width * frameSize.height));
    ASSERT_EQ(site.size(), near.size());
    const int cx = int(frameSize.width) / 2, cy = int(frameSize.height) / 2;
    // The disc's radius along the centre row: out to where the frame turns dark.
    int radius = 0;
    while (cx + radius + 1 < int(frameSize.width) && brightness(near, cx + radius + 1, cy) > 150) ++radius;
    ASSERT_GT(radius, 8) << "the Sun fills part of the view";
    const int centre = brightness(near, cx, cy);
    EXPECT_GT(centre, 600);
    EXPECT_LT(brightness(near, cx + radius * 17 / 20, cy), centre - 60) << "a flat disc without its limb";
    EXPECT_LT(brightness(near, cx - radius * 17 / 20, cy), centre - 60) << "a flat disc without its limb";
    EXPECT_NEAR(brightness(site, cx, cy), centre, 45) << "the two Suns' centres";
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
