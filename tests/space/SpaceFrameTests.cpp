// Space frames drawn by the renderer: an orbit line through its planet at a known pose and time, and
// goldens of the sample space world's sites.
// NIMBREL_UPDATE_GOLDENS=1 ctest --test-dir build -R Golden rewrites the goldens after an intended change.

#include "SpaceTestSupport.hpp"

#include "renderer/RendererTestSupport.hpp"
#include "render/TestFrameSource.hpp"
#include "space/SpaceRenderer.hpp"
#include "support/golden/GoldenImage.hpp"

#include <glm/geometric.hpp>

#include <cmath>
#include <vector>

namespace render {
namespace {

constexpr platform::Size frameSize{160, 90};

/// One frame of the sample space world from a fresh renderer once its pipelines are built.
std::vector<std::array<std::uint8_t, 4>> drawSpaceFrame(const FrameInput& input) {
    const auto device = DeviceClass::device();
    render_test::RenderedView v{frameSize};
    EXPECT_TRUE(v.make());
    if (!v.renderer) return {};
    EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }, 60));
    v.renderer->setPlanet(render_test::sampleWorld("solar_system", device).planet);
    v.renderer->frameSource = TestFrameSource::closure(std::make_shared<TestFrameSource>(input, 0.0));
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
    // The Sun shines in the middle and a corner stays dark: the orbit is a ring, not a disc.
    EXPECT_GT(at(int(frameSize.width) / 2, int(frameSize.height) / 2), 200);
    EXPECT_LT(at(1, 1), 10);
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
    v.renderer->frameSource = TestFrameSource::closure(std::make_shared<TestFrameSource>(input, 0.0));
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
