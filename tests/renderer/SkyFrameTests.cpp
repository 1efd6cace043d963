// The light of the sky in frames of the sample worlds: the Sun's glare in an airless sky, the thin sky
// above Venus's cloud deck down to the limb, the ground and the overcast under the deck, and the
// deck drawn by the low-end class.

#include "RendererTestSupport.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Defaults.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/frame/TestFrameSource.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace render {
namespace {

using Pixels = std::vector<std::array<std::uint8_t, 4>>;
constexpr double degToRad = std::numbers::pi / 180.0;

/// Towards the Sun at an azimuth and elevation seen from longitude and latitude 0.
glm::dvec3 sunAt(double azimuthDeg, double elevationDeg) {
    const auto enu = data::CameraMath::enuBasis(0, 0);
    const double az = azimuthDeg * degToRad, el = elevationDeg * degToRad;
    return enu.east * (std::sin(az) * std::cos(el)) + enu.north * (std::cos(az) * std::cos(el)) +
           enu.up * std::sin(el);
}

/// A camera at longitude and latitude 0, `altitude` metres up, looking along `headingDeg`.
FrameInput camera(double altitude, double headingDeg, double pitchDeg, glm::dvec3 sun, double fovYDeg) {
    FrameInput input;
    input.camera.altitude = altitude;
    input.camera.headingDeg = headingDeg;
    input.camera.pitchDeg = pitchDeg;
    input.camera.fovYDeg = fovYDeg;
    input.sunDirection = sun;
    input.time = 12.5;
    return input;
}

/// A BGRA frame and its size.
struct Image {
    Pixels px;
    int width = 0, height = 0;

    const std::array<std::uint8_t, 4>& at(int x, int y) const { return px[std::size_t(y) * width + x]; }
    /// Relative luminance of the encoded values, 0 to 255.
    double luma(int x, int y) const {
        const auto& p = at(x, y);
        return 0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0];
    }
    int brightest(int x, int y) const { return std::max({at(x, y)[0], at(x, y)[1], at(x, y)[2]}); }
    /// The row where a direction at `elevationDeg` above the camera's horizontal lands, for a camera
    /// pitched by `pitchDeg` with a vertical field of view of `fovYDeg`.
    int rowOf(double elevationDeg, double pitchDeg, double fovYDeg) const {
        const double y = std::tan((elevationDeg - pitchDeg) * degToRad) / std::tan(fovYDeg / 2 * degToRad);
        return int(std::lround((1 - y) / 2 * height - 0.5));
    }
};

/// A frame of a sample world from a fresh renderer once its pipelines are built: the first, or the
/// last of `frames` drawn a tenth of a second apart on a virtual clock, which the eye adapts over.
/// `edit`, if given, changes the world's manifest first.
Image drawFrame(const char* world, const FrameInput& input, int frames = 1,
                const std::function<void(data::PlanetManifest&)>& edit = {}) {
    constexpr platform::Size size{160, 90};
    const auto device = DeviceClass::device();
    render_test::RenderedView v{size};
    EXPECT_TRUE(v.make());
    if (!v.renderer) return {};
    EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
    v.renderer->setPlanet(render_test::sampleWorld(world, device, edit).planet);
    v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(input, 0.0)));
    if (frames > 1) platform::VirtualClock::install();
    for (int frame = 0; frame < frames; ++frame) {
        if (frames > 1) platform::VirtualClock::advance(0.1);
        v.draw();
        EXPECT_TRUE(v.settle());
    }
    if (frames > 1) platform::VirtualClock::uninstall();
    Image image{v.pixels(), int(size.width), int(size.height)};
    if (image.px.size() != std::size_t(image.width * image.height)) return {};
    return image;
}

TEST(SkyFrames, TheSunsGlareStaysNearTheSunInAnAirlessSky) {
    ASSERT_TRUE(DeviceClass::device());
    // Straight at the Sun 12 degrees up, 10 degrees across: nothing but black sky around the disc, after
    // the eye has adapted to that dark view for four seconds.
    const auto image = drawFrame("moon", camera(1000, 90, 12, sunAt(90, 12), 10), 40);
    ASSERT_GT(image.width, 0);
    EXPECT_GT(image.brightest(image.width / 2, image.height / 2), 200) << "the disc";
    for (const auto& [x, y] : {std::pair{0, 0}, {image.width - 1, 0}, {0, image.height - 1},
                               {image.width - 1, image.height - 1}})
        EXPECT_LT(image.brightest(x, y), 8) << "corner " << x << ", " << y;
}

