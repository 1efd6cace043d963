// The renderer of the low-end class with its frame-quality parts: frames drawn at a reduced render
// size through the upscaler, the stall detector fed by the frame completions, the live pipeline swap
// at a frame start, and a headless run that writes a snapshot of the rendered frame and ends
// (llvmpipe, the generated sample worlds).

#include "RendererTestSupport.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/dispatch/Termination.hpp"
#include "platform/draw/PNG.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/TextLayer.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/device/PlatformRules.hpp"
#include "render/frame/RenderScale.hpp"
#include "render/frame/Snapshot.hpp"
#include "render/frame/TestFrameSource.hpp"
#include "render/frame/Upscaler.hpp"
#include "renderer/passes/TerrainPipelines.hpp"
#include "renderer/passes/TerrainRenderer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace render {
namespace {

using Pixels = std::vector<std::array<std::uint8_t, 4>>;

/// A camera 1 km up at the equator looking north, the Sun low and 40 degrees to the right.
FrameInput sunToTheRight() {
    constexpr double degToRad = std::numbers::pi / 180.0;
    const auto enu = data::CameraMath::enuBasis(0, 0);
    const double az = 40 * degToRad, el = 8 * degToRad;
    FrameInput input;
    input.camera.altitude = 1000;
    input.camera.pitchDeg = 5;
    input.camera.fovYDeg = 60;
    input.sunDirection = enu.east * (std::sin(az) * std::cos(el)) + enu.north * (std::cos(az) * std::cos(el)) +
                         enu.up * std::sin(el);
    return input;
}

/// Mean of red + green + blue over columns [x0, x1) of the upper half of a BGRA image.
double skyLuma(const Pixels& px, int width, int x0, int x1) {
    const int height = int(px.size()) / width;
    double sum = 0;
    int n = 0;
    for (int y = 0; y < height / 2; ++y)
        for (int x = x0; x < x1; ++x, ++n) sum += px[std::size_t(y) * width + x][0] + px[std::size_t(y) * width + x][1] +
                                                  px[std::size_t(y) * width + x][2];
    return n ? sum / n : 0;
}

Pixels readBack(const gpu::Texture& texture) {
    Pixels out(std::size_t(texture.width()) * texture.height());
    EXPECT_TRUE(texture.getBytes(out.data(), texture.width() * 4, 0,
                                 gpu::Region::make2D(0, 0, texture.width(), texture.height()), 0));
    return out;
}

class LowEndRendererTest : public ::testing::Test {
protected:
    static constexpr int screenWidth = 96, screenHeight = 64;

    void SetUp() override {
        device = DeviceClass::device();
        ASSERT_TRUE(device);
        traits = std::make_unique<DeviceClass::testing::ScopedTraits>(
            DeviceClass::classify(DeviceClass::Override::low, device.get()), device);
        testing::resetPerfOptions();
    }
    void TearDown() override {
        if (v.renderer) {
            EXPECT_TRUE(v.settle());
            v.renderer.reset();
        }
        traits.reset();
        testing::resetPerfOptions();
    }

    void showEarth() {
        v.renderer->setPlanet(render_test::sampleWorld("earth", device).planet);
        v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(sunToTheRight())));
    }
    void useDrawableSize(platform::Size size) {
        v.view->setAutoResizeDrawable(false);
        v.view->setDrawableSize(size);
    }

    std::shared_ptr<gpu::Device> device;
    std::unique_ptr<DeviceClass::testing::ScopedTraits> traits;
    render_test::LogCapture log;
    render_test::RenderedView v{{double(screenWidth), double(screenHeight)}};
};

