// The rings on the GPU: their assets per world, the shadows between disc and rings, a sheet without
// moire towards its horizon, the particles of a ring flight culled into the indirect draw and cut by
// the sheet where they cross it, and the golden frames of the sample Saturn.
// NIMBREL_UPDATE_GOLDENS=1 ctest --test-dir build -R Golden rewrites the goldens after an intended change.

#include "NbtxWriter.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "giants/RingFrame.hpp"
#include "giants/RingRenderer.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/frame/FrameUniforms.hpp"
#include "render/frame/TestFrameSource.hpp"
#include "renderer/RendererTestSupport.hpp"
#include "renderer/passes/RingsPass.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"
#include "support/golden/GoldenImage.hpp"
#include "support/gpu/GpuTestFixture.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace render::ring_frames {
namespace {

using Pixels = std::vector<std::array<std::uint8_t, 4>>;
constexpr int W = 240, H = 135;

double luminance(const std::array<std::uint8_t, 4>& bgra) { return 0.0722 * bgra[0] + 0.7152 * bgra[1] + 0.2126 * bgra[2]; }
double at(const Pixels& p, int x, int y) { return luminance(p[std::size_t(y * W + x)]); }

/// A flat RGBA16Float strip of `count` texels, each (v, v, v, alpha).
std::string halfStrip(std::uint32_t count, std::uint16_t grey, std::uint16_t alpha) {
    const auto bytes = nbtx::encode(nbtx::mipChain(115, 8, count, 1, 1, [&](auto, auto, auto, std::uint8_t* t) {
        const std::uint16_t v[4] = {grey, grey, grey, alpha};
        std::memcpy(t, v, 8);
    }));
    return {bytes.begin(), bytes.end()};
}

/// A strip of `count` texels alternating between 0 and 1, the finest structure a profile can hold.
std::string stripedStrip(std::uint32_t count) {
    const auto bytes = nbtx::encode(nbtx::mipChain(115, 8, count, 1, 1, [&](auto, std::uint32_t x, auto, std::uint8_t* t) {
        const std::uint16_t v = x % 2 ? 0x3c00 : 0;
        const std::uint16_t texel[4] = {v, v, v, 0x3c00};
        std::memcpy(t, texel, 8);
    }));
    return {bytes.begin(), bytes.end()};
}

/// How a fixture world's rings are made.
struct RingFixture {
    bool ringless = false;            // rings of no opacity
    std::string fine;                 // the fine profile's file (flat and opaque when empty)
    std::string extra;                // more keys of the rings block, each with a leading comma
};

/// A grey giant of radius 1e7 m with opaque rings from 1.5 to 2.2 radii.
std::shared_ptr<data::PlanetResources> ringedWorld(const testing_support::TempFolder& folder, const std::string& id,
                                                   const RingFixture& rings, const std::shared_ptr<gpu::Device>& device) {
    const auto grey = nbtx::encode(nbtx::mipChain(nbtx::rgba8Unorm, 4, 16, 8, 1,
                                                  [](auto, auto, auto, std::uint8_t* t) { t[0] = t[1] = t[2] = 170, t[3] = 255; }));
    folder.write(id + "/grey.nbt", std::string(grey.begin(), grey.end()));
    folder.write(id + "/lit.nbt", halfStrip(64, 0x3a00 /* 0.75 */, 0x3c00 /* 1 */));
    folder.write(id + "/fine.nbt", rings.fine.empty() ? halfStrip(64, 0x3c00, 0x3c00) : rings.fine);
    const std::string manifest = R"({"id": ")" + id + R"(", "name": "Ringed", "radius": 1e7, "flattening": 0,
        "minHeight": 0, "maxHeight": 0, "tour": "tour.json", "kind": "giant",
        "layers": [{"id": "g", "originDeg": [-180, 90], "sizeDeg": [360, 180], "global": true, "color": "grey.nbt"}],
        "giant": {"ringOpacity": )" + std::string(rings.ringless ? "0" : "1") + R"(},
        "rings": {"innerRadius": 1.5e7, "outerRadius": 2.2e7, "profile": "lit.nbt", "unlitProfile": "lit.nbt",
                  "fineProfile": "fine.nbt")" + rings.extra + R"(}})";
    folder.write(id + "/planet.json", manifest);
    return data::PlanetResources::make(platform::json::decode<data::PlanetManifest>(manifest), folder.path() / id, device);
}

