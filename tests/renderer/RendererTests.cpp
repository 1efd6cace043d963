// The renderer on llvmpipe: its construction and failures, frames of the sample worlds drawn through
// the view with a test frame source, three frames in flight, the branch by world kind, and the frames
// that cannot be drawn.

#include "NbtxWriter.hpp"
#include "RendererTestSupport.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"

#include "atmosphere/EyeAdaptation.hpp"
#include "atmosphere/SkyRenderer.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "giants/GiantRenderer.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "overlay/LabelProbe.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "render/frame/TestFrameSource.hpp"
#include "renderer/passes/SkyPass.hpp"
#include "renderer/passes/TerrainPipelines.hpp"
#include "renderer/passes/TerrainRenderer.hpp"
#include "space/SpaceRenderer.hpp"
#include "space/StarRenderer.hpp"

#include <optional>
#include <gmock/gmock.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

namespace renderer {

namespace DeviceClass = render::DeviceClass;
using render::FrameInput;
using render::TestFrameSource;
namespace {

using render_test::RenderedView;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

constexpr double degToRad = std::numbers::pi / 180.0;

/// Towards the Sun at an azimuth and elevation seen from (lon, lat).
glm::dvec3 sunAt(double lonDeg, double latDeg, double azimuthDeg, double elevationDeg) {
    const auto enu = data::CameraMath::enuBasis(lonDeg, latDeg);
    const double az = azimuthDeg * degToRad, el = elevationDeg * degToRad;
    return enu.east * (std::sin(az) * std::cos(el)) + enu.north * (std::cos(az) * std::cos(el)) +
           enu.up * std::sin(el);
}

/// A camera 1 km up at the equator looking north, just above the horizon.
FrameInput lookingNorth(glm::dvec3 sun) {
    FrameInput input;
    input.camera.altitude = 1000;
    input.camera.pitchDeg = 5;
    input.camera.fovYDeg = 60;
    input.sunDirection = sun;
    return input;
}

/// Mean of one channel over a band of columns [x0, x1) of the upper half (the sky).
double meanChannel(const std::vector<std::array<std::uint8_t, 4>>& px, int width, int x0, int x1, int channel) {
    const int height = int(px.size()) / width;
    double sum = 0;
    int n = 0;
    for (int y = 0; y < height / 2; ++y)
        for (int x = x0; x < x1; ++x, ++n) sum += px[std::size_t(y) * width + x][channel];
    return n ? sum / n : 0;
}

double meanLuma(const std::vector<std::array<std::uint8_t, 4>>& px, int width, int x0, int x1) {
    return meanChannel(px, width, x0, x1, 0) + meanChannel(px, width, x0, x1, 1) + meanChannel(px, width, x0, x1, 2);
}

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = DeviceClass::device();
        ASSERT_TRUE(device);
    }

    /// A library of the program's shader files named in `files`, read from the resource folder.
    std::shared_ptr<gpu::Library> libraryOf(const std::vector<std::string>& files) {
        const auto folder = gpu::resourceFolder() / "shaders";
        std::vector<gpu::Library::Source> sources;
        for (const auto& file : files) sources.push_back({file, render_test::readText(folder / file)});
        return gpu::Library::fromSources(device->core(), std::move(sources), {folder});
    }

    std::shared_ptr<gpu::Device> device;
    render_test::LogCapture log;
};

