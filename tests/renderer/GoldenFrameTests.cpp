// Frames of the sample worlds drawn by the renderer, compared with the goldens under tests/golden/:
// the sky and ground of each world kind, and the ground of two terrain sites of different kinds, at a
// fixed size and virtual time.
// NIMBREL_UPDATE_GOLDENS=1 ctest --test-dir build -R Golden rewrites the goldens after an intended change.

#include "RendererTestSupport.hpp"

#include "platform/foundation/Defaults.hpp"

#include "atmosphere/EarthEffects.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "render/frame/TestFrameSource.hpp"
#include "renderer/passes/EarthPass.hpp"
#include "support/VirtualTime.hpp"
#include "support/golden/GoldenImage.hpp"

#include <algorithm>
#include <numbers>
#include <optional>

namespace render {
namespace {

constexpr platform::Size frameSize{160, 90};

/// Towards the Sun at an azimuth and elevation seen from longitude 0 and a latitude (0 by default).
glm::dvec3 sunAt(double azimuthDeg, double elevationDeg, double latDeg = 0) {
    const auto enu = data::CameraMath::enuBasis(0, latDeg);
    const double az = azimuthDeg * std::numbers::pi / 180, el = elevationDeg * std::numbers::pi / 180;
    return enu.east * (std::sin(az) * std::cos(el)) + enu.north * (std::cos(az) * std::cos(el)) +
           enu.up * std::sin(el);
}

/// A camera at longitude 0 and a latitude (0 by default), `altitude` metres up, looking along `headingDeg`.
FrameInput camera(double altitude, double headingDeg, double pitchDeg, glm::dvec3 sun, double fovYDeg = 60,
                  double latDeg = 0) {
    FrameInput input;
    input.camera.latDeg = latDeg;
    input.camera.altitude = altitude;
    input.camera.headingDeg = headingDeg;
    input.camera.pitchDeg = pitchDeg;
    input.camera.fovYDeg = fovYDeg;
    input.sunDirection = sun;
    input.time = 12.5;
    return input;
}

/// The input with a site's exposure factor.
FrameInput withExposure(FrameInput input, double exposure) {
    input.exposure = exposure;
    return input;
}

/// The input with the exposure of a night scene, where only city lights and airglow shine.
FrameInput nightTime(FrameInput input) {
    input.exposure = 3e4;
    return input;
}

/// The comet's nucleus from straight above at `altitude`, the Sun in the east, on the date of its
/// sample site (its activity curve gives the coma's strength).
FrameInput cometView(double altitude) {
    FrameInput input = camera(altitude, 0, -90, sunAt(90, 35));
    auto sky = std::make_shared<data::Tour::Sky>();
    sky->epoch = "2024-01-06T00:00:00Z";
    input.sky = sky;
    return input;
}

struct Scene {
    const char* golden;
    const char* world;
    FrameInput input;
};

/// One frame of a sample world from a fresh renderer once every pipeline is built, so that no frame
/// depends on a background build having finished or on what earlier frames left behind. With a site,
/// its layers are active and the camera stands where its path is at `siteTime`; the frames before the
/// one compared let the ground probe settle.
platform::PNGImage drawFrame(const Scene& scene, const char* siteId = nullptr, double siteTime = 0,
                             std::optional<QualityLevel> level = std::nullopt) {
    const auto device = DeviceClass::device();
    render_test::RenderedView v{frameSize};
    EXPECT_TRUE(v.make());
    if (!v.renderer) return {};
    const auto world = render_test::sampleWorld(scene.world, device);
    // A mesh body's assets and pipelines are built by its world's preparation.
    if (world.planet->manifest().isMeshBody()) v.renderer->preloadWorld(*world.planet);
    EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
    const auto site = std::find_if(world.tour.sites.begin(), world.tour.sites.end(),
                                   [&](const data::Tour::Site& s) { return siteId && s.id == siteId; });
    if (site != world.tour.sites.end()) world.planet->activate(site->layers.value_or(std::vector<data::PlanetManifest::Layer>{}));
    v.renderer->setPlanet(world.planet);
    if (level) v.renderer->applyQualityLevel(*level);
    // A step of 0: the virtual clock stands still.
    v.renderer->setFrameSource(TestFrameSource::closure(
        site != world.tour.sites.end() ? std::make_shared<TestFrameSource>(*site, siteTime, 0.0)
                                       : std::make_shared<TestFrameSource>(scene.input, 0.0)));
    v.draw(site != world.tour.sites.end() ? 8 : 1);
    EXPECT_TRUE(v.settle());
    if (const auto earth = v.renderer->planet() ? v.renderer->planet()->manifest().earth : std::nullopt) {
        // The Earth's maps load in the background after its first frame: draw once they are in.
        EXPECT_TRUE(render_test::eventually(
            [&] {
                auto* effects = render_test::passOf<renderer::EarthPass>(*v.renderer, "earth").effects();
                return effects->texture(earth->clouds) && effects->texture(earth->nightLights);
            },
            10));
        v.draw();
        EXPECT_TRUE(v.settle());
    }
    const auto pixels = v.pixels();
    if (pixels.size() != std::size_t(frameSize.width * frameSize.height)) return {};
    return golden::fromBGRA(pixels.front().data(), std::uint32_t(frameSize.width), std::uint32_t(frameSize.height));
}

TEST(GoldenFrames, SkyOfEachWorldKind) {
    ASSERT_TRUE(DeviceClass::device());
    const Scene scenes[] = {
        // An atmosphere: blue sky brightening towards the Sun on the right. The sample ground lies near
        // 1500 m here and the clouds at 2500 m: the cameras stand between them, not inside the hills.
        {"earth-horizon", "earth", camera(2000, 0, 5, sunAt(40, 8))},
        // The Earth's atmosphere by day near the ground, from 20 km and from orbit, and by night.
        {"earth-ground", "earth", camera(1650, 0, 3, sunAt(150, 50))},
        {"earth-20km", "earth", camera(20000, 0, -4, sunAt(150, 50))},
        {"earth-orbit", "earth", camera(400000, 0, -20, sunAt(150, 50))},
        {"earth-night", "earth", nightTime(camera(400000, 0, -20, sunAt(40, -60)))},
        // Away from the equator, where the ellipsoid lies kilometres below the equatorial sphere: the
        // hazy ground meets the sky at the horizon.
        {"earth-horizon-36n", "earth", camera(2000, 0, -2, sunAt(150, 30, 36), 60, 36)},
        // A cloud deck: the clouded terrain variant under a yellow sky.
        {"venus-horizon", "venus", camera(1000, 0, 5, sunAt(40, 8))},
        // No atmosphere: a black sky, and the Sun's disc in a narrow view straight at it.
        {"moon-horizon", "moon", camera(1000, 0, 5, sunAt(40, 8))},
        {"moon-sun-disc", "moon", camera(1000, 90, 12, sunAt(90, 12), 2)},
        // A mesh body seen from beside it: the coma in its sky, at an exposure that suits the sample
        // comet's faint activity (at the plain exposure the frame is black but for a star).
        {"comet-horizon", "comet", withExposure(camera(1000, 0, 5, sunAt(40, 8)), 20)},
        // The nucleus near (relief and its shadows, lit from the east) and far (the coma around it).
        {"comet-near", "comet", cometView(260)},
        {"comet-far", "comet", cometView(4000)},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.golden);
        EXPECT_TRUE(golden::matchesGolden(scene.golden, drawFrame(scene)));
    }
}

/// The luminance (0..255 codes) of pixel (x, y).
double luminanceAt(const platform::PNGImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &image.rgba[(std::size_t(y) * image.width + x) * 4];
    return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
}

/// The most any pixel outshines both the pixel above it and the one below it: a bright line one row
/// thick, such as a point-sampled layer thinner than a pixel along a horizon or a limb.
double brightestOneRowLine(const platform::PNGImage& image) {
    double most = 0;
    for (std::uint32_t y = 1; y + 1 < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            most = std::max(most, luminanceAt(image, x, y) -
                                      std::max(luminanceAt(image, x, y - 1), luminanceAt(image, x, y + 1)));
    return most;
}

TEST(GoldenFrames, EarthHorizonsAndLimbsWithoutBrightLines) {
    ASSERT_TRUE(DeviceClass::device());
    // The cloud layer beyond the ground's horizon, seen through the whole air in front of it, and the
    // thin layers along the limb from orbit, are no brighter than the rows around them.
    const Scene scenes[] = {
        {"earth-20km", "earth", camera(20000, 0, -4, sunAt(150, 50))},
        {"earth-orbit", "earth", camera(400000, 0, -20, sunAt(150, 50))},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.golden);
        const auto image = drawFrame(scene);
        ASSERT_EQ(image.rgba.size(), std::size_t(frameSize.width * frameSize.height * 4));
        EXPECT_LT(brightestOneRowLine(image), 24.0);
    }
}

TEST(GoldenFrames, NearEarthGroundShowsItsOwnColourThroughTheHaze) {
    ASSERT_TRUE(DeviceClass::device());
    // Away from the equator the ground's triangles are wide; the haze in front of a near pixel must be
    // that of its own distance, not of the triangle's far corners: the olive ground under the camera is
    // redder than blue, while the far ground towards the horizon takes the sky's blue.
    const auto image = drawFrame({"earth-horizon-36n", "earth", camera(2000, 0, -2, sunAt(150, 30, 36), 60, 36)});
    ASSERT_EQ(image.rgba.size(), std::size_t(frameSize.width * frameSize.height * 4));
    auto channel = [&](std::uint32_t y, int c) {
        double sum = 0;
        for (std::uint32_t x = 0; x < image.width; ++x) sum += image.rgba[(std::size_t(y) * image.width + x) * 4 + c];
        return sum / image.width;
    };
    const std::uint32_t near = image.height - 2, far = image.height / 2 + 1;
    EXPECT_GT(channel(near, 0), channel(near, 2));
    EXPECT_LT(channel(far, 0), channel(far, 2));
}

TEST(GoldenFrames, SettingSunStandsOutFromItsGlow) {
    ASSERT_TRUE(DeviceClass::device());
    // A degree above the horizon, in a narrow view: the glow around the Sun fills the display's red,
    // and the disc must still be plainly brighter than the glow beside it.
    const auto image = drawFrame({"dusk", "earth", camera(300, 270, 1, sunAt(270, 1), 8)});
    ASSERT_EQ(image.rgba.size(), std::size_t(frameSize.width * frameSize.height * 4));
    std::uint32_t bestX = 0, bestY = 0;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            if (luminanceAt(image, x, y) > luminanceAt(image, bestX, bestY)) bestX = x, bestY = y;
    ASSERT_GE(bestX, 12u);
    EXPECT_GT(luminanceAt(image, bestX, bestY) - luminanceAt(image, bestX - 12, bestY), 80.0);
}

TEST(GoldenFrames, NightSkyFromTheGroundHasNoColourTheEyeCannotSee) {
    ASSERT_TRUE(DeviceClass::device());
    // Long after sunset only the faint glows of the upper air light the sky, far too faint for the
    // cones: the eye sees them grey with the blue cast of night vision, never in their own olive.
    FrameInput input = camera(1650, 0, 25, sunAt(40, -40));
    input.exposure = 5e7; // as the eye lifts it when nothing brighter is in view
    const auto image = drawFrame({"earth-night-sky", "earth", input});
    ASSERT_EQ(image.rgba.size(), std::size_t(frameSize.width * frameSize.height * 4));
    double sum[3] = {0, 0, 0};
    for (std::uint32_t y = 0; y < image.height / 3; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c) sum[c] += image.rgba[(std::size_t(y) * image.width + x) * 4 + c];
    EXPECT_GT(sum[1], 0.0);
    EXPECT_GE(sum[2], sum[0]);
    EXPECT_GE(sum[2], 0.95 * sum[1]);
}

TEST(GoldenFrames, GroundOfTwoTerrainSites) {
    ASSERT_TRUE(DeviceClass::device());
    // Craters on an airless world in low sunlight, and ridged hills under a hazy sky.
    EXPECT_TRUE(golden::matchesGolden("moon-rim-site", drawFrame({"moon-rim-site", "moon", {}}, "rim", 6)));
    EXPECT_TRUE(golden::matchesGolden("earth-canyon-site", drawFrame({"earth-canyon-site", "earth", {}}, "canyon", 6)));
}

TEST(GoldenFrames, AuroraFromTheGroundAndFromOrbit) {
    ASSERT_TRUE(DeviceClass::device());
    // The aurora's maps are read under the data root, fixed for the process on first use: the sample's.
    platform::Defaults::setArguments({"-dataRoot", render_test::sampleRoot().string()});
    // The aurora's light reaches the eye only from probes under half a second old, and the eye adapts
    // over time: on a still clock neither depends on how fast the machine draws.
    testing_support::VirtualTime clock;
    // The sample oval at night: green curtains to the north over the hills, and the ring from above.
    EXPECT_TRUE(golden::matchesGolden("earth-aurora-site", drawFrame({"earth-aurora-site", "earth", {}}, "aurora", 6)));
    EXPECT_TRUE(golden::matchesGolden("earth-aurora-orbit", drawFrame({"earth-aurora-orbit", "earth", {}}, "auroraOrbit", 6)));
}

TEST(GoldenFrames, HazeLimbAndPlumeSites) {
    ASSERT_TRUE(DeviceClass::device());
    // Ground fading into an orange haze, the haze's limb with its bands and detached shell from high
    // above, and a volcanic plume rising over a plain.
    EXPECT_TRUE(golden::matchesGolden("titan-haze-site", drawFrame({"titan-haze-site", "titan", {}}, "dunes", 6)));
    EXPECT_TRUE(golden::matchesGolden("titan-limb", drawFrame({"titan-limb", "titan", {}}, "limb", 6)));
    EXPECT_TRUE(golden::matchesGolden("io-plume-site", drawFrame({"io-plume-site", "io", {}}, "vent", 6)));
}

TEST(GoldenFrames, GroundWhereTheLadderSettlesUnderLoad) {
    ASSERT_TRUE(DeviceClass::device());
    // The lowest detail tier and two extra ground levels, where a software renderer's ladder ends up
    // over low ground: the coarser finest level and the ground without its regolith.
    const QualityLevel settled{1, 0, 2, 1};
    EXPECT_TRUE(golden::matchesGolden("moon-rim-settled", drawFrame({"moon-rim-settled", "moon", {}}, "rim", 6, settled)));
}

} // namespace
} // namespace render
