// The sample world's grand tour drawn by the renderer: the camera passes Jupiter and comes to rest by
// the Sun, and the site's label plan places the labels of what it passes.

#include "SpaceTestSupport.hpp"

#include "data/astronomy/GrandTourPath.hpp"
#include "renderer/RendererTestSupport.hpp"
#include "render/TestFrameSource.hpp"
#include "space/SpaceLabelPlan.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <vector>

namespace render {
namespace {

constexpr platform::Size tourFrameSize{160, 90};

/// One renderer for the frames of a test: its pipelines are built once.
struct TourFrames {
    render_test::RenderedView v{tourFrameSize};

    TourFrames() {
        EXPECT_TRUE(v.make());
        if (!v.renderer) return;
        EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }, 60));
        v.renderer->setPlanet(render_test::sampleWorld("solar_system", DeviceClass::device()).planet);
    }

    std::vector<std::array<std::uint8_t, 4>> draw(const FrameInput& input) {
        if (!v.renderer) return {};
        v.renderer->frameSource = TestFrameSource::closure(std::make_shared<TestFrameSource>(input, 0.0));
        v.draw();
        EXPECT_TRUE(v.settle());
        return v.pixels();
    }
};

/// The share of pixels brighter than `level` in any channel.
double litShare(const std::vector<std::array<std::uint8_t, 4>>& pixels, int level) {
    const auto lit = std::count_if(pixels.begin(), pixels.end(),
                                   [level](const auto& p) { return std::max({p[0], p[1], p[2]}) > level; });
    return pixels.empty() ? 0 : double(lit) / double(pixels.size());
}

bool hasLabel(const std::vector<overlay::LabelState>& states, const std::string& id) {
    return std::any_of(states.begin(), states.end(), [&](const auto& s) { return s.id == id; });
}

TEST(GrandTourFrames, TheFlightPassesJupiterAndComesToRestByTheSunWithItsLabelsPlaced) {
    ASSERT_TRUE(DeviceClass::device());
    const auto folder = render_test::sampleRoot() / "solar_system/ephem";
    const data::MoonOrbits moons(folder / "moon_orbits.json");
    data::Ephemeris ephemeris(folder, moons);
    const auto world = render_test::sampleWorld("solar_system", DeviceClass::device());
    const data::Tour::Site* site = nullptr;
    for (const auto& s : world.tour.sites)
        if (s.id == "grand") site = &s;
    ASSERT_TRUE(site && site->space && site->space->cameraPath == "grandTour");

    // The flight is built at once here rather than in the background.
    std::shared_ptr<data::GrandTourPath> path;
    const auto grandTour = [&](double epochTDB, std::optional<double> duration) {
        data::GrandTourPath::Options options;
        options.start = [](std::function<void()> work) { work(); };
        options.locate = [&](std::string_view body, double tdb) -> std::optional<glm::dvec3> {
            if (const auto s = ephemeris.state(body, tdb, 0)) return s->p;
            return std::nullopt;
        };
        path = data::GrandTourPath::make(epochTDB, duration, options);
        return path;
    };
    const auto scene = std::make_shared<data::SpaceScene>(site->id, *site->space, *world.planet->manifest().space,
                                                          site->pois, 1715299200.0, ephemeris, grandTour);
    ASSERT_TRUE(path && path->built());
    const double aspect = tourFrameSize.width / tourFrameSize.height;
    scene->frameInput(0, aspect, 1, 1, false); // the first camera request fixes the hold at 0
    ASSERT_TRUE(path->isReady());
    space::SpaceLabelPlan plan(scene, site->pois, {});
    plan.build();

    const data::GrandTourBuild& flight = *path->built();
    const double passing = flight.passTimes().at("jupiter") * scene->duration() / flight.naturalDuration();
    const FrameInput atJupiter = spaceFrameInput(scene->frameInput(passing, aspect, 1, 1, false));
    const glm::dvec3 jupiter = flight.positions().at("jupiter");
    EXPECT_LT(glm::length(atJupiter.space->camera.position - jupiter), 1.3 * flight.approaches().at("jupiter"));
    TourFrames frames;
    EXPECT_GT(litShare(frames.draw(atJupiter), 40), 0.05) << "Jupiter's disc fills part of the view";
    EXPECT_TRUE(hasLabel(plan.states(*atJupiter.space, true), "jupiter")) << plan.describe();

    const FrameInput atEnd = spaceFrameInput(scene->frameInput(scene->duration(), aspect, 1, 1, false));
    EXPECT_NEAR(glm::length(atEnd.space->camera.position), flight.approaches().at("sun"), 1e4);
    const auto end = frames.draw(atEnd);
    ASSERT_EQ(end.size(), std::size_t(tourFrameSize.width * tourFrameSize.height));
    const auto& middle = end[std::size_t(tourFrameSize.height / 2 * tourFrameSize.width + tourFrameSize.width / 2)];
    EXPECT_GT(std::max({middle[0], middle[1], middle[2]}), 200) << "the Sun ahead";
    EXPECT_GT(litShare(end, 150), 0.1) << "and large";
}

} // namespace
} // namespace render