TEST_F(RendererTest, ConstructionWithTheShaderLibraryConfiguresTheViewAndBuildsEverything) {
    RenderedView v;
    ASSERT_TRUE(v.make());
    Renderer& r = *v.renderer;

    EXPECT_EQ(v.view->device(), device);
    EXPECT_EQ(v.view->colorPixelFormat(), gpu::PixelFormat::bgra8Unorm_sRGB);
    EXPECT_EQ(v.view->depthStencilPixelFormat(), gpu::PixelFormat::depth32Float);
    EXPECT_EQ(v.view->clearDepth(), 0);
    EXPECT_EQ(r.formats().color, gpu::PixelFormat::bgra8Unorm_sRGB);

    ASSERT_TRUE(render_test::terrainOf(r).pipelines().sky());
    EXPECT_TRUE(render_test::terrainOf(r).pipelines().variants()->has(0));
    ASSERT_EQ(r.uniformBuffers().size(), 3u);
    ASSERT_EQ(r.instanceBuffers().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.uniformBuffers()[i]->label(), "Uniforms " + std::to_string(i));
        EXPECT_EQ(r.uniformBuffers()[i]->length(), 1488u);
        EXPECT_EQ(r.instanceBuffers()[i]->label(), "Instances " + std::to_string(i));
        EXPECT_EQ(r.instanceBuffers()[i]->length(), 73728u);
    }
    // The sky, the giant's disc and the rings build; the rest always stand.
    const auto* sky = render_test::passOf<SkyPass>(r, "sky").renderer();
    EXPECT_TRUE(sky && sky->planets);
    EXPECT_TRUE(r.passes().find("giant")->built());
    EXPECT_TRUE(r.passes().find("rings")->built());
    ASSERT_TRUE(r.passes().find("space")->built());
    EXPECT_FALSE(log.systemContaining("space line").size());
    for (const char* pass : {"volume", "earth", "meshBody", "models", "labels"})
        EXPECT_TRUE(r.passes().find(pass)->built()) << pass;
    EXPECT_TRUE(r.labelProbe() && r.eye());
    EXPECT_EQ(r.lastDrawableSize(), (platform::Size{1920, 1080}));
    EXPECT_EQ(render_test::terrainOf(r).finestCellMetres(), 1.0); // enhanced surface detail by default

    const auto launch = log.systemContaining("LAUNCH renderer init");
    ASSERT_EQ(launch.size(), 1u);
    EXPECT_THAT(launch[0], MatchesRegex("Nimbrel: LAUNCH renderer init [0-9]+ ms \\(resources [0-9]+, terrain [0-9]+, "
                                        "models [0-9]+, renderers [0-9]+, rest [0-9]+\\)"));
    EXPECT_TRUE(log.systemContaining("pipeline creation failed").empty());

    // Every variant settles and the polar twins complete on their build threads.
    EXPECT_TRUE(render_test::eventually([&] { return r.pipelinesWarm(); }));
    EXPECT_EQ(render_test::terrainOf(r).pipelines().variants()->settledCount(), 8);
    EXPECT_EQ(render_test::terrainOf(r).pipelines().polarTwins()->count(), 4u);

    v.renderer.reset();
    EXPECT_EQ(log.systemContaining("renderer released").size(), 1u);
}

TEST_F(RendererTest, ConstructionFailsWithTheLogLineWhenTerrainOrSkyCannotBeBuilt) {
    struct Case {
        std::vector<std::string> files;
        const char* line;
    };
    const Case cases[] = {
        {{"sky.glsl"}, "Nimbrel: pipeline creation failed: no Real data only terrain pipeline"},
        {{"terrain.glsl"}, "Nimbrel: pipeline creation failed: no function skyVertex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        RenderedView v;
        EXPECT_FALSE(v.make(libraryOf(c.files)));
        EXPECT_THAT(log.systemContaining("pipeline creation failed"), ElementsAre(c.line));
        // A renderer that never stood is not released.
        EXPECT_TRUE(log.systemContaining("renderer released").empty());
    }

    // Without a shader library there is no renderer and nothing to say.
    log.clear();
    const auto view = platform::View::makeHeadless({64, 48});
    EXPECT_FALSE(Renderer::make(*view, nullptr));
    EXPECT_TRUE(log.systemContaining("pipeline creation failed").empty());
}

class RendererFrames : public RendererTest {
protected:
    void SetUp() override {
        RendererTest::SetUp();
        ASSERT_TRUE(v.make());
    }

    /// Draws `frames` frames of a sample world from `input` and waits for them.
    std::vector<std::array<std::uint8_t, 4>> drawWorld(const std::string& id, const FrameInput& input, int frames = 1) {
        v.renderer->setPlanet(render_test::sampleWorld(id, device).planet);
        v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(input)));
        v.draw(frames);
        EXPECT_TRUE(v.settle());
        return v.pixels();
    }

    /// Draws frames of a sample world from `input` until two frames in a row are alike (within the hang
    /// bound): the Earth settles over its first frames as its tables, sky view and maps arrive from
    /// background work, which a busy machine delivers frames later.
    std::vector<std::array<std::uint8_t, 4>> drawSettledWorld(const std::string& id, const FrameInput& input) {
        auto previous = drawWorld(id, input);
        EXPECT_TRUE(render_test::eventually([&] {
            v.draw(1);
            EXPECT_TRUE(v.settle());
            auto next = v.pixels();
            const bool settled = next == previous;
            previous = std::move(next);
            return settled;
        }));
        return previous;
    }

    RenderedView v{{64, 48}};
};

