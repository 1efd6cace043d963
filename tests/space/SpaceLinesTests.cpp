#include "SpaceTestSupport.hpp"

#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PipelineFactory.hpp"
#include "space/SpaceRenderer.hpp"

#include <glm/geometric.hpp>

#include <cmath>

namespace space {
namespace {

using space_test::au;

constexpr platform::Size drawable{1920, 1080};

class SpaceLines : public ::testing::Test {
protected:
    void SetUp() override {
        device = render::DeviceClass::device();
        ASSERT_TRUE(device);
        library = device->makeDefaultLibrary();
        ASSERT_TRUE(library);
        renderer = SpaceRenderer::make(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm_sRGB,
                                       gpu::PixelFormat::depth32Float);
        ASSERT_TRUE(renderer);
    }

    /// The lines of the scene's frame at site time 0.
    const std::vector<SpaceRenderer::DrawItem>& build(const data::SpaceScene& scene, double diagramAlpha = 1) {
        input = scene.frameInput(0, drawable.width / drawable.height, 1, diagramAlpha, false).space;
        return renderer->buildLines(input, space_test::viewProjOf(input.camera, drawable.width / drawable.height),
                                    drawable, 1);
    }

    /// The segments of the last build, with positions back in the heliocentric frame.
    std::vector<std::pair<glm::dvec3, glm::dvec3>> segments() const {
        std::vector<std::pair<glm::dvec3, glm::dvec3>> out;
        const auto* s = renderer->segments(1);
        for (int i = 0; i < renderer->lastSegments; ++i)
            out.emplace_back(glm::dvec3(s[i].start) + input.camera.position, glm::dvec3(s[i].end) + input.camera.position);
        return out;
    }

    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Library> library;
    std::unique_ptr<SpaceRenderer> renderer;
    data::SpaceFrameInput input;
    space_test::Bodies bodies;
};

const char* earthManifest = R"({"bodies": [{"id": "earth", "name": "Earth", "radiusKm": 6371}]})";

TEST_F(SpaceLines, AnOrbitPassesThroughItsBodyAndFadesEdgeOnOrWhenTheDiscIsLarge) {
    // The Earth where the planet model puts it.
    // Seen from above the ecliptic: the whole ellipse, one segment or more between its 97 knots.
    const auto above = space_test::scene(bodies.ephemeris, R"({"epoch": "0", "orbits": [{"body": "earth",
        "style": {"bodyGapPx": 0, "followsLabels": false, "opacity": 0.5}}],
        "camera": [{"t": 0, "distanceAU": 3, "elevation": 90, "up": [0, 1, 0]}]})", earthManifest);
    const auto& items = build(*above, 0);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].first, 0);
    EXPECT_GE(items[0].count, 96);
    EXPECT_FLOAT_EQ(items[0].style.opacity, 0.5f); // it does not follow the labels' fade
    const auto lines = segments();
    ASSERT_EQ(int(lines.size()), items[0].count);
    // The first sample is the body itself (to single precision relative to the camera).
    ASSERT_EQ(input.bodies.size(), 1u);
    EXPECT_LT(glm::length(lines.front().first - input.bodies[0].position), 1e5);
    // The drawn ellipse closes on itself after one revolution and stays about 1 AU from the Sun.
    EXPECT_LT(glm::length(lines.back().second - lines.front().first), 1e5);
    for (const auto& [a, e] : lines) EXPECT_NEAR(glm::length(a), au, 0.03 * au);

    // Seen exactly edge-on it is not drawn.
    const auto edgeOn = space_test::scene(bodies.ephemeris, R"({"epoch": "0", "orbits": [{"body": "earth"}],
        "camera": [{"t": 0, "distanceAU": 3, "elevation": 0}]})", earthManifest);
    EXPECT_TRUE(build(*edgeOn).empty());
    // Nor when the body's disc is 50 pixels or more across (here some 116).
    const auto close = space_test::scene(bodies.ephemeris, R"({"epoch": "0", "orbits": [{"body": "earth"}],
        "camera": [{"t": 0, "centre": "earth", "distanceRadii": 20, "elevation": 60}]})", earthManifest);
    EXPECT_TRUE(build(*close).empty());
    // Lines that follow the labels vanish with them.
    const auto faded = space_test::scene(bodies.ephemeris, R"({"epoch": "0", "orbits": [{"body": "earth"}],
        "camera": [{"t": 0, "distanceAU": 3, "elevation": 90, "up": [0, 1, 0]}]})", earthManifest);
    EXPECT_TRUE(build(*faded, 0).empty());
    EXPECT_EQ(build(*faded, 1).size(), 1u);
}

TEST_F(SpaceLines, TheGapAroundTheBodyLeavesItsDiscClear) {
    const auto s = space_test::scene(bodies.ephemeris, R"({"epoch": "0", "orbits": [{"body": "earth",
        "style": {"bodyGapPx": 40, "followsLabels": false}}],
        "camera": [{"t": 0, "distanceAU": 3, "elevation": 90, "up": [0, 1, 0]}]})", earthManifest);
    ASSERT_EQ(build(*s).size(), 1u);
    const glm::dmat4 viewProj = space_test::viewProjOf(input.camera, drawable.width / drawable.height);
    const auto pixels = [&](glm::dvec3 p) {
        const glm::dvec4 c = viewProj * glm::dvec4(p - input.camera.position, 1);
        return glm::dvec2(c.x / c.w, c.y / c.w) * glm::dvec2(drawable.width, drawable.height) / 2.0;
    };
    const glm::dvec2 body = pixels(input.bodies.at(0).position);
    const auto* raw = renderer->segments(1);
    for (int i = 0; i < renderer->lastSegments; ++i) {
        const auto& seg = raw[i];
        for (const auto& [point, alpha] : {std::pair(glm::dvec3(seg.start), seg.startAlpha), std::pair(glm::dvec3(seg.end), seg.endAlpha)}) {
            const double d = glm::length(pixels(point + input.camera.position) - body);
            // Fully gone within 0.35 of the gap, full beyond the whole gap (the disc is below a pixel).
            if (d < 0.35 * 40 - 0.5) {
                EXPECT_LT(alpha, 1e-3) << d;
            }
            if (d > 40 + 0.5) {
                EXPECT_NEAR(alpha, 1, 1e-6) << d;
            }
        }
    }
}