TEST_F(LowEndRendererTest, AnUpscaledFrameIsDrawnAtTheRenderSizeAndFillsTheScreen) {
    ASSERT_TRUE(v.make());
    renderer::Renderer& r = *v.renderer;
    ASSERT_TRUE(r.upscaler()) << "low-end renderers upscale";
    // A filter that scales up into a screen-size drawable.
    r.setUpscaler(std::make_unique<Upscaler>(*r.pipelines(), r.formats().color, r.formats().depth,
                                            Upscaler::Settings{1, false, 0.5f}));
    const auto drawable = r.upscaler()->configure(platform::Size{48, 32}, {double(screenWidth), double(screenHeight)}, *v.view);
    ASSERT_EQ(drawable, (platform::Size{double(screenWidth), double(screenHeight)}));
    useDrawableSize(*drawable);
    showEarth();
    v.draw(3);
    ASSERT_TRUE(v.settle());

    EXPECT_EQ(r.lastDrawableSize(), (platform::Size{48, 32})) << "the frame renders at the render size";
    const Pixels scene = readBack(*r.upscaler()->source()->texture);
    EXPECT_GT(skyLuma(scene, screenWidth, 0, 48), 30) << "the sky in the render-size region";
    const auto beside = scene[std::size_t(8) * screenWidth + 70];
    EXPECT_EQ(beside, (std::array<std::uint8_t, 4>{0, 0, 0, 255})) << "nothing drawn beside the region";

    const Pixels shown = v.pixels();
    ASSERT_EQ(shown.size(), std::size_t(screenWidth) * screenHeight);
    // The whole screen holds the frame: brighter towards the Sun on the right, dimmer on the left.
    EXPECT_GT(skyLuma(shown, screenWidth, 72, 96), skyLuma(shown, screenWidth, 0, 24) + 15);
    EXPECT_GT(skyLuma(shown, screenWidth, 0, 24), 30);

    // Completed frames feed the stall detector on the low-end class.
    EXPECT_GT(r.stalls().state().baseline, 0);
}

TEST_F(LowEndRendererTest, TheRendererReportsTheRenderScaleItsFramesHave) {
    struct Case {
        bool cpuRasterizer;
        RenderScaleRequest request;
        double inEffect;
        double floor;
        platform::Size drawable;
    };
    // On a GPU a screen this small has the floor 1: every normal scale renders at it, and only an
    // overload rung, which may go below the floor, makes the frames smaller. A CPU rasteriser's floor
    // is 0.5 on every screen.
    const Case cases[] = {
        {false, {0.5, false}, 1, 1, {96, 64}},
        {false, {0.25, true}, 0.25, 1, {24, 16}},
        {false, {2 / 3.0, false}, 1, 1, {96, 64}},
        {true, {0.5, false}, 0.5, 0.5, {48, 32}},
        {true, {0.25, false}, 0.5, 0.5, {48, 32}},
        {true, {0.25, true}, 0.25, 0.5, {24, 16}},
        {true, {2 / 3.0, false}, 2 / 3.0, 0.5, {64, 43}},
        {true, {1.5, false}, 1, 0.5, {96, 64}},
    };
    // Each kind of renderer is made in its traits, which it keeps: its floor is its own whatever the
    // process's traits are later.
    const DeviceClass::Traits lowEnd = DeviceClass::traits();
    for (bool cpuRasterizer : {false, true}) {
        DeviceClass::Traits kind = lowEnd;
        kind.cpuRasterizer = cpuRasterizer;
        traits.reset();
        traits = std::make_unique<DeviceClass::testing::ScopedTraits>(kind, device);
        if (v.renderer) {
            EXPECT_TRUE(v.settle());
            v.renderer.reset();
        }
        ASSERT_TRUE(v.make());
        EXPECT_EQ(v.renderer->config().cpuRasterizer, cpuRasterizer);
        EXPECT_EQ(v.renderer->config().platform, platformRules(kind));
        kind.cpuRasterizer = !cpuRasterizer;
        traits.reset();
        traits = std::make_unique<DeviceClass::testing::ScopedTraits>(kind, device);
        for (const Case& c : cases) {
            if (c.cpuRasterizer != cpuRasterizer) continue;
            v.renderer->applyRenderScale(*v.view, c.request);
            const QualityLevel level = v.renderer->qualityLevel();
            const std::string what = (c.cpuRasterizer ? "CPU rasteriser, asked " : "GPU, asked ") +
                                     std::to_string(c.request.scale);
            EXPECT_DOUBLE_EQ(level.renderScale, c.inEffect) << what;
            EXPECT_DOUBLE_EQ(level.renderScaleFloor, c.floor) << what;
            EXPECT_EQ(v.view->drawableSize(), c.drawable) << what;
        }
    }
}