TEST_F(RendererFrames, SkyFollowsTheAtmosphereAndTheSun) {
    const int w = 64;
    // The Sun to the right of the view brightens the right of the sky, to the left the left.
    // The Earth settles over its first frames (tables, then the sky view): compare settled frames.
    const auto right = drawSettledWorld("earth", lookingNorth(sunAt(0, 0, 40, 8)));
    ASSERT_EQ(right.size(), 64u * 48u);
    EXPECT_GT(meanLuma(right, w, 48, 64), meanLuma(right, w, 0, 16) + 15);
    const auto left = drawWorld("earth", lookingNorth(sunAt(0, 0, -40, 8)));
    EXPECT_GT(meanLuma(left, w, 0, 16), meanLuma(left, w, 48, 64) + 15);

    // The colour is the atmosphere's: the Earth's fog is blue, Venus's yellow (BGRA bytes).
    EXPECT_GT(meanChannel(right, w, 0, 16, 0), meanChannel(right, w, 0, 16, 2));
    const auto venus = drawWorld("venus", lookingNorth(sunAt(0, 0, 40, 8)));
    EXPECT_GT(meanChannel(venus, w, 0, 16, 2), meanChannel(venus, w, 0, 16, 0));
    EXPECT_EQ(v.renderer->lastBranch(), Renderer::Branch::terrain);

    // Hiding the geometry leaves the sky.
    v.renderer->setDebugFlags(2);
    const auto hidden = drawSettledWorld("earth", lookingNorth(sunAt(0, 0, 40, 8)));
    // The same sky, brightest towards the Sun. (Within ten steps: the eye also sees the ground, and
    // without it the exposure moves towards the sky's, at the eye's own pace.)
    EXPECT_GT(meanLuma(hidden, w, 48, 64), meanLuma(hidden, w, 0, 16) + 15);
    EXPECT_NEAR(meanLuma(hidden, w, 48, 64), meanLuma(right, w, 48, 64), 10.0);
    v.renderer->setDebugFlags(0);

    // No atmosphere: a black sky over the ground lit by the Sun behind the camera.
    const auto moon = drawWorld("moon", lookingNorth(sunAt(0, 0, 180, 20)));
    ASSERT_EQ(moon.size(), 64u * 48u);
    const auto lit = [&](int y0, int y1) {
        int count = 0;
        for (int i = y0 * w; i < y1 * w; ++i) {
            const auto& p = moon[std::size_t(i)];
            count += (p[0] > 1 || p[1] > 1 || p[2] > 1) ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(lit(0, 16), 0);
    EXPECT_EQ(lit(40, 48), 8 * w);
}

TEST_F(RendererFrames, SitesOfTheSampleWorldsPlayThroughTheTestFrameSource) {
    auto world = render_test::sampleWorld("moon", device);
    v.renderer->setPlanet(world.planet);
    auto source = std::make_shared<TestFrameSource>(world.tour.sites.front());
    v.renderer->setFrameSource(TestFrameSource::closure(source));
    v.draw(5);
    ASSERT_TRUE(v.settle());
    EXPECT_EQ(source->framesSourced(), 5);
    ASSERT_TRUE(v.renderer->lastFrameInput());
    EXPECT_NEAR(v.renderer->lastFrameInput()->time, 4.0 / 60.0, 1e-12);
    EXPECT_EQ(v.renderer->lastDrawableSize(), (platform::Size{64, 48}));
    EXPECT_NEAR(glm::length(v.renderer->lastFrameInput()->sunDirection), 1.0, 1e-12);
}

// A new site's fade-in waits until one of the site's own frames has completed: a CPU rasteriser's first
// frames of a site compile its pipelines, for seconds at times, and a fade begun before they are behind it
// would show the frames after them stop. Frames committed before the site began do not count. The site's
// frames get behind it once they have completed outside a burst of slow frames, which a busy machine may
// make of any frame: they are drawn until then.
TEST_F(RendererFrames, ASitesFramesAreBehindItOnceOneOfItsOwnHasCompleted) {
    auto world = render_test::sampleWorld("moon", device);
    const data::Tour::Site& site = world.tour.sites.front();
    v.renderer->setPlanet(world.planet);
    v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(site)));
    v.draw();
    ASSERT_TRUE(v.settle());
    v.renderer->beginSite(renderer::SiteStep{&site, &world.planet->manifest(), {0, 0, 1}});
    EXPECT_FALSE(v.renderer->siteFramesBehind(platform::mediaTime())) << "only an earlier site's frame completed";
    EXPECT_TRUE(v.drawUntil([&] { return v.settle() && v.renderer->siteFramesBehind(platform::mediaTime()); }));
}