/// A camera `height` metres above the fixture's ring plane, `r` metres from the axis at longitude 0,
/// looking along `forward` (body-fixed) with the ring pole up.
data::CameraPose overTheSheet(double height, glm::dvec3 forward, double r = 1.8e7) {
    data::CameraPose camera;
    camera.latDeg = std::asin(height / r) * 180 / 3.14159265358979;
    camera.altitude = r - 1e7;
    camera.fovYDeg = 50;
    camera.bodyFrame = data::CameraPose::BodyFrame{forward, {0, 0, 1}};
    return camera;
}

struct Drawn {
    Pixels pixels;
    std::uint32_t instances = 0;
    bool particles = false;
};

/// The first frame of `planet` from a fresh renderer with its pipelines built; the ring renderer's
/// indirect count of the frame's slot with it.
Drawn draw(const std::shared_ptr<data::PlanetResources>& planet, std::shared_ptr<TestFrameSource> source) {
    render_test::RenderedView v{{W, H}};
    EXPECT_TRUE(v.make());
    if (!v.renderer) return {};
    EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
    v.renderer->setPlanet(planet);
    v.renderer->setFrameSource(TestFrameSource::closure(std::move(source)));
    v.draw();
    EXPECT_TRUE(v.settle());
    Drawn d;
    d.pixels = v.pixels();
    auto* rings = render_test::passOf<renderer::RingsPass>(*v.renderer, "rings").renderer();
    EXPECT_TRUE(rings);
    if (!rings) return d;
    for (int slot = 0; slot < 3; ++slot) {
        if (!rings->particlesDrawn(slot)) continue;
        d.particles = true;
        std::uint32_t count = 0;
        std::memcpy(&count, static_cast<const std::uint8_t*>(rings->argumentBuffer(slot)->contents()) + 4, 4);
        d.instances = std::max(d.instances, count);
    }
    return d;
}

TEST(RingFrames, RingsAndDiscShadowEachOther) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    testing_support::TempFolder folder;
    // Over the north pole, four radii up, looking down; the Sun low on the south side of the rings in
    // +x, so that the camera sees the unlit face, the rings' shadow falls on the northern hemisphere
    // towards +x and the planet's shadow on the rings towards -x.
    FrameInput input;
    input.camera.latDeg = 90;
    input.camera.altitude = 3e7;
    input.camera.pitchDeg = -90;
    input.camera.fovYDeg = 60;
    input.sunDirection = glm::normalize(glm::dvec3(1, 0, -0.35));
    const auto ringed = draw(ringedWorld(folder, "ringed", {}, device), std::make_shared<TestFrameSource>(input, 0.0));
    const auto plain = draw(ringedWorld(folder, "plain", {.ringless = true}, device), std::make_shared<TestFrameSource>(input, 0.0));
    ASSERT_EQ(ringed.pixels.size(), std::size_t(W * H));
    ASSERT_EQ(plain.pixels.size(), ringed.pixels.size());
    // Find the screen axis of +x: the side of the disc the Sun lights.
    const int cx = W / 2, cy = H / 2;
    const double right = at(plain.pixels, cx + 15, cy), left = at(plain.pixels, cx - 15, cy);
    const double up = at(plain.pixels, cx, cy - 15), down = at(plain.pixels, cx, cy + 15);
    const double brightest = std::max({right, left, up, down});
    const int dx = brightest == right ? 1 : brightest == left ? -1 : 0, dy = brightest == down ? 1 : brightest == up ? -1 : 0;
    ASSERT_GT(brightest, 20);
    // Along that axis the rings' shadow makes a band on the disc darker than the ringless disc.
    double deepest = 1;
    for (int s = 2; s < 34; ++s) {
        const double lit = at(plain.pixels, cx + s * dx, cy + s * dy);
        if (lit > 20) deepest = std::min(deepest, at(ringed.pixels, cx + s * dx, cy + s * dy) / lit);
    }
    EXPECT_LT(deepest, 0.5);
    // The rings (1.5 to 2.2 radii: about 40 to 58 pixels out) are darker behind the planet than beside it.
    const int r = 48;
    const double behind = at(ringed.pixels, cx - r * dx, cy - r * dy);
    const double beside = at(ringed.pixels, cx - r * dy, cy + r * dx);
    EXPECT_GT(beside, 2 * behind + 2) << beside << " " << behind;
}