TEST_F(LowEndRendererTest, TheSharpenModeDrawsARenderSizeDrawable) {
    ASSERT_TRUE(v.make());
    renderer::Renderer& r = *v.renderer;
    const auto drawable = r.upscaler()->configure(platform::Size{48, 32}, {double(screenWidth), double(screenHeight)}, *v.view);
    ASSERT_EQ(drawable, (platform::Size{48, 32}));
    useDrawableSize(*drawable);
    showEarth();
    v.draw();
    ASSERT_TRUE(v.settle());
    const Pixels shown = v.pixels();
    ASSERT_EQ(shown.size(), 48u * 32u);
    EXPECT_GT(skyLuma(shown, 48, 36, 48), skyLuma(shown, 48, 0, 12) + 15);

    // Off again: the view's own formats and size.
    EXPECT_EQ(r.upscaler()->configure(std::nullopt, {double(screenWidth), double(screenHeight)}, *v.view), std::nullopt);
    EXPECT_EQ(v.view->colorPixelFormat(), gpu::PixelFormat::bgra8Unorm_sRGB);
    EXPECT_EQ(v.view->depthStencilPixelFormat(), gpu::PixelFormat::depth32Float);
    useDrawableSize({double(screenWidth), double(screenHeight)});
    v.draw();
    ASSERT_TRUE(v.settle());
    EXPECT_EQ(v.pixels().size(), std::size_t(screenWidth) * screenHeight);
    EXPECT_EQ(r.lastDrawableSize(), (platform::Size{double(screenWidth), double(screenHeight)}));
}

/// Draws (without a world, as a paused tour would) until `changed` holds, checking that nothing
/// changes between frames: pipelines are installed only at the start of a frame.
template <class Changed>
bool installedAtAFrameStart(render_test::RenderedView& v, Changed changed) {
    const double until = platform::mediaTime() + 60;
    while (platform::mediaTime() < until) {
        platform::RunLoop::main().runFor(0.02);
        if (changed()) {
            ADD_FAILURE() << "installed outside a frame";
            return false;
        }
        v.draw();
        if (changed()) return true;
    }
    return false;
}

TEST_F(LowEndRendererTest, AnOptionChangeRebuildsThePipelinesAndTheNextFrameInstallsThem) {
    ASSERT_TRUE(v.make());
    renderer::Renderer& r = *v.renderer;
    ASSERT_TRUE(render_test::eventually([&] { return r.pipelinesWarm(); }));
    const auto oldTerrain = render_test::terrainOf(r).pipelines().variants();
    const auto oldSky = render_test::terrainOf(r).pipelines().sky();
    EXPECT_EQ(r.pipelineShaderBits(), 7u);
    std::optional<double> seconds;
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto token = center.addObserver(PerfOptions::pipelinesSwapped, std::nullopt,
                                          [&](const platform::Notification& n) { seconds = n.number("seconds"); });

    PerfOptions::set(PerfOption::vertexLighting, false, false);
    EXPECT_TRUE(installedAtAFrameStart(v, [&] { return render_test::terrainOf(r).pipelines().variants() != oldTerrain; }));
    EXPECT_EQ(r.pipelineShaderBits(), 6u);
    EXPECT_NE(render_test::terrainOf(r).pipelines().sky(), oldSky);
    EXPECT_EQ(render_test::terrainOf(r).pipelines().variants()->settledCount(), 8);
    EXPECT_TRUE(render_test::terrainOf(r).pipelines().variants()->has(0));
    EXPECT_EQ(render_test::terrainOf(r).pipelines().polarTwins()->count(), std::size_t(r.config().once.terrainVariantCount))
        << "every polar twin completed before the set was installed";
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return seconds.has_value(); }));
    EXPECT_GT(*seconds, 0);
    center.removeObserver(token);
    EXPECT_EQ(log.systemContaining("PERFSWAP rebuild 1 swapped").size(), 1u);

    // The new pipelines draw.
    showEarth();
    v.draw();
    ASSERT_TRUE(v.settle());
    EXPECT_GT(skyLuma(v.pixels(), screenWidth, 0, screenWidth), 30);
}