TEST_F(RendererFrames, ThreeFramesInFlightAndEveryCompletionRecordsItsGPUTime) {
    v.renderer->setPlanet(render_test::sampleWorld("earth", device).planet);
    v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(lookingNorth(sunAt(0, 0, 0, 10)))));

    // The first completed frame starts the smoothed GPU time at its own.
    v.draw();
    ASSERT_TRUE(v.settle());
    EXPECT_EQ(v.renderer->smoothedGPUTime(), v.renderer->lastGPUTime());

    // Many frames in a row never wait for good: completions come back without the main thread.
    v.draw(29);
    ASSERT_TRUE(v.settle());

    for (int i = 0; i < 4; ++i) {
        v.renderer->resetLastGPUTime();
        v.draw();
        ASSERT_TRUE(v.settle());
        EXPECT_GT(v.renderer->lastGPUTime(), 0) << "frame " << i;
    }
    EXPECT_GT(v.renderer->smoothedGPUTime(), 0);
    EXPECT_EQ(v.renderer->encodedFrames(), 34);

    // With every slot taken, a frame waits until a completion gives one back.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(v.renderer->framesInFlight().wait(1));
    const auto start = std::chrono::steady_clock::now();
    std::thread giveBack([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        v.renderer->framesInFlight().signal();
    });
    v.draw();
    const auto waited = std::chrono::steady_clock::now() - start;
    giveBack.join();
    EXPECT_GE(waited, std::chrono::milliseconds(35));
    v.renderer->framesInFlight().signal();
    v.renderer->framesInFlight().signal();
    EXPECT_TRUE(v.settle());
}

TEST_F(RendererTest, ARendererReleasedWhileItsPipelinesStillBuildTakesNothingDownWithIt) {
    // Each renderer starts background builds (terrain variants, polar twins, haze variants) and goes at
    // once, on a device of its own that goes with it, and on the shared device; the builds must finish
    // or be dropped before any context they use goes away.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        std::string failure;
        auto own = gpu::Device::createSystemDefault({}, &failure);
        ASSERT_TRUE(own) << failure;
        auto headless = platform::View::makeHeadless({32, 24});
        headless->setDevice(round % 2 == 0 ? own : device);
        own.reset();
        auto renderer = Renderer::make(*headless);
        ASSERT_TRUE(renderer);
        renderer.reset();
        headless.reset();
    }
    RenderedView v{{32, 24}};
    ASSERT_TRUE(v.make());
    v.draw(2);
    EXPECT_TRUE(v.settle());
}