/// The mean difference between neighbouring pixels over `rows` rows from `first`, in 8-bit luminance:
/// what patterns finer than a few pixels add to a frame.
double roughness(const Pixels& p, int first, int rows) {
    double sum = 0;
    int n = 0;
    for (int y = first; y < first + rows && y + 1 < H; ++y)
        for (int x = 0; x + 1 < W; ++x, ++n) sum += std::abs(at(p, x + 1, y) - at(p, x, y)) + std::abs(at(p, x, y + 1) - at(p, x, y));
    return n ? sum / n : 0;
}

/// The first row under the black sky of a view along the sheet: the first that is not even, or that is
/// lit in the middle.
int sheetHorizon(const Pixels& p) {
    int horizon = 0;
    while (horizon < H && roughness(p, horizon, 1) == 0 && at(p, W / 2, horizon) < 2) ++horizon;
    return horizon;
}

TEST(RingFrames, SheetNearItsHorizonShowsNoPatternFinerThanItsPixels) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    testing_support::TempFolder folder;
    // Wakes (50 m) and a fine structure alternating every 10 m, 40 m over the sheet 40 km outside its
    // inner edge. Within a few rows of the horizon a pixel spans several wake wavelengths and fine
    // texels, looking along the orbits (the wakes' ridges run nearly that way) as well as out across
    // the rings (across the fine structure): the sheet must show their mean there, not a moire.
    const auto world = ringedWorld(folder, "striped", {.fine = stripedStrip(8191), .extra = R"(, "fineTexelMetres": 10)"}, device);
    const struct {
        const char* view;
        glm::dvec3 forward;
    } views[] = {{"along the orbits", {0, 1, 0}}, {"out across the rings", {1, 0, 0}}};
    for (const auto& v : views) {
        SCOPED_TRACE(v.view);
        FrameInput input;
        input.camera = overTheSheet(40, v.forward, 1.504e7);
        input.sunDirection = glm::normalize(glm::dvec3(0.5, 0.3, 0.8));
        const auto d = draw(world, std::make_shared<TestFrameSource>(input, 0.0));
        ASSERT_EQ(d.pixels.size(), std::size_t(W * H));
        const int horizon = sheetHorizon(d.pixels);
        ASSERT_GT(horizon, H / 3);
        ASSERT_LT(horizon, 2 * H / 3);
        // The sheet itself is there and lit; only its fine pattern must go.
        EXPECT_GT(at(d.pixels, W / 2, horizon + 4), 20);
        EXPECT_LT(roughness(d.pixels, horizon + 1, 4), 1.5);
    }
}

/// The mean over `rows` rows from `first` of each row's spread of brightness across the frame.
double rowSpread(const Pixels& p, int first, int rows) {
    double spread = 0;
    int n = 0;
    for (int y = first; y < first + rows && y < H; ++y, ++n) {
        double sum = 0, squares = 0;
        for (int x = 0; x < W; ++x) sum += at(p, x, y), squares += at(p, x, y) * at(p, x, y);
        spread += std::sqrt(std::max(squares / W - (sum / W) * (sum / W), 0.0));
    }
    return n ? spread / n : 0;
}