TEST_F(LowEndRendererTest, WithoutANewVariantZeroTheTerrainKeepsItsPipelines) {
    // Terrain functions that build only while vertex lighting is among the options; the real sky.
    const std::string terrain = R"(
#include "include/nb_bindings.glsl"
#pragma nb_function(vertex, terrainVertex)
#pragma nb_function(fragment, terrainFragment)
#ifndef NB_CONSTANT_23
#define NB_CONSTANT_23 0u
#endif
#ifdef NB_VERTEX
void terrainVertex() { gl_Position = vec4(0, 0, 0.5, 1); }
#endif
#ifdef NB_FRAGMENT
layout(location = 0) out vec4 colour;
float onlyWithVertexLighting[(NB_CONSTANT_23 & 1u) != 0u ? 1 : 0];
void terrainFragment() { colour = vec4(1); }
#endif
)";
    const auto folder = gpu::resourceFolder() / "shaders";
    const auto library = gpu::Library::fromSources(
        device->core(), {{"terrain.glsl", terrain}, {"sky.glsl", render_test::readText(folder / "sky.glsl")}}, {folder});
    ASSERT_TRUE(v.make(library));
    renderer::Renderer& r = *v.renderer;
    const auto oldTerrain = render_test::terrainOf(r).pipelines().variants();
    const auto oldSky = render_test::terrainOf(r).pipelines().sky();

    PerfOptions::set(PerfOption::vertexLighting, false, false);
    EXPECT_TRUE(installedAtAFrameStart(v, [&] { return render_test::terrainOf(r).pipelines().sky() != oldSky; }));
    EXPECT_EQ(render_test::terrainOf(r).pipelines().variants(), oldTerrain);
    EXPECT_THAT(log.systemContaining("PERFSWAP no Real data"),
                ::testing::ElementsAre("Nimbrel: PERFSWAP no Real data only terrain pipeline: the terrain keeps its pipelines"));
    EXPECT_EQ(log.systemContaining("PERFSWAP rebuild 1 swapped").size(), 1u);
}

// The overlay is drawn at the screen's own pixels whatever the render scale: at every rung, the
// normal ones down to the floor and the overload rungs below it, the frame shown is the screen's size
// with the scene scaled under an overlay whose pixels are those it has at full scale. A step shows the
// scene from the next frame on, and the scene fills the screen under an overlay that shows nothing.
TEST(RenderScaleOverlay, AtEveryRungTheOverlayKeepsTheScreensPixelsOverTheScene) {
    constexpr int width = 192, height = 108;
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    // The full class on a CPU rasteriser's rules, whose floor is 0.5 on every screen.
    DeviceClass::Traits kind = DeviceClass::classify(DeviceClass::Override::high, device.get());
    kind.cpuRasterizer = true;
    const DeviceClass::testing::ScopedTraits traits(kind, device);
    render_test::RenderedView v{{double(width), double(height)}};
    ASSERT_TRUE(v.make());
    v.renderer->setPlanet(render_test::sampleWorld("earth", device).planet);
    v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(sunToTheRight())));

    // A title on an opaque plate at the top left, one canvas point a screen pixel.
    const auto root = platform::ui::Layer::make();
    root->setAnchorPoint({0, 0});
    root->setFrame({0, 0, double(width), double(height)});
    const auto title = platform::ui::TextLayer::make();
    title->setFrame({8, 8, 88, 28});
    title->setBackgroundColor(platform::Color::black());
    platform::TextStyle style;
    style.font = platform::Font::system(20, platform::Font::Weight::bold);
    style.color = platform::Color::white();
    title->setString({"Night", style, {}});
    root->addSublayer(title);
    v.renderer->setOverlay(root, {double(width), double(height)});

    const auto frameAt = [&](const RenderScaleRequest& request) {
        v.renderer->applyRenderScale(*v.view, request);
        v.draw();
        EXPECT_TRUE(v.settle());
        return v.pixels();
    };
    const auto titleDiffers = [&](const Pixels& a, const Pixels& b) {
        int count = 0;
        for (int y = 8; y < 36; ++y)
            for (int x = 8; x < 96; ++x)
                for (int c = 0; c < 3; ++c) {
                    const std::size_t i = std::size_t(y) * width + x;
                    count += std::abs(int(a[i][c]) - int(b[i][c])) > 8;
                }
        return count;
    };
    // The sky beside and below the title: lit, brighter towards the Sun on the right.
    const auto sceneShows = [&](const Pixels& px, const std::string& what) {
        EXPECT_GT(skyLuma(px, width, 144, 192), skyLuma(px, width, 0, 48) + 15) << what;
        EXPECT_GT(skyLuma(px, width, 100, 140), 30) << what;
    };

    const Pixels full = frameAt({1, false});
    ASSERT_EQ(full.size(), std::size_t(width) * height);
    sceneShows(full, "full scale");
    int inked = 0;
    for (int x = 8; x < 96; ++x) inked += full[std::size_t(22) * width + x][1] > 200;
    ASSERT_GT(inked, 4) << "the title's letters";

    const struct {
        RenderScaleRequest request;
        platform::Size drawable;
    } rungs[] = {
        {{0.5, false}, {96, 54}},
        {{0.4, true}, {77, 43}},
        {{0.25, true}, {48, 27}},
    };
    for (const auto& rung : rungs) {
        const std::string what = "render scale " + std::to_string(rung.request.scale);
        const Pixels shown = frameAt(rung.request);
        EXPECT_EQ(v.view->drawableSize(), rung.drawable) << what << ": the scene is drawn at the rung's size";
        ASSERT_EQ(shown.size(), std::size_t(width) * height) << what << ": the screen's pixels are shown";
        EXPECT_EQ(titleDiffers(shown, full), 0) << what << ": the title as at full scale";
        sceneShows(shown, what);
    }

    title->setOpacity(0);
    const Pixels bare = frameAt({0.25, true});
    ASSERT_EQ(bare.size(), std::size_t(width) * height);
    sceneShows(bare, "an overlay that shows nothing");
    EXPECT_GT(skyLuma(bare, width, 8, 96), 30) << "the scene where the title was";
    EXPECT_TRUE(v.settle());
}