TEST_F(RendererTest, ARendererLastHeldByACompletionDiesOnTheMainThread) {
    std::atomic<int> releasedOnMain{0}, releasedElsewhere{0};
    std::optional<testing_support::ScopedLogSink> sink(std::in_place, [&](platform::Log::Channel, const std::string& line) {
        if (line.find("renderer released") != std::string::npos)
            ++(platform::isMainThread() ? releasedOnMain : releasedElsewhere);
    });
    {
        RenderedView w{{32, 24}};
        ASSERT_TRUE(w.make());
        std::shared_ptr<Renderer> held = std::move(w.renderer);
        w.view.reset();
        // A completion thread holding the last reference lets go of it.
        std::thread([held = std::move(held)]() mutable { Renderer::releaseHeldRenderer(std::move(held)); }).join();
    }
    EXPECT_EQ(releasedElsewhere, 0);
    EXPECT_TRUE(
        platform::RunLoop::main().runUntil([&] { return releasedOnMain > 0; }, testing_support::hangBoundSeconds));
    sink.reset();
    EXPECT_EQ(releasedOnMain, 1);
}

TEST_F(RendererFrames, NoSourceOrNoWorldNeitherWaitsNorTakesASlot) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(v.renderer->framesInFlight().wait(1)); // a wait would never end
    const int slot = v.renderer->frameIndex();
    v.draw(); // no world, no source
    v.renderer->setPlanet(render_test::sampleWorld("moon", device).planet);
    v.draw(); // no source
    v.renderer->setPlanet(nullptr);
    v.renderer->setFrameSource([] { return FrameInput{}; });
    v.draw(); // no world
    EXPECT_EQ(v.renderer->frameIndex(), slot);
    EXPECT_FALSE(v.renderer->lastFrameInput());
    for (int i = 0; i < 3; ++i) v.renderer->framesInFlight().signal();
}

TEST_F(RendererFrames, FramesThatCannotBeDrawnGiveTheirSlotBack) {
    v.renderer->setPlanet(render_test::sampleWorld("moon", device).planet);
    v.renderer->setFrameSource([] { return lookingNorth({1, 0, 0}); });

    // No drawable (an empty drawable size).
    v.view->setDrawableSize({0, 0});
    v.draw(5);
    EXPECT_TRUE(v.settle());
    EXPECT_EQ(v.renderer->frameIndex(), 5 % 3);
    EXPECT_EQ(v.renderer->encodedFrames(), 0);

    // No render encoder: the pass's depth target cannot be drawn to.
    v.view->setDrawableSize({64, 48});
    v.view->setDepthStencilPixelFormat(gpu::PixelFormat::r32Float);
    v.draw(5);
    EXPECT_TRUE(v.settle());
    EXPECT_EQ(v.renderer->encodedFrames(), 0);
    EXPECT_FALSE(v.view->presentedTexture());
}

TEST_F(RendererFrames, PresentTargetBelongsToTheLowEndClassAndServesOneFrame) {
    // A renderer takes its class when it is made: the low-end half draws with a renderer made in it.
    const auto prepare = [this](RenderedView& view) {
        view.renderer->setPlanet(render_test::sampleWorld("moon", device).planet);
        view.renderer->setFrameSource([] { return lookingNorth({1, 0, 0}); });
        view.renderer->setDebugFlags(2); // the ground hidden: the frames are only the sky, the quickest there is
    };
    const auto lagSamples = [](Renderer& r) {
        int count = 0;
        const std::string bins = r.takeReadyIntervals().bins;
        for (std::size_t start = 0; start < bins.size();) {
            const std::size_t end = std::min(bins.find('/', start), bins.size());
            count += std::stoi(bins.substr(start, end - start));
            start = end + 1;
        }
        return count;
    };
    // Draws a frame for the target, then one without: the device completes its frames in order, so once
    // the second is back every completion handler of the first has run. The seconds from the target's
    // tick until then.
    const auto drawForTarget = [](RenderedView& view, double tick) {
        Renderer& r = *view.renderer;
        r.setPresentTarget({tick, tick + 0.05});
        view.draw();
        EXPECT_TRUE(view.settle());
        const Renderer::PresentTarget left = r.presentTarget();
        view.draw();
        EXPECT_TRUE(view.settle());
        return std::make_pair(left, platform::mediaTime() - tick);
    };

    // Not low-end: presented at once, the target stays as it was, no ready lag.
    prepare(v);
    double tick = platform::mediaTime();
    EXPECT_EQ(drawForTarget(v, tick).first.tick, tick);
    EXPECT_EQ(lagSamples(*v.renderer), 0);

    // Low-end at 60 fps: presented at once, the target used up by its one frame, whose completion adds
    // one ready-lag sample. The histogram keeps only lags under a quarter second, which a software
    // renderer's frame on a busy machine may exceed: the sample is required of a round that was over
    // well within that time, and a few rounds are drawn to find one; none adds more than one.
    render_test::Settings settings;
    DeviceClass::Traits lowEnd;
    lowEnd.hasDevice = true;
    lowEnd.lowEnd = true;
    DeviceClass::testing::ScopedTraits traits(lowEnd, device);
    RenderedView low;
    ASSERT_TRUE(low.make());
    prepare(low);
    bool counted = false;
    for (int round = 0; round < 5 && !counted; ++round) {
        SCOPED_TRACE(round);
        const auto [left, seconds] = drawForTarget(low, platform::mediaTime());
        EXPECT_EQ(left.tick, 0);
        EXPECT_EQ(left.target, 0);
        const int samples = lagSamples(*low.renderer);
        counted = seconds < 0.2;
        if (counted)
            EXPECT_EQ(samples, 1);
        else
            EXPECT_LE(samples, 1);
    }
    EXPECT_TRUE(low.view->presentedTexture());
}

