// Space frames drawn by the renderer: an orbit line through its planet at a known pose and time, and
// goldens of the sample space world's sites.
// NIMBREL_UPDATE_GOLDENS=1 ctest --test-dir build -R Golden rewrites the goldens after an intended change.

#include "SpaceTestSupport.hpp"

#include "render/frame/TestFrameSource.hpp"
#include "renderer/RendererTestSupport.hpp"
#include "space/SpaceRenderer.hpp"
#include "support/golden/GoldenImage.hpp"

#include "platform/foundation/Defaults.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace render {
namespace {

constexpr platform::Size frameSize{160, 90};

/// One frame of the sample space world from a fresh renderer once its pipelines are built.
std::vector<std::array<std::uint8_t, 4>> drawSpaceFrame(const FrameInput& input, platform::Size size = frameSize) {
    const auto device = DeviceClass::device();
    render_test::RenderedView v{size};
    EXPECT_TRUE(v.make());
    if (!v.renderer) return {};
    EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
    v.renderer->setPlanet(render_test::sampleWorld("solar_system", device).planet);
    v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(input, 0.0)));
    v.draw();
    EXPECT_TRUE(v.settle());
    return v.pixels();
}

int brightness(const std::array<std::uint8_t, 4>& bgra) { return std::max({bgra[0], bgra[1], bgra[2]}); }

TEST(SpaceFrames, AnOrbitLineRunsThroughItsPlanet) {
    space_test::Bodies bodies;
    const auto scene = space_test::scene(bodies.ephemeris, R"({"epoch": "2024-05-10T00:00:00Z",
        "orbits": [{"body": "earth", "style": {"bodyGapPx": 0, "followsLabels": false, "opacity": 1, "widthPx": 36,
                                                "colour": [1, 1, 1]}}],
        "camera": [{"t": 0, "distanceAU": 3, "elevation": 90, "up": [0, 1, 0], "fov": 60}]})",
                                         R"({"bodies": [{"id": "earth", "name": "Earth", "radiusKm": 6371}]})");
    const double aspect = frameSize.width / frameSize.height;
    const FrameInput input = spaceFrameInput(scene->frameInput(0, aspect, 1, 1, false));
    const auto pixels = drawSpaceFrame(input);
    ASSERT_EQ(pixels.size(), std::size_t(frameSize.width * frameSize.height));

    // Where the planet's ephemeris position projects for this pose and time.
    const auto& space = *input.space;
    ASSERT_EQ(space.bodies.size(), 1u);
    const glm::dvec4 clip =
        space_test::viewProjOf(space.camera, aspect) * glm::dvec4(space.bodies[0].position - space.camera.position, 1);
    const int x = int((clip.x / clip.w + 1) / 2 * frameSize.width);
    const int y = int((1 - clip.y / clip.w) / 2 * frameSize.height);
    ASSERT_TRUE(x >= 0 && x < frameSize.width && y >= 0 && y < frameSize.height);
    const auto at = [&](int px, int py) { return brightness(pixels[std::size_t(py * int(frameSize.width) + px)]); };
    EXPECT_GT(at(x, y), 100) << "the line passes through the planet at " << x << ", " << y;
    // The Sun shines in the middle and a corner stays dark: the orbit is a ring, not a disc. (From 3 AU
    // the Sun is a point between the four middle pixels, which share its light.)
    EXPECT_GT(at(int(frameSize.width) / 2, int(frameSize.height) / 2), 150);
    EXPECT_LT(at(1, 1), 10);
}

TEST(SpaceFrames, AThinLineKeepsItsBrightnessAllAlongInsteadOfBeading) {
    // The Earth's orbit seen from straight above at 3 AU: a ring some 26 pixels in radius, drawn 0.75
    // pixels wide (9 pixels at 1080 rows). Along every direction from the Sun the brightest pixel of the
    // ring is about as bright, wherever the ring crosses the pixel grid.
    space_test::Bodies bodies;
    const auto scene = space_test::scene(bodies.ephemeris, R"({"epoch": "2024-05-10T00:00:00Z",
        "orbits": [{"body": "earth", "style": {"bodyGapPx": 0, "followsLabels": false, "opacity": 1, "widthPx": 9,
                                                "colour": [1, 1, 1]}}],
        "camera": [{"t": 0, "distanceAU": 3, "elevation": 90, "up": [0, 1, 0], "fov": 60}]})",
                                         R"({"bodies": [{"id": "earth", "name": "Earth", "radiusKm": 6371}]})");
    const auto pixels = drawSpaceFrame(spaceFrameInput(scene->frameInput(0, frameSize.width / frameSize.height, 1, 1, false)));
    ASSERT_EQ(pixels.size(), std::size_t(frameSize.width * frameSize.height));
    const auto linear = [](int code) {
        const double c = code / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    std::vector<double> peaks;
    for (int i = 0; i < 90; ++i) {
        const double angle = 2 * std::numbers::pi * (i + 0.5) / 90;
        double peak = 0;
        for (double r = 18; r < 36; r += 0.25) {
            const int x = int(frameSize.width / 2.0 + r * std::cos(angle)), y = int(frameSize.height / 2.0 + r * std::sin(angle));
            peak = std::max(peak, linear(brightness(pixels[std::size_t(y * int(frameSize.width) + x)])));
        }
        peaks.push_back(peak);
    }
    std::sort(peaks.begin(), peaks.end());
    EXPECT_GT(peaks[9], 0.1) << "the ring shows";
    EXPECT_GT(peaks[9], 0.85 * peaks[80]) << "its dimmest stretches nearly as bright as its brightest";
}

