#pragma once

// A sample world's site played by the renderer on a virtual clock, for the tests of what its frames
// show a viewer.

#include "RendererTestSupport.hpp"
#include "support/VirtualTime.hpp"

#include "render/frame/TestFrameSource.hpp"
#include "renderer/passes/EarthPass.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace render {

using Pixels = std::vector<std::array<std::uint8_t, 4>>;

struct SiteFramePlayer {
    std::shared_ptr<gpu::Device> device = DeviceClass::device();
    testing_support::VirtualTime clock;
    render_test::RenderedView v;
    testing_support::SampleWorld world;
    const data::Tour::Site* site = nullptr;

    /// `edit`, if given, changes the world's manifest before its resources are made.
    SiteFramePlayer(platform::Size size, const std::string& worldId,
                    const std::function<void(data::PlanetManifest&)>& edit = {})
        : v(size) {
        EXPECT_TRUE(v.make());
        if (!v.renderer) return;
        EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
        render_test::addBranchRenderers(*v.renderer);
        world = render_test::sampleWorld(worldId, device, edit);
        // The tour's background steps of a new world.
        v.renderer->prepareWorld(world.planet->manifest(), world.planet->folder(), world.tour.sites);
        v.renderer->preloadWorld(*world.planet);
        // The world's pipelines are built in the background, and the frames do not wait for them.
        EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
    }

    /// Starts `siteId` as the tour does (its layers, the passes' and the eye's site start) and draws it
    /// for `seconds` of site time at `rate` frames a second from `startTime`, the media clock moving with
    /// the site's, calling `eachFrame` after each. The world's background loads are in before the site
    /// starts, so that what the frames show depends on the site's clock alone.
    Pixels play(const std::string& siteId, double seconds, double rate = 60.0, double startTime = 0.0,
                const std::function<void()>& eachFrame = {}) {
        const auto found = std::find_if(world.tour.sites.begin(), world.tour.sites.end(),
                                        [&](const data::Tour::Site& s) { return s.id == siteId; });
        EXPECT_NE(found, world.tour.sites.end()) << siteId;
        if (!v.renderer || found == world.tour.sites.end()) return {};
        site = &*found;
        world.planet->activate(site->layers.value_or(std::vector<data::PlanetManifest::Layer>{}));
        v.renderer->setPlanet(world.planet);
        v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(*site, startTime, 0.0)));
        v.draw(2);
        EXPECT_TRUE(v.settle());
        awaitEarthMaps();

        renderer::SiteStep step;
        step.site = site;
        step.manifest = &world.planet->manifest();
        step.sunDirection = TestFrameSource(*site).next().sunDirection;
        v.renderer->beginSite(step);
        const auto source = std::make_shared<TestFrameSource>(*site, startTime, 1.0 / rate);
        v.renderer->setFrameSource(TestFrameSource::closure(source));
        const int frames = int(std::lround(seconds * rate)) + 1;
        for (int i = 0; i < frames; ++i) {
            platform::VirtualClock::advance(1.0 / rate);
            v.draw();
            if (eachFrame) eachFrame();
        }
        EXPECT_TRUE(v.settle());
        return v.pixels();
    }

    /// Draws `input` (its time standing still) for `seconds` at 60 frames a second, the media clock
    /// moving on, once the world's background loads are in.
    Pixels still(const FrameInput& input, double seconds) {
        if (!v.renderer) return {};
        v.renderer->setPlanet(world.planet);
        v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(input, 0.0)));
        v.draw(2);
        EXPECT_TRUE(v.settle());
        awaitEarthMaps();
        for (int i = 0; i < int(std::lround(seconds * 60.0)); ++i) {
            platform::VirtualClock::advance(1.0 / 60.0);
            v.draw();
        }
        EXPECT_TRUE(v.settle());
        return v.pixels();
    }

    void awaitEarthMaps() {
        const auto earth = world.planet->manifest().earth;
        if (!earth) return;
        EXPECT_TRUE(render_test::eventually(
            [&] {
                auto* effects = render_test::passOf<renderer::EarthPass>(*v.renderer, "earth").effects();
                return effects->texture(earth->clouds) && effects->texture(earth->nightLights);
            },
            10));
    }

    atmosphere::EarthEffects& earth() { return *render_test::passOf<renderer::EarthPass>(*v.renderer, "earth").effects(); }
};

/// Relative luminance of a BGRA pixel, 0 to 255.
inline double luma(const std::array<std::uint8_t, 4>& p) { return 0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0]; }

} // namespace render
