// The low-end class's layer caches in the renderer's frames: the ground drawn through the caches is
// the ground drawn from the layers, the cached heights are the heights the layers give, and switching
// the caches' options off swaps the pipelines and lets go of the caches.
// NIMBREL_UPDATE_GOLDENS=1 ctest --test-dir build -R Golden rewrites the golden after an intended change.

#include "RendererTestSupport.hpp"
#include "SiteFramePlayer.hpp"

#include "data/resources/PlanetResources.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/frame/TestFrameSource.hpp"
#include "renderer/passes/TerrainRenderer.hpp"
#include "support/golden/GoldenImage.hpp"
#include "terrain/LayerCache.hpp"
#include "terrain/LayerColorCache.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace render {
namespace {

constexpr platform::Size frameSize{160, 90};

class LayerCacheGolden : public ::testing::Test {
protected:
    void SetUp() override {
        device = DeviceClass::device();
        ASSERT_TRUE(device);
        // Budgets that fill both caches within a few frames, and a colour cache small enough for it.
        settings.emplace(std::vector<std::string>{"-lcacheBudget", "8", "-lcacheColorN", "160", "-lcacheColorBudget",
                                                  "4000000", "-lcacheCheck", "1"});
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

    const terrain::LayerCache* cache() { return render_test::terrainOf(*v.renderer).layerCache(); }

    /// Draws frames of the standing camera until the caches have nothing left to fill, and at least
    /// the frames the ground probe takes to settle. How many that takes depends on the kernels' builds
    /// in the background: only the hang bound limits them.
    bool drawUntilFilled() {
        v.draw(8);
        return render_test::eventually([&] {
            v.draw();
            if (!v.settle()) return false;
            const auto* c = cache();
            if (c && c->active && c->colorActive && c->lastTexels() == 0 && c->color().texture() &&
                c->color().table().kMin <= c->color().table().kMax)
                return true;
            platform::RunLoop::main().runFor(0.01); // the kernels' builds hand over on the main queue
            return false;
        });
    }

    platform::PNGImage frame() {
        const auto pixels = v.pixels();
        if (pixels.size() != std::size_t(frameSize.width * frameSize.height)) return {};
        return golden::fromBGRA(pixels.front().data(), std::uint32_t(frameSize.width), std::uint32_t(frameSize.height));
    }

    std::shared_ptr<gpu::Device> device;
    std::optional<render_test::Settings> settings;
    std::unique_ptr<DeviceClass::testing::ScopedTraits> traits;
    render_test::LogCapture log;
    render_test::RenderedView v{frameSize};
};

TEST_F(LayerCacheGolden, TheGroundThroughTheCachesIsTheGroundFromTheLayers) {
    ASSERT_TRUE(v.make());
    renderer::Renderer& r = *v.renderer;
    const auto world = render_test::sampleWorld("moon", device);
    const auto& sites = world.tour.sites;
    const auto site = std::find_if(sites.begin(), sites.end(), [](const auto& s) { return s.id == "rim"; });
    ASSERT_NE(site, sites.end());
    world.planet->activate(site->layers.value_or(std::vector<data::PlanetManifest::Layer>{}));
    ASSERT_TRUE(render_test::eventually([&] { return r.pipelinesWarm(); }));
    ASSERT_EQ(r.pipelineShaderBits() & 6u, 6u) << "the low-end pipelines read both caches";
    r.setPlanet(world.planet);
    r.setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(*site, 6.0, 0.0)));

    ASSERT_TRUE(drawUntilFilled());
    EXPECT_EQ(log.systemContaining("LCACHE on: 24 slices of 264 x 264 (12.8 MB)").size(), 1u);
    EXPECT_EQ(log.systemContaining("LCACHE color on: 12 levels of 160 x 160 rgba16Float").size(), 1u);