TEST(SkyFrames, TheSkyAboveVenussDeckDeepensSmoothlyDownToTheLimb) {
    ASSERT_TRUE(DeviceClass::device());
    // From 100 km the limb lies 10.3 degrees below the horizontal; the view spans +5 to -15 degrees.
    const double pitch = -5, fov = 20;
    const auto image = drawFrame("venus", camera(100000, 0, pitch, sunAt(60, 30), fov));
    ASSERT_GT(image.width, 0);
    // The centre column from 2.5 degrees above the horizontal to 1.5 degrees above the limb, where the
    // sky nears its opaque brightness: it keeps rising, three rows at a time, and its rise never
    // stalls from one three rows to the next (a crease ends in a flat band).
    const int x = image.width / 2, top = image.rowOf(2.5, pitch, fov), bottom = image.rowOf(-8.8, pitch, fov);
    std::vector<double> rises;
    for (int y = top; y + 3 <= bottom; ++y) rises.push_back(image.luma(x, y + 3) - image.luma(x, y));
    ASSERT_GT(rises.size(), 30u);
    for (std::size_t i = 0; i < rises.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(top + int(i)));
        EXPECT_GE(rises[i], 0.6);
        if (i > 0) {
            EXPECT_GE(rises[i], 0.3 * rises[i - 1]);
        }
    }
}

TEST(SkyFrames, UnderVenussDeckTheGroundIsLitByTheOvercast) {
    ASSERT_TRUE(DeviceClass::device());
    // 3 km up under the deck, the Sun high above it; the horizon (1.8 degrees below the horizontal)
    // above the middle.
    const double pitch = -10, fov = 40;
    const auto image = drawFrame("venus", camera(3000, 0, pitch, sunAt(40, 50), fov));
    ASSERT_GT(image.width, 0);
    const auto meanLuma = [&](int y0, int y1) {
        double sum = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < image.width; ++x) sum += image.luma(x, y);
        return sum / ((y1 - y0) * image.width);
    };
    const int ground = image.rowOf(-3, pitch, fov), sky = image.rowOf(3, pitch, fov);
    int saturated = 0;
    for (int y = ground; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) saturated += image.brightest(x, y) == 255;
    EXPECT_LT(saturated, 0.005 * (image.height - ground) * image.width);
    EXPECT_LT(meanLuma(ground, image.height), meanLuma(sky, image.rowOf(0, pitch, fov)));
}

TEST(SkyFrames, TheLowEndClassDrawsVenussDeck) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    DeviceClass::testing::ScopedTraits low(DeviceClass::classify(DeviceClass::Override::low, device.get()), device);
    testing::resetPerfOptions();
    // A coarse sky grid, of cells 10 pixels wide, where a seam between its triangles would show.
    platform::Defaults::setArguments({"-skyGrid", "16,9"});
    const double pitch = -5, fov = 40;
    // 80 km up, 10 km over the deck's top, whose limb lies 3.3 degrees below the horizontal; without
    // the markings of its tops, so that only the grid's own shading varies along a row.
    const auto unmarked = [](data::PlanetManifest& manifest) {
        manifest.clouds->texture.reset();
        manifest.clouds->noiseTexture.reset();
    };
    const auto above = drawFrame("venus", camera(80000, 90, pitch, sunAt(120, 35), fov), 1, unmarked);
    // 62 km up, inside the deck, looking level.
    const auto inside = drawFrame("venus", camera(62000, 90, 0, sunAt(120, 35), fov));
    platform::Defaults::setArguments({});
    testing::resetPerfOptions();
    ASSERT_GT(above.width, 0);
    ASSERT_GT(inside.width, 0);

    const int x = above.width / 2, limb = above.rowOf(-3.3, pitch, fov);
    EXPECT_GT(above.luma(x, limb + 2), above.luma(x, limb - 3) + 20) << "the sunlit deck under the darker sky";
    EXPECT_GT(above.luma(x, above.height - 1), above.luma(x, limb + 2) + 8) << "the deck brightens towards the nadir";
    // No pixel stands out from the two at two pixels' distance along its row, away from the limb.
    for (int y = 0; y < above.height; ++y) {
        if (std::abs(y - limb) <= 3) continue;
        for (int c = 2; c + 2 < above.width; ++c) {
            const auto green = [&](int at) { return double(above.at(at, y)[1]); };
            ASSERT_LE(std::abs(green(c) - 0.5 * (green(c - 2) + green(c + 2))), 2.0) << c << ", " << y;
        }
    }
    // Inside the deck its fog darkens below the horizontal too.
    EXPECT_GT(inside.luma(x, inside.height / 2), inside.luma(x, inside.height - 1) + 8);
}

} // namespace
} // namespace render