TEST_F(RendererFrames, BlockInstancesNeverOverflowTheSlotBuffer) {
    gpu::Buffer& buffer = *v.renderer->instanceBuffers()[0];
    std::vector<gpu::NBBlockInstance> instances(2000);
    for (std::size_t i = 0; i < instances.size(); ++i) instances[i].level = std::uint32_t(i);
    ASSERT_EQ(TerrainRenderer::copyInstances(instances, buffer), 1536u);
    const auto* copied = static_cast<const gpu::NBBlockInstance*>(buffer.contents());
    EXPECT_EQ(copied[1535].level, 1535u);
    instances.resize(10);
    EXPECT_EQ(TerrainRenderer::copyInstances(instances, buffer), 10u);
    EXPECT_EQ(TerrainRenderer::copyInstances({}, buffer), 0u);
}

TEST_F(RendererFrames, OneBranchByWorldKind) {
    Renderer& r = *v.renderer;
    const FrameInput ground = lookingNorth({1, 0, 0});
    FrameInput space = ground;
    space.space.emplace();
    space.space->scene = render_test::emptySpaceScene("cruise");
    space.space->camera.position = {1.5e11, 0, 0};

    struct Case {
        const char* world;
        const FrameInput* input;
        Renderer::Branch without; // the failable renderers absent, as built now
        Renderer::Branch with;    // each world's renderer present
    };
    const Case cases[] = {
        {"moon", &ground, Renderer::Branch::terrain, Renderer::Branch::terrain},
        {"jupiter", &ground, Renderer::Branch::giant, Renderer::Branch::giant},
        {"sun", &ground, Renderer::Branch::sun, Renderer::Branch::sun},
        {"comet", &ground, Renderer::Branch::mesh, Renderer::Branch::mesh},
        // The space renderer is built with the renderer: space frames draw in any world.
        {"solar_system", &space, Renderer::Branch::space, Renderer::Branch::space},
        {"moon", &space, Renderer::Branch::space, Renderer::Branch::space},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.world);
        drawWorld(c.world, *c.input);
        EXPECT_EQ(r.lastBranch(), c.without);
    }
    render_test::addBranchRenderers(r);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.world);
        drawWorld(c.world, *c.input);
        EXPECT_EQ(r.lastBranch(), c.with);
    }
}