TEST(SpaceFrames, LabelsAreLaidOutOnTheDrawableOfTheirFrame) {
    space_test::Bodies bodies;
    bodies.place("giant", {0, 0, 0});
    std::vector<data::Tour::POI> pois(1);
    pois[0].id = "giant", pois[0].body = "giant";
    const auto scene = space_test::scene(
        bodies.ephemeris, R"({"camera": [{"t": 0, "distanceAU": 0.05, "elevation": 90, "up": [0, 1, 0], "fov": 60}]})",
        R"({"bodies": [{"id": "giant", "name": "Giant", "radiusKm": 700000}]})", pois);
    // Not 16:9: how far a label moves right of its body's disc depends on the drawable's shape.
    constexpr platform::Size size{120, 90};
    const double aspect = size.width / size.height;
    const FrameInput input = spaceFrameInput(scene->frameInput(0, aspect, 1, 1, false));
    const auto device = DeviceClass::device();
    render_test::RenderedView v{size};
    ASSERT_TRUE(v.make());
    std::vector<overlay::LabelProbe::Projected> got;
    v.renderer->setLabelListener([&](const FrameInput&, const std::vector<overlay::LabelProbe::Projected>& labels) {
        got = labels;
    });
    v.renderer->setPlanet(render_test::sampleWorld("solar_system", device).planet);
    v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(input, 0.0)));
    v.draw();
    EXPECT_TRUE(v.settle());

    const glm::dmat4 viewProj = space_test::viewProjOf(input.space->camera, aspect);
    const auto expected = space::SpaceRenderer::projectLabels(*input.space, viewProj, size);
    const auto onAnyCanvas = space::SpaceRenderer::projectLabels(*input.space, viewProj, platform::Size{0, 0});
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_NEAR(got[0].point.x, expected[0].point.x, 1e-6);
    EXPECT_NEAR(got[0].point.y, expected[0].point.y, 1e-6);
    // The case shows the fault it guards against: on the canvas of a drawable without size the label
    // stands elsewhere.
    EXPECT_GT(std::abs(onAnyCanvas[0].point.x - expected[0].point.x), 0.01);
}

/// The frame of a site of the sample space world at a site time, placed by the sample's ephemeris.
FrameInput sampleSite(const std::string& siteId, double siteTime) {
    static const auto folder = render_test::sampleRoot() / "solar_system/ephem";
    static const data::MoonOrbits moons(folder / "moon_orbits.json");
    static data::Ephemeris ephemeris(folder, moons);
    const auto device = DeviceClass::device();
    const auto world = render_test::sampleWorld("solar_system", device);
    const data::Tour::Site* site = nullptr;
    for (const auto& s : world.tour.sites)
        if (s.id == siteId) site = &s;
    EXPECT_TRUE(site && site->space && world.planet->manifest().space);
    if (!site) return {};
    const auto scene = std::make_shared<data::SpaceScene>(site->id, *site->space, *world.planet->manifest().space,
                                                          site->pois, 1715299200.0, ephemeris);
    return spaceFrameInput(scene->frameInput(siteTime, frameSize.width / frameSize.height, 1, 1, false));
}

/// A frame's pixels with the projection of its view.
struct SpaceImage {
    std::vector<std::array<std::uint8_t, 4>> pixels;
    int width = 0, height = 0;
    glm::dmat4 viewProj{1.0};