TEST(RingFrames, WakeRidgesSeenEndOnDoNotLineUpIntoStreaksTowardsTheHorizon) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    testing_support::TempFolder folder;
    // An even sheet with its wakes (50 m), seen from 40 m over it along the orbits, the way the wakes'
    // ridges run: a few rows under the horizon a pixel spans many of the ridges' clumps along their
    // length, and the sheet there must look as even as the clumps' mean, not streaked by ridges that
    // run on without end towards their vanishing points.
    const auto world = ringedWorld(folder, "even", {}, device);
    FrameInput input;
    input.camera = overTheSheet(40, {0, 1, 0}, 1.504e7);
    input.sunDirection = glm::normalize(glm::dvec3(0.5, 0.3, 0.8));
    const auto d = draw(world, std::make_shared<TestFrameSource>(input, 0.0));
    ASSERT_EQ(d.pixels.size(), std::size_t(W * H));
    const int horizon = sheetHorizon(d.pixels);
    ASSERT_GT(horizon, H / 3);
    ASSERT_LT(horizon, 2 * H / 3);
    EXPECT_GT(at(d.pixels, W / 2, horizon + 4), 20) << "the sheet is lit";
    EXPECT_LT(rowSpread(d.pixels, horizon + 2, 8), 1.2) << "streaks in the rows under the horizon";
}

// Seen from above, the wakes are clumps about a wavelength long, each of its own strength: five
// wavelengths along any direction the sheet differs about as much as five wavelengths along any other.
// Ridges that ran on unbroken made the sheet along them alike far more than across them, and seen
// end-on from inside the rings those ridges lined up into a fan of streaks to the horizon.
TEST(RingFrames, WakeRidgesBreakIntoClumps) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    testing_support::TempFolder folder;
    const auto world = ringedWorld(folder, "even", {}, device);
    // 870 m over the sheet looking down, D to the right of the frame: a pixel spans about 6 m, a
    // wavelength (50 m) about 8 pixels.
    FrameInput input;
    input.camera = overTheSheet(870, {0, 1, 0});
    input.camera.bodyFrame = data::CameraPose::BodyFrame{{0, 0, -1}, {0, 1, 0}};
    input.sunDirection = glm::normalize(glm::dvec3(0.5, 0.3, 0.8));
    const auto d = draw(world, std::make_shared<TestFrameSource>(input, 0.0));
    ASSERT_EQ(d.pixels.size(), std::size_t(W * H));
    EXPECT_GT(at(d.pixels, W / 2, H / 2), 20) << "the sheet is lit";
    const double pixelMetres = 2 * 870 * std::tan(25 * 3.14159265358979 / 180) / H;
    const double shift = 5 * 50 / pixelMetres;
    double least = 1e9, most = 0;
    for (int degrees = 0; degrees < 180; degrees += 10) {
        const double a = degrees * 3.14159265358979 / 180;
        const int dx = int(std::lround(shift * std::cos(a))), dy = int(std::lround(shift * std::sin(a)));
        double sum = 0;
        int n = 0;
        for (int y = std::max(0, -dy); y < H - std::max(0, dy); ++y)
            for (int x = std::max(0, -dx); x < W - std::max(0, dx); ++x, ++n) sum += std::abs(at(d.pixels, x + dx, y + dy) - at(d.pixels, x, y));
        const double apart = sum / std::max(n, 1);
        least = std::min(least, apart), most = std::max(most, apart);
    }
    EXPECT_GT(most, 1.0) << "the wakes show";
    EXPECT_GT(least, 0.6 * most) << "the sheet five wavelengths along the likest direction against the least alike";
}

TEST(RingFrames, WakesStayPutWhereTheCamerasWrappedPlaceWraps) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    testing_support::TempFolder folder;
    const auto world = ringedWorld(folder, "ringed", {}, device);
    // Outside a ring flight the shearing frame's along-the-ring coordinate is the inner radius times
    // the azimuth; the camera's is handed to the sheet wrapped to 8192 m. Half a metre before and
    // after it wraps, the wakes must lie where they lay.
    const double degreesPerMetre = 180 / 3.14159265358979 / 1.5e7;
    Pixels frames[2];
    for (int i = 0; i < 2; ++i) {
        FrameInput input;
        input.camera = overTheSheet(40, {0, 1, 0});
        input.camera.lonDeg = (8192 + (i ? 0.5 : -0.5)) * degreesPerMetre;
        input.camera.bodyFrame->forward = {-std::sin(input.camera.lonDeg / 180 * 3.14159265358979),
                                           std::cos(input.camera.lonDeg / 180 * 3.14159265358979), 0};
        input.sunDirection = glm::normalize(glm::dvec3(0.5, 0.3, 0.8));
        frames[i] = draw(world, std::make_shared<TestFrameSource>(input, 0.0)).pixels;
        ASSERT_EQ(frames[i].size(), std::size_t(W * H));
    }
    double change = 0;
    for (int y = H / 2; y < H; ++y)
        for (int x = 0; x < W; ++x) change += std::abs(at(frames[1], x, y) - at(frames[0], x, y));
    EXPECT_LT(change / (W * (H - H / 2)), 0.5);
    EXPECT_GT(at(frames[0], W / 2, H - 10), 20);
}