// A site start hands the label probe one anchor per point of interest, except on a space site of a
// world with a space scene: its labels are planned apart, and stale anchors would be probed against it.
TEST_F(RendererFrames, OnlySurfaceSitesGiveTheLabelProbeAnchors) {
    const auto moon = render_test::sampleWorld("moon", device);
    const auto solar = render_test::sampleWorld("solar_system", device);
    ASSERT_TRUE(solar.planet->manifest().space);
    data::Tour::Site site;
    site.id = "s";
    site.pois.push_back({.id = "a", .name = "A", .lon = 1, .lat = 2, .alt = 3});
    site.pois.push_back({.id = "b", .name = "B"});
    struct Case {
        const char* what;
        const data::PlanetManifest* manifest;
        bool spaceBlock;
        std::size_t anchors;
    };
    const Case cases[] = {
        {"surface site", &moon.planet->manifest(), false, 2},
        {"space site", &solar.planet->manifest(), true, 0},
        {"surface site after it", &moon.planet->manifest(), false, 2},
        {"space block on a world without a scene", &moon.planet->manifest(), true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        site.space.reset();
        if (c.spaceBlock) site.space.emplace();
        SiteStep step;
        step.site = &site;
        step.manifest = c.manifest;
        v.renderer->beginSite(step);
        ASSERT_TRUE(v.renderer->labelProbe());
        EXPECT_EQ(v.renderer->labelProbe()->anchors.size(), c.anchors);
    }
}

/// A small airless world of 1,000 km radius whose one layer, from 0.05 degrees south to 1 degree north
/// of the equator (-0.5 to 0.5 degrees east), is a blue plain crossed by a red ridge `ridgeMetres` tall
/// between 0.1 and 0.2 degrees north (about 1.7 to 3.5 km from the equator). The camera stands on the
/// layer, so that the ground's cells are as fine as its texels.
std::shared_ptr<data::PlanetResources> ridgeWorld(const testing_support::TempFolder& folder, double ridgeMetres,
                                                 const std::shared_ptr<gpu::Device>& device) {
    constexpr std::uint32_t columns = 20, rows = 21; // texels of 0.05 degrees
    // Texel rows 16 and 17 stand tall; the ridge is red from the foot of its slopes (rows 15 and 18).
    const auto file = [&](const std::string& name, std::uint32_t format, std::uint32_t bytes, std::uint32_t first,
                          std::uint32_t last, std::array<std::uint8_t, 4> onRidge, std::array<std::uint8_t, 4> elsewhere) {
        const auto encoded = nbtx::encode(nbtx::mipChain(format, bytes, columns, rows, 1, [&](auto, auto, auto y, std::uint8_t* t) {
            std::copy_n((y >= first && y <= last ? onRidge : elsewhere).begin(), bytes, t);
        }));
        folder.write(name, std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
    };
    file("h.nbt", 20, 2, 16, 17, {255, 255, 0, 0}, {0, 0, 0, 0});
    file("c.nbt", 71, 4, 15, 18, {255, 0, 0, 255}, {0, 0, 255, 255});
    const std::string manifest = R"({"id":"ridge","name":"Ridge","radius":1000000,"flattening":0,"minHeight":0,
        "maxHeight":1000,"tour":"tour.json","layers":[{"id":"plain","originDeg":[-0.5,1],"sizeDeg":[1,1.05],
        "height":"h.nbt","color":"c.nbt","blendMargin":0.02,"heightScale":)" + std::to_string(ridgeMetres) + "}]}";
    return data::PlanetResources::make(platform::json::decode<data::PlanetManifest>(manifest), folder.path(), device);
}

// Nearer ground hides farther ground: from 200 m up, the band just below the horizon shows the far
// blue plain when the ridge lies flat, and the ridge's red face when it stands 500 m tall in front of it.
TEST_F(RendererFrames, NearerGroundHidesTheGroundBehindIt) {
    testing_support::TempFolder folder;
    FrameInput input = lookingNorth(sunAt(0, 0, 180, 45));
    input.camera.altitude = 200;
    input.camera.pitchDeg = 0;
    // The pipelines a fresh renderer starts with leave out the ground's variants; wait for the full set.
    ASSERT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
    const auto draw = [&](double ridgeMetres) {
        v.renderer->setPlanet(ridgeWorld(folder, ridgeMetres, device));
        v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(input)));
        v.draw(4);
        EXPECT_TRUE(v.settle());
        return v.pixels();
    };
    // Row 25 of 48 (60 degrees tall) looks 1.25 to 2.5 degrees down, at ground 4.6 to 9 km away, past
    // the ridge; the middle half of its columns. BGRA bytes.
    const auto band = [](const std::vector<std::array<std::uint8_t, 4>>& px, int channel) {
        double sum = 0;
        for (int x = 16; x < 48; ++x) sum += px[25 * 64 + std::size_t(x)][std::size_t(channel)];
        return sum / 32;
    };
    const auto flat = draw(1);
    ASSERT_EQ(flat.size(), 64u * 48u);
    EXPECT_GT(band(flat, 0), band(flat, 2) + 20) << "the far plain is blue";
    const auto ridge = draw(500);
    ASSERT_EQ(ridge.size(), 64u * 48u);
    EXPECT_GT(band(ridge, 2), band(ridge, 0) + 20) << "the ridge hides the plain";
}

