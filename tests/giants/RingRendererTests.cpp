// The rings on the GPU: their assets per world, the shadows between disc and rings, the particles of a
// ring flight culled into the indirect draw, and the golden frames of the sample Saturn.
// NIMBREL_UPDATE_GOLDENS=1 ctest --test-dir build -R Golden rewrites the goldens after an intended change.

#include "NbtxWriter.hpp"
#include "giants/RingRenderer.hpp"
#include "platform/gpu/Buffer.hpp"
#include "render/TestFrameSource.hpp"
#include "renderer/RendererTestSupport.hpp"
#include "renderer/passes/RingsPass.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"
#include "support/golden/GoldenImage.hpp"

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

/// A grey giant of radius 1e7 m with opaque rings from 1.5 to 2.2 radii (no rings with `ringless`).
std::shared_ptr<data::PlanetResources> ringedWorld(const testing_support::TempFolder& folder, const std::string& id,
                                                   bool ringless, const std::shared_ptr<gpu::Device>& device) {
    const auto grey = nbtx::encode(nbtx::mipChain(nbtx::rgba8Unorm, 4, 16, 8, 1,
                                                  [](auto, auto, auto, std::uint8_t* t) { t[0] = t[1] = t[2] = 170, t[3] = 255; }));
    folder.write(id + "/grey.nbt", std::string(grey.begin(), grey.end()));
    folder.write(id + "/lit.nbt", halfStrip(64, 0x3a00 /* 0.75 */, 0x3c00 /* 1 */));
    folder.write(id + "/fine.nbt", halfStrip(64, 0x3c00, 0x3c00));
    const std::string manifest = R"({"id": ")" + id + R"(", "name": "Ringed", "radius": 1e7, "flattening": 0,
        "minHeight": 0, "maxHeight": 0, "tour": "tour.json", "kind": "giant",
        "layers": [{"id": "g", "originDeg": [-180, 90], "sizeDeg": [360, 180], "global": true, "color": "grey.nbt"}],
        "giant": {"ringOpacity": )" + std::string(ringless ? "0" : "1") + R"(},
        "rings": {"innerRadius": 1.5e7, "outerRadius": 2.2e7, "profile": "lit.nbt", "unlitProfile": "lit.nbt",
                  "fineProfile": "fine.nbt"}})";
    folder.write(id + "/planet.json", manifest);
    return data::PlanetResources::make(platform::json::decode<data::PlanetManifest>(manifest), folder.path() / id, device);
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
    EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }, 60));
    v.renderer->setPlanet(planet);
    v.renderer->frameSource = TestFrameSource::closure(std::move(source));
    v.draw();
    EXPECT_TRUE(v.settle());
    Drawn d;
    d.pixels = v.pixels();
    auto* rings = render_test::passOf<RingsPass>(*v.renderer, "rings").renderer();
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
    const auto ringed = draw(ringedWorld(folder, "ringed", false, device), std::make_shared<TestFrameSource>(input, 0.0));
    const auto plain = draw(ringedWorld(folder, "plain", true, device), std::make_shared<TestFrameSource>(input, 0.0));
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
    const auto planet = ringedWorld(folder, "ringed", false, device);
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
    EXPECT_EQ(log.systemContaining("rings ringed: profile 64, fine 64 texels").size(), 1u);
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

} // namespace
} // namespace render::ring_frames