    // The check kernel: every cached height of every published level is the one the layers give.
    auto* c = render_test::terrainOf(r).layerCache();
    const int published = int(std::count_if(c->table().begin(), c->table().end(), [](const auto& e) { return e.flags & 1; }));
    EXPECT_GE(published, 4);
    const auto checks = c->checkNow(*r.queue());
    EXPECT_EQ(int(checks.size()), published);
    for (const auto& [level, result] : checks) {
        EXPECT_GT(result.compared, 0u) << level;
        EXPECT_EQ(result.off, 0u) << level;
        EXPECT_LT(result.maxDh, 1.0f) << level;
    }
    const platform::PNGImage cached = frame();
    EXPECT_TRUE(golden::matchesGolden("moon-rim-lowend", cached));

    // Both options off: the pipelines without the caches take over and the caches let go, once each.
    PerfOptions::set(PerfOption::layerCache, false, false);
    PerfOptions::set(PerfOption::colorCache, false, false);
    // The pipelines without the caches build in the background, for as long as the machine's load makes it.
    ASSERT_TRUE(render_test::eventually([&] {
        platform::RunLoop::main().runFor(0.02);
        v.draw();
        return v.settle() && (r.pipelineShaderBits() & 6u) == 0 && !cache()->active && !cache()->colorActive;
    }));
    v.draw(2);
    ASSERT_TRUE(v.settle());
    EXPECT_EQ(log.systemContaining("LCACHE off (released)").size(), 1u);
    EXPECT_EQ(log.systemContaining("LCACHE color off (released)").size(), 1u);
    EXPECT_EQ(cache()->buffer(), nullptr);
    EXPECT_EQ(cache()->color().texture(), nullptr);
    EXPECT_TRUE(golden::matchesGolden("moon-rim-lowend", frame())) << "the same ground without the caches";
}

// A CPU rasteriser draws the ground with a twin that reads the colour cache alone while the cache's
// coarsest window holds all the ground in view. While the cache still fills its finer levels, the
// ground's own pipeline gives a pixel that wants one of them the colour layers' colour; the twin
// cannot, and drew those pixels from the coarse levels' texels, a blur, as soon as it was built. It
// waits until the cache holds every level it plans.
TEST(LayerCacheFrames, TheColourCacheTwinWaitsUntilTheCacheHoldsEveryLevel) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    DeviceClass::Traits t = DeviceClass::classify(DeviceClass::Override::low, device.get());
    t.cpuRasterizer = true;
    const DeviceClass::testing::ScopedTraits traits(t, device);
    testing::resetPerfOptions();
    {
        // A budget that fills a level in a hundred frames or so, so that the twin is built well before
        // the finest.
        const render_test::Settings settings({"-lcacheColorBudget", "4000"});
        SiteFramePlayer frames(frameSize, "moon");
        ASSERT_FALSE(frames.play("plain", 0.0, 30.0, 4.0).empty());
        ASSERT_TRUE(frames.site);
        frames.v.renderer->setFrameSource(TestFrameSource::closure(
            std::make_shared<TestFrameSource>(TestFrameSource(*frames.site, 4.0).next(), 0.0)));
        const auto& terrain = render_test::terrainOf(*frames.v.renderer);
        const auto* cache = terrain.layerCache();
        ASSERT_TRUE(cache);
        const auto filling = [&] {
            const auto& table = cache->color().table();
            return table.kMin <= table.kMax && !cache->color().holdsEveryPlannedLevel();
        };
        // Until the twin is built and drawn once, and the cache's coarsest level is ready.
        bool drawnWhileFilling = false;
        ASSERT_TRUE(render_test::eventually([&] {
            frames.v.draw();
            if (!frames.v.settle()) return true;
            drawnWhileFilling = drawnWhileFilling || (filling() && terrain.colourCacheAloneDrawn());
            return !terrain.cacheAloneTwinPending() && terrain.cacheAloneTwinsDrawn() > 0 && filling();
        }));
        ASSERT_TRUE(filling()) << "the cache still fills its finer levels";
        for (int i = 0; i < 4; ++i) {
            frames.v.draw();
            ASSERT_TRUE(frames.v.settle());
            drawnWhileFilling = drawnWhileFilling || (filling() && terrain.colourCacheAloneDrawn());
        }
        EXPECT_FALSE(drawnWhileFilling) << "the twin drew the ground while finer levels were empty";
    }
    testing::resetPerfOptions();
}

} // namespace
} // namespace render