TEST(RingFrames, ParticlesOnlyInARingFlightAndCulledToTheView) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    const auto world = render_test::sampleWorld("saturn", device);
    ASSERT_EQ(world.tour.sites.size(), 2u);
    const auto above = draw(world.planet, std::make_shared<TestFrameSource>(world.tour.sites[0], 5.0, 0.0));
    EXPECT_FALSE(above.particles);
    const auto flight = draw(world.planet, std::make_shared<TestFrameSource>(world.tour.sites[1], 5.0, 0.0));
    EXPECT_TRUE(flight.particles);
    EXPECT_GT(flight.instances, 0u);
    EXPECT_LT(flight.instances, giants::RingRenderer::particleCapacity);
}

// The ring flight looks along the sheet with Saturn to one side: at its start, middle and end the
// half of the view above the sheet shows the planet's disc, where a view straight along the orbit left
// it black (the planet lies a right angle away, and the stars are too faint for the sunlit rings' eye).
TEST(RingFrames, TheRingFlightShowsSaturnAboveTheSheet) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    const auto world = render_test::sampleWorld("saturn", device);
    ASSERT_EQ(world.tour.sites.size(), 2u);
    for (const double time : {5.0, 15.0, 25.0}) {
        SCOPED_TRACE(time);
        const auto d = draw(world.planet, std::make_shared<TestFrameSource>(world.tour.sites[1], time, 0.0));
        ASSERT_EQ(d.pixels.size(), std::size_t(W * H));
        int lit = 0;
        for (int y = 0; y < H / 2 - 4; ++y)
            for (int x = 0; x < W; ++x) lit += at(d.pixels, x, y) > 20;
        EXPECT_GT(lit, W * H / 20) << "lit pixels above the sheet";
    }
}

TEST(GoldenFrames, SaturnWithRingsAndARingFlight) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    const auto world = render_test::sampleWorld("saturn", device);
    ASSERT_EQ(world.tour.sites.size(), 2u);
    const struct {
        const char* golden;
        std::size_t site;
    } scenes[] = {{"saturn-rings", 0}, {"saturn-ring-flight", 1}};
    for (const auto& scene : scenes) {
        SCOPED_TRACE(scene.golden);
        const auto d = draw(world.planet, std::make_shared<TestFrameSource>(world.tour.sites[scene.site], 6.0, 0.0));
        ASSERT_EQ(d.pixels.size(), std::size_t(W * H));
        EXPECT_TRUE(golden::matchesGolden(scene.golden, golden::fromBGRA(d.pixels.front().data(), W, H)));
    }
}

