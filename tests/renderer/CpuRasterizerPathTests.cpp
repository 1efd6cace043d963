// The paths a CPU rasteriser takes in place of its class's own: for each, a frame drawn both ways, the
// class's own path matching its golden and the CPU rasteriser's path within the golden tolerance of it,
// and the CPU rasteriser's path shown to be the one taken.
// NIMBREL_UPDATE_GOLDENS=1 ctest --test-dir build -R CpuRasterizerPaths rewrites the goldens.

#include "RendererTestSupport.hpp"
#include "support/VirtualTime.hpp"

#include "atmosphere/EarthEffects.hpp"
#include "gpu/NBEarthUniforms.hpp"
#include "platform/dispatch/Clock.hpp"
#include "render/TestFrameSource.hpp"
#include "renderer/passes/EarthPass.hpp"
#include "support/golden/GoldenImage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace render {
namespace {

constexpr platform::Size frameSize{320, 180};

/// A low-end renderer on this machine's device, as a GPU (its class's own paths) or as a CPU
/// rasteriser, drawing a sample Earth site for a second of site time at 60 frames a second.
struct EarthFrame {
    std::shared_ptr<gpu::Device> device = DeviceClass::device();
    std::optional<DeviceClass::testing::ScopedTraits> traits;
    testing_support::VirtualTime clock;
    render_test::RenderedView v{frameSize};
    std::uint32_t flags = 0;

    EarthFrame(bool cpuRasterizer, const std::string& siteId) {
        DeviceClass::Traits t = DeviceClass::classify(DeviceClass::Override::low, device.get());
        t.cpuRasterizer = cpuRasterizer;
        traits.emplace(t, device);
        if (!v.make()) return;
        EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }, 60));
        const auto world = render_test::sampleWorld("earth", device);
        const auto& sites = world.tour.sites;
        const auto site = std::find_if(sites.begin(), sites.end(), [&](const auto& s) { return s.id == siteId; });
        EXPECT_NE(site, sites.end()) << siteId;
        if (site == sites.end()) return;
        v.renderer->prepareWorld(world.planet->manifest(), world.planet->folder(), sites);
        v.renderer->preloadWorld(*world.planet, true);
        world.planet->activate(site->layers.value_or(std::vector<data::PlanetManifest::Layer>{}));
        v.renderer->setPlanet(world.planet);
        v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(*site, 0.0, 0.0)));
        v.draw(2);
        EXPECT_TRUE(v.settle());
        // The Earth's maps load in the background: the frames that count have them.
        const auto earth = world.planet->manifest().earth;
        EXPECT_TRUE(render_test::eventually([&] {
            auto* effects = render_test::passOf<renderer::EarthPass>(*v.renderer, "earth").effects();
            return effects->texture(earth->clouds) && effects->texture(earth->nightLights);
        }));
        v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(*site, 0.0, 1.0 / 60.0)));
        for (int i = 0; i < 61; ++i) {
            platform::VirtualClock::advance(1.0 / 60.0);
            v.draw();
        }
        EXPECT_TRUE(v.settle());
        flags = render_test::passOf<renderer::EarthPass>(*v.renderer, "earth").effects()->last().flags;
    }
    ~EarthFrame() {
        if (v.renderer) {
            EXPECT_TRUE(v.settle());
            v.renderer.reset();
        }
    }

    platform::PNGImage image() {
        const auto pixels = v.pixels();
        if (pixels.size() != std::size_t(frameSize.width * frameSize.height)) return {};
        return golden::fromBGRA(pixels.front().data(), std::uint32_t(frameSize.width), std::uint32_t(frameSize.height));
    }
};

// Near the ground under the sample Earth's global cloud layer the low-end class marches the air for
// every pixel of the sky; a CPU rasteriser reads the sky-view table instead, filled by a kernel a few
// rows a frame, and draws the same picture, by day and at dusk.
TEST(CpuRasterizerPaths, TheEarthsTablesDrawTheLowEndClasssPicture) {
    ASSERT_TRUE(DeviceClass::device());
    using namespace gpu::NBEarthFlags;
    for (const char* siteId : {"canyon", "dusk"}) {
        SCOPED_TRACE(siteId);
        EarthFrame own(false, siteId);
        ASSERT_TRUE(own.v.renderer);
        EXPECT_NE(own.flags & clouds, 0u) << "the sample Earth has a global cloud layer";
        EXPECT_EQ(own.flags & (skyView | aerial), 0u) << "the class marches the air";
        EXPECT_TRUE(golden::matchesGolden(std::string("earth-") + siteId + "-lowend", own.image()));

        EarthFrame cpu(true, siteId);
        ASSERT_TRUE(cpu.v.renderer);
        EXPECT_EQ(cpu.flags & (skyView | aerial), skyView) << "a CPU rasteriser reads the sky-view table";
        // Against the class's own golden, never rewriting it; a mismatch leaves its pictures under
        // golden/cpu-path/ in the build tree.
        const std::string name = std::string("earth-") + siteId + "-lowend";
        EXPECT_TRUE(golden::check(name, cpu.image(), golden::Tolerance{}, golden::goldenPath(name).parent_path(),
                                  golden::failureFolder() / "cpu-path", false));
    }
}

} // namespace
} // namespace render