    int at(int x, int y) const { return brightness(pixels[std::size_t(y * width + x)]); }
    bool inside(glm::ivec2 p) const { return p.x >= 0 && p.x < width && p.y >= 0 && p.y < height; }
    glm::ivec2 pixelOf(const glm::dvec3& dir) const {
        const glm::dvec4 c = viewProj * glm::dvec4(dir, 0);
        return {int((c.x / c.w + 1) / 2 * width), int((1 - c.y / c.w) / 2 * height)};
    }

    /// The median brightness on a ring `degrees` from a direction (a line may cross a few of its pixels).
    int ringMedian(const glm::dvec3& centre, double degrees) const {
        const glm::dvec3 u = glm::normalize(glm::cross(centre, std::abs(centre.z) < 0.9 ? glm::dvec3(0, 0, 1)
                                                                                        : glm::dvec3(1, 0, 0)));
        const glm::dvec3 v = glm::cross(centre, u);
        const double theta = degrees * std::numbers::pi / 180;
        std::vector<int> ring;
        for (int k = 0; k < 36; ++k) {
            const double a = k * std::numbers::pi / 18;
            const glm::dvec3 across = std::cos(a) * u + std::sin(a) * v;
            const glm::ivec2 p = pixelOf(std::cos(theta) * centre + std::sin(theta) * across);
            if (inside(p)) ring.push_back(at(p.x, p.y));
        }
        EXPECT_GE(ring.size(), 12u);
        if (ring.empty()) return 255;
        std::nth_element(ring.begin(), ring.begin() + std::ptrdiff_t(ring.size() / 2), ring.end());
        return ring[ring.size() / 2];
    }

    /// Stars farther than `radius` pixels from a point: single pixels at least 24 bright and twice as
    /// bright as each of their neighbours (a line has neighbours along it).
    int starsAwayFrom(glm::ivec2 point, double radius) const {
        int stars = 0;
        for (int y = 1; y + 1 < height; ++y)
            for (int x = 1; x + 1 < width; ++x) {
                const int b = at(x, y);
                if (b < 24 || glm::length(glm::dvec2(x - point.x, y - point.y)) < radius) continue;
                bool single = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if ((dx || dy) && 2 * at(x + dx, y + dy) > b) single = false;
                stars += single;
            }
        return stars;
    }
};

TEST(SpaceFrames, TheSunsGlareLeavesTheSkyDarkAndItsStarsVisible) {
    ASSERT_TRUE(DeviceClass::device());
    // The stars come from the data root's catalogue, which the renderer reads when it is made.
    platform::Defaults::setArguments({"-dataRoot", render_test::sampleRoot().string()});
    // The inner planets' site looks straight at the Sun with a field of view of 50 degrees, in a frame
    // large enough that the brightest stars stand apart from the orbit lines.
    const FrameInput input = sampleSite("inner", 5);
    ASSERT_TRUE(input.space);
    constexpr platform::Size size{480, 270};
    const SpaceImage image{drawSpaceFrame(input, size), int(size.width), int(size.height),
                           space_test::viewProjOf(input.space->camera, size.width / size.height)};
    ASSERT_EQ(image.pixels.size(), std::size_t(size.width * size.height));
    const glm::dvec3 sun = glm::normalize(-input.space->camera.position);
    const glm::ivec2 centre = image.pixelOf(sun);
    ASSERT_TRUE(image.inside(centre));
    EXPECT_GT(image.at(centre.x, centre.y), 200) << "the Sun";
    EXPECT_LT(image.ringMedian(sun, 20), 30) << "20 degrees from the Sun";
    // An eye that sees the Sun keeps only the brightest stars; the orbit lines light their pixels
    // evenly along them, so none of theirs stands alone.
    EXPECT_GE(image.starsAwayFrom(centre, 90), 1);
}

TEST(GoldenFrames, SpaceSites) {
    ASSERT_TRUE(DeviceClass::device());
    struct Site {
        const char* golden;
        const char* site;
        double siteTime;
    };
    // The probe's cruise near the Earth with the Moon's orbit; the inner planets' orbits as the zoom begins.
    const Site sites[] = {{"space-cruise", "cruise", 10}, {"space-inner", "inner", 5}};
    for (const Site& s : sites) {
        SCOPED_TRACE(s.golden);
        const auto pixels = drawSpaceFrame(sampleSite(s.site, s.siteTime));
        ASSERT_EQ(pixels.size(), std::size_t(frameSize.width * frameSize.height));
        EXPECT_TRUE(golden::matchesGolden(
            s.golden, golden::fromBGRA(pixels.front().data(), std::uint32_t(frameSize.width),
                                       std::uint32_t(frameSize.height))));
    }
}

} // namespace
} // namespace render