// The twins built for a world's layer count leave out only the layers the world lacks: the Moon's two
// layers (a global one and a regional one over the site) draw the same ground through its twin as
// through the general pipeline.
TEST_F(RendererFrames, TheTwinsForAWorldsLayerCountDrawTheSameGround) {
    ASSERT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
    auto world = render_test::sampleWorld("moon", device);
    const auto layers = static_cast<std::uint32_t>(world.planet->activeLayers().size());
    ASSERT_EQ(layers, 2u);
    const FrameInput input = TestFrameSource(world.tour.sites.front()).next();
    const auto twinsBuilt = [&] {
        bool built = true;
        for (int variant = 0; variant < 4; ++variant)
            built = render_test::terrainOf(*v.renderer).pipelines().terrain(variant, false, layers) != (*render_test::terrainOf(*v.renderer).pipelines().variants())[variant] && built;
        return built;
    };
    ASSERT_TRUE(render_test::eventually(twinsBuilt));
    const auto twin = drawWorld("moon", input, 4);
    render_test::terrainOf(*v.renderer).pipelines().setLayerTwins(nullptr); // the general pipelines only
    const auto general = drawWorld("moon", input, 4);
    ASSERT_EQ(twin.size(), general.size());
    int differing = 0, lit = 0;
    for (std::size_t i = 0; i < twin.size(); ++i) {
        for (std::size_t c = 0; c < 3; ++c) differing += std::abs(int(twin[i][c]) - int(general[i][c])) > 2 ? 1 : 0;
        lit += general[i][1] > 8 ? 1 : 0;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(lit, 64 * 48 / 4) << "the site shows lit ground";
}

// The eye's exposure lift reaches the frame record: a Moon ground lit by a low Sun, darker than half
// its site's reference (the same ground at noon), is drawn with a larger exposure once the reference
// is known.
TEST_F(RendererFrames, TheEyesLiftRaisesTheExposureOfAGroundDarkerThanItsSiteReference) {
    FrameInput low = lookingNorth(sunAt(0, 0, 180, 3));
    low.camera.pitchDeg = -30;
    // Three frames fill the three slots' records alike; the smallest exposure is the plainest.
    auto exposures = [&] {
        drawWorld("moon", low, 3);
        std::vector<float> out;
        for (const auto& buffer : v.renderer->uniformBuffers())
            out.push_back(static_cast<const gpu::NBFrameUniforms*>(buffer->contents())->exposure);
        return out;
    };
    const std::vector<float> plain = exposures();
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0], plain[2]);

    data::Tour::Site noon;
    noon.id = "noon";
    noon.keyframes.push_back({.alt = 1000, .pitch = -30});
    const auto world = render_test::sampleWorld("moon", device);
    SiteStep step;
    step.site = &noon;
    step.manifest = &world.planet->manifest();
    step.sunDirection = sunAt(0, 0, 0, 90);
    v.renderer->beginSite(step);
    atmosphere::EyeAdaptation::referenceQueue().sync([] {});
    v.renderer->forgetFrameHistory();
    // The lift is the square root of half the reference over the ground: about 3 for a Sun 3 degrees up.
    for (float lifted : exposures()) EXPECT_NEAR(lifted / plain[0], std::sqrt(0.5 / std::sin(3 * degToRad)), 0.5);
}

} // namespace
} // namespace renderer