TEST(RingAssetsOnTheGpu, LoadedOncePerWorld) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    testing_support::TempFolder folder;
    testing_support::LogCapture log;
    const auto planet = ringedWorld(folder, "ringed", {}, device);
    auto manifest = testing_support::readText(folder.path() / "ringed/planet.json");
    int loads = 0;
    giants::RingAssetCache cache([&](const data::PlanetResources& p) {
        ++loads;
        return giants::loadRingAssets(p, *device);
    });
    const auto a = cache.assets(planet);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->fineCPU.size(), 64u);
    EXPECT_EQ(a->coarseCPU.size(), 64u);
    EXPECT_EQ(cache.assets(planet), a);
    EXPECT_EQ(loads, 1);

    // Without a fine profile: no assets, no message, and no second try for the same world.
    log.clear();
    std::string bare = manifest;
    const std::string fine = R"("fineProfile": "fine.nbt")";
    bare.replace(bare.find(fine), fine.size(), R"("fineCount": 3)");
    folder.write("bare/planet.json", bare);
    folder.write("bare/lit.nbt", halfStrip(64, 0x3a00, 0x3c00));
    const auto barePlanet = data::PlanetResources::make(platform::json::decode<data::PlanetManifest>(bare), folder.path() / "bare", device);
    EXPECT_FALSE(cache.assets(barePlanet));
    EXPECT_FALSE(cache.assets(barePlanet));
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(log.count("ring"), 0u);

    // A texture that does not load: logged, no assets.
    folder.write("broken/planet.json", manifest);
    folder.write("broken/lit.nbt", "not a texture");
    const auto broken = data::PlanetResources::make(platform::json::decode<data::PlanetManifest>(manifest), folder.path() / "broken", device);
    EXPECT_FALSE(giants::loadRingAssets(*broken, *device));
    EXPECT_EQ(log.systemContaining("ring textures unavailable: ").size(), 1u);
}


/// One particle and the ring sheet, drawn with the ring renderer's pipelines and depth states into a
/// small frame of their own, so that a test can place the particle.
class RingParticleDraw : public testing_support::GpuTest {
protected:
    static constexpr std::uint32_t side = 96;
    static constexpr gpu::PixelFormat colourFormat = gpu::PixelFormat::rgba8Unorm;
    static constexpr gpu::PixelFormat depthFormat = gpu::PixelFormat::depth32Float;

    /// The frame's luminance, row by row; `particle` is the centre relative to the camera along D, T, N
    /// and the radius, metres.
    std::vector<double> draw(const data::PlanetResources& planet, const giants::RingAssets& assets,
                             const data::CameraPose& camera, glm::vec4 particle, bool sheet) {
        const auto pipelines = giants::RingRenderer::makePipelines(render::PipelineFactory(device, library), colourFormat, depthFormat);
        const glm::dvec3 sun = glm::normalize(glm::dvec3(0.5, 0.3, 0.8));
        giants::RingFrame f;
        f.camera = camera;
        f.planetRadius = planet.manifest().radius;
        f.sunDirection = sun;
        f.enhanced = false;
        f.drawableHeight = side;
        const auto ring = giants::composeRingPrepass(assets, f, giants::RingSettings{}).uniforms;
        const glm::dmat4 viewProj = data::CameraMath::projection(camera.fovYDeg, 1, 0.2) * data::CameraMath::viewMatrix(camera);
        gpu::NBFrameUniforms u;
        FrameUniforms::fillHeader(u, {.manifest = planet.manifest(), .camera = camera, .sunDirection = sun,
                                      .viewProj = viewProj, .aspect = 1});
        const auto frameBuffer = device->makeBuffer(&u, sizeof u);
        const auto ringBuffer = device->makeBuffer(&ring, sizeof ring);
        const glm::vec4 record[2] = {particle, {1, 3, 0, 0}};
        const auto particleBuffer = device->makeBuffer(record, sizeof record);

        auto colourDescriptor = gpu::TextureDescriptor::texture2D(colourFormat, side, side, false);
        colourDescriptor.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
        const auto colour = device->makeTexture(colourDescriptor);
        auto depthDescriptor = gpu::TextureDescriptor::texture2D(depthFormat, side, side, false);
        depthDescriptor.usage = gpu::TextureUsage::renderTarget;
        depthDescriptor.storageMode = gpu::StorageMode::gpuPrivate;
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = colour;
        pass.colorAttachments[0].loadAction = gpu::LoadAction::clear;
        pass.colorAttachments[0].clearColor = {0, 0, 0, 1};
        pass.depthAttachment.texture = device->makeTexture(depthDescriptor);
        pass.depthAttachment.clearDepth = 0; // reversed depth

        const auto cb = queue->makeCommandBuffer();
        const auto enc = cb->makeRenderCommandEncoder(pass);
        enc->setCullMode(gpu::CullMode::none);
        enc->setRenderPipelineState(pipelines.particles);
        enc->setDepthStencilState(device->makeDepthStencilState({gpu::CompareFunction::greater, true, "particle"}));
        enc->setVertexBuffer(frameBuffer, 0, 0);
        enc->setVertexBuffer(ringBuffer, 0, 1);
        enc->setVertexBuffer(particleBuffer, 0, 2);
        enc->setFragmentBuffer(frameBuffer, 0, 0);
        enc->setFragmentBuffer(ringBuffer, 0, 1);
        enc->drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, 1);
        if (sheet) {
            gpu::SamplerDescriptor sd;
            sd.minFilter = sd.magFilter = gpu::SamplerMinMagFilter::linear;
            sd.mipFilter = gpu::SamplerMipFilter::linear;
            enc->setRenderPipelineState(pipelines.sheet);
            enc->setDepthStencilState(device->makeDepthStencilState({gpu::CompareFunction::greaterEqual, false, "sheet"}));
            enc->setFragmentTexture(assets.profile, 0);
            enc->setFragmentTexture(assets.unlit, 1);
            enc->setFragmentTexture(assets.fine, 2);
            enc->setFragmentSamplerState(device->makeSampler(sd), 0);
            enc->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
        }
        enc->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
        std::vector<std::array<std::uint8_t, 4>> rgba(std::size_t(side) * side);
        EXPECT_TRUE(colour->getBytes(rgba.data(), side * 4, 0, gpu::Region::make2D(0, 0, side, side), 0));
        std::vector<double> out;
        for (const auto& p : rgba) out.push_back(0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]);
        return out;
    }
};

