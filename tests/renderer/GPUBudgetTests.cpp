// The GPU calls a frame of each world kind makes once the state cache has seen a few frames: programs
// made current, bindings, barriers and temporary buffers stay under budgets a little above what a
// frame makes today, so that a change that doubles them fails here.

#include "RendererTestSupport.hpp"

#include "atmosphere/EarthEffects.hpp"
#include "giants/GiantRenderer.hpp"
#include "render/frame/TestFrameSource.hpp"
#include "renderer/passes/EarthPass.hpp"
#include "renderer/passes/SpaceWeatherPass.hpp"
#include "space/SpaceRenderer.hpp"
#include "space/StarRenderer.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

namespace render {
namespace {

/// What one frame may make at most.
struct Budget {
    std::uint32_t programs;
    std::uint32_t binds; // buffers, textures, samplers and images bound
    std::uint32_t barriers;
    std::uint32_t temporaryBuffers;
};

std::uint32_t bindsOf(const gpu::CommandCounters& c) {
    return c.bufferBinds + c.textureBinds + c.samplerBinds + c.imageBinds;
}

/// Every pass's share, for the failure message.
std::string byPass(const gpu::GroupedCounters& counters) {
    std::ostringstream out;
    for (const gpu::GroupCounters& g : counters.groups) out << "\n  " << g.group << ": " << g.counters.describe();
    out << "\n  outside the passes: " << counters.outsideGroups().describe();
    return out.str();
}

TEST(GPUBudget, AFrameOfEachWorldKindStaysWithinItsBudget) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    render_test::RenderedView v{{160, 90}};
    ASSERT_TRUE(v.make());
    renderer::Renderer& r = *v.renderer;
    // The failable renderers present, so that every branch is drawn.
    render_test::addBranchRenderers(r);
    ASSERT_TRUE(render_test::eventually([&] { return r.pipelinesWarm(); }));

    FrameInput space;
    space.camera.fovYDeg = 60;
    space.space.emplace();
    space.space->scene = render_test::emptySpaceScene("cruise");
    space.space->camera.position = {1.5e11, 0, 0};

    struct Case {
        const char* kind;
        const char* world;
        const char* drawingPass; // a pass whose draws the frame statistics show
        Budget budget;
        const char* site = nullptr; // none: the world's first site
    };
    // Today a frame makes (programs, binds, barriers): Earth 6, 60, 6; the Moon 5, 21, 5; Venus 4, 25, 4;
    // space 0, 2, 0; the Sun 2, 2, 0; a giant 2, 3, 0; a comet's nucleus 4, 6, 0
    // (its clusters, the sky and the coma); Saturn 2, 3, 0; Titan 5, 17, 5; Io 7, 21, 6; the Earth's
    // aurora site 5, 59, 5; the Sun's CME site 2, 1, 0; the Moon's landing site with its lander 5, 20, 5;
    // and no temporary buffer.
    const Case cases[] = {
        {"Earth", "earth", "terrain", {8, 75, 8, 0}},
        // (The Moon's detail layers, loaded in the background, add about a dozen binds once they are in.)
        {"airless terrain", "moon", "terrain", {7, 40, 7, 0}},
        {"cloud deck", "venus", "terrain", {5, 31, 5, 0}},
        {"space", "solar_system", "space", {1, 3, 1, 0}},
        {"Sun", "sun", "star", {3, 3, 1, 0}},
        {"giant", "jupiter", "giant", {3, 6, 1, 0}},
        {"mesh body", "comet", "meshBody", {5, 8, 1, 0}},
        {"ringed giant", "saturn", "giant", {3, 5, 1, 0}},
        {"hazy moon", "titan", "terrain", {6, 21, 6, 0}},
        {"plumes", "io", "terrain", {8, 26, 7, 0}},
        {"aurora site", "earth", "terrain", {6, 72, 6, 0}, "aurora"},
        {"CME site", "sun", "star", {3, 3, 1, 0}, "disc"},
        {"model site", "moon", "terrain", {6, 25, 6, 0}, "landing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto world = render_test::sampleWorld(c.world, device);
        // A mesh body's assets and pipelines come with its world's preparation.
        if (world.planet->manifest().isMeshBody()) {
            r.preloadWorld(*world.planet);
            ASSERT_TRUE(render_test::eventually([&] { return r.pipelinesWarm(); }));
        }
        r.setPlanet(world.planet);
        // The world's first site a few seconds in (a space frame for the space world); the virtual
        // clock stands still.
        if (std::string(c.world) == "solar_system") {
            r.setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(space, 0.0)));
        } else {
            ASSERT_FALSE(world.tour.sites.empty());
            const auto named = std::find_if(world.tour.sites.begin(), world.tour.sites.end(),
                                            [&](const data::Tour::Site& s) { return c.site && s.id == c.site; });
            const auto& site = named != world.tour.sites.end() ? *named : world.tour.sites.front();
            if (c.site) {
                ASSERT_EQ(site.id, c.site);
            }
            world.planet->activate(site.layers.value_or(std::vector<data::PlanetManifest::Layer>{}));
            r.setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(site, 6.0, 0.0)));
        }
        // The first frames of a world bind what the previous world left otherwise.
        r.resetPassTimes();
        v.draw(8);
        // An ejection's first frames make its bakes, a slab a frame: count a frame that marches it.
        auto& weather = render_test::passOf<renderer::SpaceWeatherPass>(r, "spaceWeather");
        for (int frame = 0; frame < 40 && !weather.siteSettled(); ++frame) v.draw();
        EXPECT_TRUE(weather.siteSettled());
        ASSERT_TRUE(v.settle());
        if (const auto earth = r.planet()->manifest().earth) {
            atmosphere::EarthEffects& effects = *render_test::passOf<renderer::EarthPass>(r, "earth").effects();
            // The Earth's maps load in the background after its first frame: count a frame that has them.
            ASSERT_TRUE(render_test::eventually(
                [&] { return effects.texture(earth->clouds) && effects.texture(earth->nightLights); }));
            v.draw(2);
            ASSERT_TRUE(v.settle());
        }
        const auto grouped = r.frameStatistics().gpuCounters;
        ASSERT_TRUE(grouped);
        const gpu::GroupedCounters& counters = *grouped;
        const gpu::CommandCounters& frame = counters.total;
        const std::string detail = frame.describe() + byPass(counters);
        ASSERT_GT(frame.draws, 0u) << detail;
        if (c.drawingPass) {
            EXPECT_GT(counters.of(c.drawingPass).draws, 0u) << detail;
            // The drawing pass's GPU time is measured, and every pass's time is a finite figure.
            const auto times = r.passTimes();
            const auto drawing = std::find_if(times.begin(), times.end(),
                                              [&](const gpu::GroupTime& t) { return t.group == c.drawingPass; });
            EXPECT_NE(drawing, times.end()) << detail;
            for (const gpu::GroupTime& t : times)
                EXPECT_TRUE(std::isfinite(t.seconds) && t.seconds >= 0) << t.group << " " << t.seconds;
        }
        EXPECT_LE(frame.programs, c.budget.programs) << detail;
        EXPECT_LE(bindsOf(frame), c.budget.binds) << detail;
        EXPECT_LE(frame.barriers, c.budget.barriers) << detail;
        EXPECT_LE(frame.temporaryBuffers, c.budget.temporaryBuffers) << detail;
    }
}

} // namespace
} // namespace render
