// The sample world's grand tour drawn by the renderer: the camera passes every body of its flight, each
// drawn with its label and its own look, and comes to rest by the Sun.

#include "SpaceTestSupport.hpp"

#include "data/astronomy/GrandTourPath.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/Defaults.hpp"
#include "render/frame/TestFrameSource.hpp"
#include "renderer/RendererTestSupport.hpp"
#include "space/SpaceLabelPlan.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <vector>

namespace render {
namespace {

constexpr platform::Size tourFrameSize{160, 90};

/// One renderer for the frames of a test: its pipelines are built once.
struct TourFrames {
    platform::Size size;
    render_test::RenderedView v{size};

    explicit TourFrames(platform::Size frameSize = tourFrameSize) : size(frameSize) {
        EXPECT_TRUE(v.make());
        if (!v.renderer) return;
        EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
        v.renderer->setPlanet(render_test::sampleWorld("solar_system", DeviceClass::device()).planet);
    }

    std::vector<std::array<std::uint8_t, 4>> draw(const FrameInput& input) {
        if (!v.renderer) return {};
        v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(input, 0.0)));
        v.draw();
        EXPECT_TRUE(v.settle());
        return v.pixels();
    }

    /// Draws `input` until `done` holds for the frame (textures load in the background), the limit only
    /// bounding a hang; returns the last frame.
    template <class Done>
    std::vector<std::array<std::uint8_t, 4>> drawUntil(const FrameInput& input, Done done) {
        std::vector<std::array<std::uint8_t, 4>> pixels;
        render_test::eventually([&] {
            platform::RunLoop::main().runFor(0);
            pixels = draw(input);
            return pixels.empty() || done(pixels);
        });
        return pixels;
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

/// The flight of the sample world's grand tour with its scene and label plan, built at once.
struct SampleFlight {
    data::MoonOrbits moons{render_test::sampleRoot() / "solar_system/ephem/moon_orbits.json"};
    data::Ephemeris ephemeris{render_test::sampleRoot() / "solar_system/ephem", moons};
    testing_support::SampleWorld world = render_test::sampleWorld("solar_system", DeviceClass::device());
    std::shared_ptr<data::GrandTourPath> path;
    std::shared_ptr<data::SpaceScene> scene;
    std::unique_ptr<space::SpaceLabelPlan> plan;
    double aspect = tourFrameSize.width / tourFrameSize.height;

    SampleFlight() {
        // The renderer reads the sky's bodies, textures and catalogue from the data root when it is made.
        platform::Defaults::setArguments({"-dataRoot", render_test::sampleRoot().string()});
        const data::Tour::Site* site = nullptr;
        for (const auto& s : world.tour.sites)
            if (s.id == "grand") site = &s;
        if (!site || !site->space || site->space->cameraPath != "grandTour") return;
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
        scene = std::make_shared<data::SpaceScene>(site->id, *site->space, *world.planet->manifest().space,
                                                   site->pois, 1715299200.0, ephemeris, grandTour);
        if (!path || !path->built()) return;
        scene->frameInput(0, aspect, 1, 1, false); // the first camera request fixes the hold at 0
        plan = std::make_unique<space::SpaceLabelPlan>(scene, site->pois, std::vector<platform::Rect>{});
        plan->build();
    }

    bool ready() const { return plan && path->isReady(); }
    const data::GrandTourBuild& flight() const { return *path->built(); }
    /// The site time at which the camera passes a body.
    double passing(const std::string& body) const {
        return flight().passTimes().at(body) * scene->duration() / flight().naturalDuration();
    }
    FrameInput at(double siteTime) const { return spaceFrameInput(scene->frameInput(siteTime, aspect, 1, 1, false)); }
};

/// Mean luminance of each row of the lit pixels in a frame's middle column band, top to bottom (rows
/// without a lit pixel are left out).
std::vector<double> litRowMeans(const std::vector<std::array<std::uint8_t, 4>>& pixels, int width) {
    std::vector<double> rows;
    const int height = int(pixels.size()) / width;
    for (int y = 0; y < height; ++y) {
        double sum = 0;
        int lit = 0;
        for (int x = 0; x < width; ++x) {
            const auto& p = pixels[std::size_t(y * width + x)];
            const double l = (p[0] + p[1] + p[2]) / 3.0;
            if (l > 30) sum += l, ++lit;
        }
        if (lit >= 3) rows.push_back(sum / lit);
    }
    return rows;
}

/// How often the brightness down a disc turns from rising to falling or back by more than `step`:
/// belts and zones turn it many times, a plain shaded ball once or twice.
int brightnessTurns(const std::vector<double>& rows, double step) {
    int turns = 0, direction = 0;
    double extreme = rows.empty() ? 0 : rows.front();
    for (const double r : rows) {
        if (direction >= 0 && r > extreme) extreme = r, direction = 1;
        else if (direction <= 0 && r < extreme) extreme = r, direction = -1;
        else if (std::abs(r - extreme) > step) turns += 1, direction = -direction, extreme = r;
    }
    return turns;
}

TEST(GrandTourFrames, TheFlightComesToRestByTheSun) {
    ASSERT_TRUE(DeviceClass::device());
    const SampleFlight f;
    ASSERT_TRUE(f.ready());
    const FrameInput atEnd = f.at(f.scene->duration());
    EXPECT_NEAR(glm::length(atEnd.space->camera.position), f.flight().approaches().at("sun"), 1e4);
    TourFrames frames;
    const auto end = frames.draw(atEnd);
    ASSERT_EQ(end.size(), std::size_t(tourFrameSize.width * tourFrameSize.height));
    const auto& middle = end[std::size_t(tourFrameSize.height / 2 * tourFrameSize.width + tourFrameSize.width / 2)];
    EXPECT_GT(std::max({middle[0], middle[1], middle[2]}), 200) << "the Sun ahead";
    EXPECT_GT(litShare(end, 150), 0.1) << "and large";
}

TEST(GrandTourFrames, EveryBodyOfTheFlightIsInViewWithItsLabelAsItIsPassed) {
    ASSERT_TRUE(DeviceClass::device());
    const SampleFlight f;
    ASSERT_TRUE(f.ready());
    // The flight opens on its first body rather than on stars alone.
    EXPECT_LT(f.passing(f.flight().bodies().front()), 20);
    TourFrames frames;
    for (const std::string& body : f.flight().bodies()) {
        const FrameInput input = f.at(f.passing(body));
        EXPECT_LT(glm::length(input.space->camera.position - f.flight().positions().at(body)),
                  1.3 * f.flight().approaches().at(body)) << body;
        const auto pixels = frames.drawUntil(input, [](const auto& p) { return litShare(p, 40) > 0.005; });
        EXPECT_GT(litShare(pixels, 40), 0.005) << body << " fills part of the view";
        EXPECT_TRUE(hasLabel(f.plan->states(*input.space, true), body)) << body << "\n" << f.plan->describe();
    }
}

TEST(GrandTourFrames, JupiterPassesInTheBeltsAndColoursOfItsOwnWorld) {
    ASSERT_TRUE(DeviceClass::device());
    const SampleFlight f;
    ASSERT_TRUE(f.ready());
    const FrameInput input = f.at(f.passing("jupiter"));
    // Large enough a frame for its belts to be told apart.
    TourFrames frames({480, 270});
    const auto belted = [](const auto& pixels) { return brightnessTurns(litRowMeans(pixels, 480), 6) >= 4; };
    const auto pixels = frames.drawUntil(input, belted);
    const auto rows = litRowMeans(pixels, 480);
    EXPECT_GE(brightnessTurns(rows, 6), 4) << "belts and zones across the disc";
    double red = 0, blue = 0;
    for (const auto& p : pixels)
        if (std::max({p[0], p[1], p[2]}) > 40) red += p[2], blue += p[0]; // frames read back as BGRA
    EXPECT_GT(red, 1.2 * blue) << "the tan of its clouds";
}

} // namespace
} // namespace render