TEST_F(SpaceLines, TrajectorySpansAndTheFaintFuture) {
    // The probe flies out along x at 17 km/s; its table covers -1e9 to 2e9 s.
    bodies.place("probe", {2e13, 0, 0}, {17000, 0, 0}, -1e9, 2e9);
    const auto lines = [&](const char* trajectory) {
        const auto s = space_test::scene(bodies.ephemeris, std::string(R"({"epoch": "0", "trajectories": [)") +
                                                               trajectory + R"(], "camera": [{"t": 0, "distanceAU": 500,
            "elevation": 90, "up": [0, 1, 0]}]})", R"({"bodies": []})");
        build(*s);
        return segments();
    };
    // From the table's start to the frame's instant (t = 0): nothing beyond 2e13.
    auto past = lines(R"({"id": "probe", "style": {"followsLabels": false}})");
    ASSERT_FALSE(past.empty());
    double farthest = 0;
    for (const auto& [a, e] : past) farthest = std::max({farthest, a.x, e.x});
    // (Single precision relative to a camera 500 AU away keeps about a thousand kilometres.)
    EXPECT_NEAR(farthest, 2e13, 1e7);
    EXPECT_NEAR(past.front().first.x, 2e13 - 1.7e13, 1e7);

    // From "end" nothing is drawn.
    EXPECT_TRUE(lines(R"({"id": "probe", "from": "end"})").empty());
    EXPECT_TRUE(lines(R"({"id": "unknown"})").empty());

    // A faint future reaches the table's end; samples after the frame's instant carry its opacity.
    const auto future = lines(R"({"id": "probe", "style": {"futureOpacity": 0.3, "followsLabels": false}})");
    const auto* raw = renderer->segments(1);
    farthest = 0;
    for (std::size_t i = 0; i < future.size(); ++i) {
        farthest = std::max(farthest, future[i].second.x);
        if (future[i].first.x > 2e13 + 1e8) {
            EXPECT_FLOAT_EQ(raw[i].startAlpha, 0.3f);
        }
        if (future[i].second.x < 2e13 - 1e8) {
            EXPECT_FLOAT_EQ(raw[i].endAlpha, 1.0f);
        }
    }
    EXPECT_NEAR(farthest, 2e13 + 17000 * 2e9, 1e7);
}

TEST_F(SpaceLines, APathThroughTheCameraPlaneKeepsOnlyWhatIsInFront) {
    bodies.place("probe", {2e13, 0, 0}, {17000, 0, 0}, -1e9, 2e9);
    const auto s = space_test::scene(bodies.ephemeris, R"({"epoch": "0", "trajectories": [{"id": "probe", "to": "end",
        "style": {"followsLabels": false}}],
        "camera": [{"t": 0, "centre": [2e13, 0, 0], "distance": 1e9, "azimuth": 180, "elevation": 1,
                    "lookAt": [3e13, 0, 0]}]})", R"({"bodies": []})");
    ASSERT_EQ(build(*s).size(), 1u);
    const glm::dvec3 forward = input.camera.forward;
    int inFront = 0;
    for (const auto& [a, e] : segments()) {
        const double da = glm::dot(a - input.camera.position, forward), de = glm::dot(e - input.camera.position, forward);
        EXPECT_FALSE(da <= 0 && de <= 0) << "a piece wholly behind the camera";
        inFront += da > 0 && de > 0;
    }
    EXPECT_GT(inFront, 0);
}

TEST_F(SpaceLines, QueuedLinesAreDrawnAsGivenAndTheBufferNeverOverflows) {
    const auto s = space_test::scene(bodies.ephemeris, R"({"epoch": "0", "camera": []})", R"({"bodies": []})");
    data::SpaceLineStyle style = data::SpaceLineStyle::trajectory();
    style.followsLabels = false;
    renderer->queued.push_back({{glm::dvec3(1, 0, 0)}, std::nullopt, style});                            // one point
    renderer->queued.push_back({{glm::dvec3(1, 0, 0), glm::dvec3(2, 0, 0)}, std::vector<double>{0.002, 0}, style});
    renderer->queued.push_back({{glm::dvec3(1, 0, 0), glm::dvec3(2, 0, 0), glm::dvec3(3, 0, 0)}, std::nullopt, style});
    const auto& items = build(*s);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].count, 2);
    EXPECT_TRUE(renderer->queued.empty());

    std::vector<glm::dvec3> many(40000, glm::dvec3(0.0));
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = glm::dvec3(double(i), 1e9, 0);
    renderer->queued.push_back({many, std::nullopt, style});
    renderer->queued.push_back({{glm::dvec3(1, 0, 0), glm::dvec3(2, 0, 0)}, std::nullopt, style});
    const auto& full = build(*s);
    ASSERT_EQ(full.size(), 1u) << "the full buffer makes no further item";
    EXPECT_EQ(renderer->lastSegments, int(SpaceRenderer::segmentCapacity));
}

} // namespace
} // namespace space