// A headless run with -snapshotPath, -snapshotAt and -snapshotQuit writes the snapshot of the
// rendered frame and ends the process with status 0 (in a child process: the run ends it).
TEST(HeadlessSnapshot, WritesTheRenderedFrameAndEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The same folder in the child, which runs this test again.
    const auto folder = platform::ProcessInfo::userCachesFolder() / "headless-snapshot";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "shot.png").string();
    const auto run = [&] {
        platform::Defaults::setArguments({"-snapshotPath", path, "-snapshotAt", "0", "-snapshotQuit", "1"});
        render_test::RenderedView v{{64, 48}};
        if (!v.make()) std::exit(2);
        const auto device = DeviceClass::device();
        v.renderer->setPlanet(render_test::sampleWorld("earth", device).planet);
        v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(sunToTheRight())));
        Snapshot::shared().setRevealedAt(platform::mediaTime());
        // The snapshot is due at the first frame: the limit only bounds a hang (a first frame of a
        // sanitized build on a busy machine takes minutes).
        const double deadline = platform::mediaTime() + 300;
        while (platform::mediaTime() < deadline) {
            v.draw();
            platform::RunLoop::main().runFor(0.01);
            // As the program does once its run loop stops.
            if (const auto status = platform::Termination::requestedEnd()) platform::Termination::endProcess(*status);
        }
        std::exit(3); // the snapshot never ended the run
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "SNAPSHOT done, quitting");

    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> png{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto image = platform::decodePNG(png.data(), png.size());
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64u);
    EXPECT_EQ(image->height, 48u);
    // The Earth's sky: lit, bluer than red, brighter towards the Sun on the right (RGBA).
    double left = 0, right = 0, blue = 0, red = 0;
    for (std::uint32_t y = 0; y < 24; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            const std::uint8_t* p = &image->rgba[(std::size_t(y) * 64 + x) * 4];
            if (x < 16) left += p[0] + p[1] + p[2];
            if (x >= 48) right += p[0] + p[1] + p[2];
            blue += p[2];
            red += p[0];
        }
    EXPECT_GT(right, left);
    EXPECT_GT(blue, red);
    EXPECT_GT(left, 0);
}

} // namespace
} // namespace render