TEST_F(RingParticleDraw, AParticleIsASunlitSphereThatTheSheetCutsAlongItsCurvedSection) {
    testing_support::TempFolder folder;
    const auto planet = ringedWorld(folder, "ringed", {}, device);
    const auto assets = giants::loadRingAssets(*planet, *device);
    ASSERT_TRUE(assets);
    // 20 m over the opaque sheet, looking 50 degrees down along the orbits at a 7 m particle centred in
    // the sheet's plane, the Sun outwards and above: the sheet hides the particle's lower half, and the
    // edge where it does is the near half of the circle the plane cuts from the sphere, lowest below
    // the centre.
    const double pitch = 50 * 3.14159265358979 / 180;
    const auto camera = overTheSheet(20, {0, std::cos(pitch), -std::sin(pitch)});
    const glm::vec4 particle(0, float(20 / std::tan(pitch)), -20, 7);
    const auto alone = draw(*planet, *assets, camera, particle, false);
    const auto withSheet = draw(*planet, *assets, camera, particle, true);
    const int n = int(side);
    int left = n, right = -1, top = n, bottom = -1, brightest = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const std::size_t i = std::size_t(y * n + x);
            if (alone[i] <= 3) continue;
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
            if (alone[i] > alone[std::size_t(brightest)]) brightest = int(i);
        }
    ASSERT_GT(right - left, 30);
    ASSERT_LT(right - left, n - 4);
    // Lit from the Sun's side: outwards (to the right in this view) and from above the sheet.
    EXPECT_GT(brightest % n, (left + right) / 2);
    EXPECT_LT(brightest / n, (top + bottom) / 2);
    // The first row, from the top of the particle down, where the sheet covers it.
    const auto cut = [&](int x) {
        int y = 0;
        while (y < n && alone[std::size_t(y * n + x)] <= 3) ++y;
        while (y < n && std::abs(withSheet[std::size_t(y * n + x)] - alone[std::size_t(y * n + x)]) < 8) ++y;
        return y;
    };
    const int middle = (left + right) / 2, reach = (right - left) * 7 / 20;
    EXPECT_GE(cut(middle) - cut(middle - reach), 3) << cut(middle) << " " << cut(middle - reach);
    EXPECT_GE(cut(middle) - cut(middle + reach), 3) << cut(middle) << " " << cut(middle + reach);
}

} // namespace
} // namespace render::ring_frames
