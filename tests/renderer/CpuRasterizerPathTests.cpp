// The paths a CPU rasteriser takes in place of its class's own: for each, a frame drawn both ways, the
// class's own path matching its golden and the CPU rasteriser's path within the golden tolerance of it,
// and the CPU rasteriser's path shown to be the one taken. The path table's cheaper paths of the
// program's own: for each, a golden pair at two sites, the frame with `cpuPaths` 0 (the classes' path)
// and with the entry on its own (the other entries off), whose 4 x 4 grid of mean colours stays within
// 8 levels of the other.
// NIMBREL_UPDATE_GOLDENS=1 ctest --test-dir build -R CpuRasterizerPaths rewrites the goldens.

#include "RendererTestSupport.hpp"
#include "support/VirtualTime.hpp"

#include "atmosphere/EarthEffects.hpp"
#include "gpu/NBEarthUniforms.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Defaults.hpp"
#include "render/device/PlatformRules.hpp"
#include "render/frame/TestFrameSource.hpp"
#include "renderer/passes/EarthPass.hpp"
#include "support/golden/GoldenImage.hpp"
#include "terrain/LayerCache.hpp"
#include "terrain/LayerColorCache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace render {
namespace {

constexpr platform::Size frameSize{320, 180};

/// A drawn frame of `frameSize` as an image; empty when the view gave no frame of that size.
platform::PNGImage frameImage(const std::vector<std::array<std::uint8_t, 4>>& pixels) {
    if (pixels.size() != std::size_t(frameSize.width * frameSize.height)) return {};
    return golden::fromBGRA(pixels.front().data(), std::uint32_t(frameSize.width), std::uint32_t(frameSize.height));
}

/// A low-end renderer on this machine's device, as a GPU (its class's own paths) or as a CPU
/// rasteriser, drawing a sample Earth site for a second of site time at 60 frames a second.
/// The sample world's site `siteId` (a failure when it has none).
const data::Tour::Site* sampleSite(const testing_support::SampleWorld& world, const std::string& siteId) {
    const auto& sites = world.tour.sites;
    const auto site = std::find_if(sites.begin(), sites.end(), [&](const auto& s) { return s.id == siteId; });
    EXPECT_NE(site, sites.end()) << siteId;
    return site == sites.end() ? nullptr : &*site;
}

/// Has `v` show `site` of `world` with its layers, the camera held where the site's path is at `siteTime`.
void holdSite(render_test::RenderedView& v, const testing_support::SampleWorld& world, const data::Tour::Site& site,
              double siteTime) {
    world.planet->activate(site.layers.value_or(std::vector<data::PlanetManifest::Layer>{}));
    v.renderer->setPlanet(world.planet);
    v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(site, siteTime, 0.0)));
}

struct EarthFrame {
    std::shared_ptr<gpu::Device> device = DeviceClass::device();
    std::optional<DeviceClass::testing::ScopedTraits> traits;
    testing_support::VirtualTime clock;
    render_test::RenderedView v{frameSize};
    std::uint32_t flags = 0;

    /// `cpuPaths`: the setting's value when the renderer is made; the frames play the second of site
    /// time after `siteTime`; `arguments` are more settings.
    EarthFrame(bool cpuRasterizer, const std::string& siteId, int cpuPaths = 0, double siteTime = 0,
               std::vector<std::string> arguments = {}) {
        DeviceClass::Traits t = DeviceClass::classify(DeviceClass::Override::low, device.get());
        t.cpuRasterizer = cpuRasterizer;
        traits.emplace(t, device);
        arguments.insert(arguments.end(), {"-cpuPaths", std::to_string(cpuPaths)});
        platform::Defaults::setArguments(arguments);
        const bool made = v.make();
        platform::Defaults::setArguments({});
        if (!made) return;
        EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
        const auto world = render_test::sampleWorld("earth", device);
        const data::Tour::Site* site = sampleSite(world, siteId);
        if (!site) return;
        v.renderer->prepareWorld(world.planet->manifest(), world.planet->folder(), world.tour.sites);
        v.renderer->preloadWorld(*world.planet);
        // The world's pipelines are built in the background, and the frames do not wait for them.
        EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
        holdSite(v, world, *site, siteTime);
        v.draw(2);
        EXPECT_TRUE(v.settle());
        // The Earth's maps load in the background: the frames that count have them.
        const auto earth = world.planet->manifest().earth;
        EXPECT_TRUE(render_test::eventually([&] {
            auto* effects = render_test::passOf<renderer::EarthPass>(*v.renderer, "earth").effects();
            return effects->texture(earth->clouds) && effects->texture(earth->nightLights);
        }));
        v.renderer->setFrameSource(
            TestFrameSource::closure(std::make_shared<TestFrameSource>(*site, siteTime, 1.0 / 60.0)));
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
        return frameImage(v.pixels());
    }
};

/// The path table with `entry` alone.
CpuPaths entryAlone(bool CpuPaths::*entry) {
    CpuPaths paths;
    paths.*entry = true;
    return paths;
}

/// The frame of a sample Earth site that a CPU rasteriser draws with the path table's `entry` alone, or
/// with no entry (`cpuPaths` 0: the classes' path) when `entry` is null.
platform::PNGImage earthCpuFrame(const char* siteId, bool CpuPaths::*entry) {
    const ScopedCpuPaths allowed(entry ? entryAlone(entry) : CpuPaths{});
    EarthFrame frame(true, siteId, entry ? 1 : 0);
    EXPECT_TRUE(frame.v.renderer);
    return frame.v.renderer ? frame.image() : platform::PNGImage{};
}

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

/// The mean colour of each cell of an n x n grid over the image, row by row, channel by channel.
std::vector<double> cellMeans(const platform::PNGImage& image, int n) {
    std::vector<double> means(std::size_t(n * n * 3), 0.0);
    const int w = int(image.width), h = int(image.height);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                means[std::size_t(((y * n / h) * n + x * n / w) * 3 + c)] += image.rgba[std::size_t((y * w + x) * 4 + c)];
    const double perCell = double(w / n) * double(h / n);
    for (double& m : means) m /= perCell;
    return means;
}

/// The largest difference of a cell's mean colour between two images of one size, over an n x n grid.
double largestCellDifference(const platform::PNGImage& a, const platform::PNGImage& b, int n) {
    const auto ma = cellMeans(a, n), mb = cellMeans(b, n);
    double largest = 0;
    for (std::size_t i = 0; i < ma.size(); ++i) largest = std::max(largest, std::abs(ma[i] - mb[i]));
    return largest;
}

/// Whether the rules give a CPU rasteriser of the low-end class (or, with `lowEnd` false, of the full
/// class) the path table's `entry`.
bool takenByACpuRasterizer(bool CpuPaths::*entry, bool lowEnd) {
    DeviceClass::Traits cpu = DeviceClass::classify(DeviceClass::Override::low, DeviceClass::device().get());
    cpu.cpuRasterizer = true;
    cpu.lowEnd = lowEnd;
    return platformRules(cpu).cpuPaths.*entry;
}

/// An entry's golden pair at one site: the classes' path ("<site>-cpu-classpath") and the entry's on its
/// own ("<site>-cpu-<entry>") each match their golden, and the entry keeps the picture: every cell of
/// the coarse grid within 8 levels, of the fine grid within 12, each with 2 levels to spare so that a
/// pair does not sit at the edge of what it proves, and some cell different (the entry is taken).
void expectThePictureKept(const std::string& site, const std::string& entry, const platform::PNGImage& classPath,
                          const platform::PNGImage& cheaper) {
    constexpr double coarseLimit = 8, fineLimit = 12, room = 2;
    EXPECT_TRUE(golden::matchesGolden(site + "-cpu-classpath", classPath));
    EXPECT_TRUE(golden::matchesGolden(site + "-cpu-" + entry, cheaper));
    ASSERT_EQ(classPath.rgba.size(), cheaper.rgba.size());
    const double coarse = largestCellDifference(classPath, cheaper, 4);
    const double fine = largestCellDifference(classPath, cheaper, 16);
    EXPECT_LE(coarse, coarseLimit - room) << "the coarse grid's largest cell difference";
    EXPECT_LE(fine, fineLimit - room) << "the fine grid's largest cell difference";
    EXPECT_GT(fine, 0.0) << "the entry is taken";
}

// The path table's entry for the Earth's ground marches the air in front at the vertices: at dusk,
// where far triangles span the Sun's glow on the haze, and from orbit, where the way down to the ground
// crosses the whole air in a few long steps, it keeps the picture of the march at every pixel. Each way
// has its golden; the fine grid (20 x 11 px cells of the 320 x 180 frame) holds a seam or band that the
// coarse grid would average out.
TEST(CpuRasterizerPaths, TheEarthsGroundAirAtTheVerticesKeepsThePicture) {
    ASSERT_TRUE(DeviceClass::device());
    EXPECT_TRUE(takenByACpuRasterizer(&CpuPaths::earthGroundAir, true));
    DeviceClass::Traits cpu = DeviceClass::classify(DeviceClass::Override::low, DeviceClass::device().get());
    cpu.cpuRasterizer = true;
    platform::Defaults::setArguments({"-cpuPaths", "0"});
    EXPECT_EQ(platformRules(cpu).cpuPaths, CpuPaths{}) << "cpuPaths 0 takes no entry";
    platform::Defaults::setArguments({});
    EXPECT_FALSE(takenByACpuRasterizer(&CpuPaths::earthGroundAir, false))
        << "the full class reads the aerial volume already";

    for (const char* siteId : {"dusk", "orbit"}) {
        SCOPED_TRACE(siteId);
        expectThePictureKept(std::string("earth-") + siteId, "earthGroundAir", earthCpuFrame(siteId, nullptr),
                             earthCpuFrame(siteId, &CpuPaths::earthGroundAir));
    }
}

// On a CPU rasteriser the path table's entry for the Earth's ground has a kernel work out the air at
// every ground vertex ahead of the draw, on all of the rasteriser's threads, where the vertex function
// would march it on the one thread that draws: the frames take the kernel's air, which is the march's
// own (against the vertices marching it themselves, `earthOff` with the kernel's bit), by day over the
// canyon, at dusk, where the glow around the Sun spans far triangles, and from orbit, where the camera
// moves the fastest, at detail tier 0, where a CPU rasteriser plays.
TEST(CpuRasterizerPaths, TheGroundsAirKernelGivesTheVerticesTheirOwnMarch) {
    ASSERT_TRUE(DeviceClass::device());
    const ScopedCpuPaths allowed(entryAlone(&CpuPaths::earthGroundAir));
    const std::string kernelOff = std::to_string(gpu::NBEarthFlags::groundAir);
    for (const char* siteId : {"canyon", "dusk", "orbit"}) {
        SCOPED_TRACE(siteId);
        EarthFrame kernel(true, siteId, 1, 0, {"-detailTier", "0"});
        EarthFrame marched(true, siteId, 1, 0, {"-detailTier", "0", "-earthOff", kernelOff});
        ASSERT_TRUE(kernel.v.renderer && marched.v.renderer);
        EXPECT_NE(kernel.flags & gpu::NBEarthFlags::groundAir, 0u) << "the kernel worked out the air";
        EXPECT_EQ(marched.flags & gpu::NBEarthFlags::groundAir, 0u) << "the vertices marched it";
        const auto comparison = golden::compare(marched.image(), kernel.image(), golden::Tolerance{1, 0.0});
        EXPECT_EQ(comparison.beyondTolerance, 0u) << "largest difference " << comparison.largestDifference;
    }
}

/// The lit pixels (brightest channel 30 or more) of the box at (x, y), w x h pixels of a 1280 x 720
/// frame scaled to the image, that are pink: red first, then blue over green.
int pinkPixels(const platform::PNGImage& image, int x, int y, int w, int h) {
    const double scale = double(image.width) / 1280.0;
    int pink = 0;
    for (int row = int(y * scale); row < int((y + h) * scale); ++row)
        for (int column = int(x * scale); column < int((x + w) * scale); ++column) {
            const auto* p = &image.rgba[std::size_t((row * int(image.width) + column) * 4)];
            if (std::max({p[0], p[1], p[2]}) >= 30 && p[0] > p[2] && p[2] > p[1]) ++pink;
        }
    return pink;
}

// Seen from orbit, a town near the limb shines through thousands of kilometres of air, which the
// ground's march crosses in a few steps that can fall in the ozone above the dense air: a
// transmittance from them takes the green out of the lights and draws them pink along the limb. Both
// ways the low-end class's ground works out the air, at the vertices (the path table's entry) and at
// every pixel (its own, which every low-end GPU draws), take the transmittance from the table and
// redden the lights to orange instead.
TEST(CpuRasterizerPaths, TheTownsAlongTheLimbAreReddenedNotPinkOnBothWaysOfTheGroundsAir) {
    ASSERT_TRUE(DeviceClass::device());
    for (const int cpuPaths : {0, 1}) {
        SCOPED_TRACE(cpuPaths);
        // The sample root holds the aurora's map: its light over the limb sets the eye.
        EarthFrame frame(true, "auroraOrbit", cpuPaths, 2.0, {"-dataRoot", render_test::sampleRoot().string()});
        ASSERT_TRUE(frame.v.renderer);
        EXPECT_EQ(frame.flags & gpu::NBEarthFlags::aerial, 0u) << "the low-end class works out the air itself";
        const auto image = frame.image();
        ASSERT_FALSE(image.rgba.empty());
        // The limb's lights right of the oval, at the third second: a few pink pixels where a reddened
        // light meets the limb's blue, where the march's transmittance drew some four times as many.
        EXPECT_LE(pinkPixels(image, 900, 280, 300, 100), 9) << "the limb's lights drawn pink";
    }
}

// The path table's entry for the Earth's sky reads the air in front of the cloud layer from the
// transmittance table: under the layer at the coast, where the sky fills half the frame, and at dusk,
// with the Sun on the horizon, it keeps the picture of the march at every pixel (it moves a few hundred
// scattered channels of the sky by one level).
TEST(CpuRasterizerPaths, TheEarthsCloudVeilFromTheTableKeepsThePicture) {
    ASSERT_TRUE(DeviceClass::device());
    EXPECT_TRUE(takenByACpuRasterizer(&CpuPaths::earthCloudVeilAir, true));
    EXPECT_FALSE(takenByACpuRasterizer(&CpuPaths::earthCloudVeilAir, false)) << "the full class keeps its own paths";

    for (const char* siteId : {"coast", "dusk"}) {
        SCOPED_TRACE(siteId);
        expectThePictureKept(std::string("earth-") + siteId, "earthCloudVeilAir", earthCpuFrame(siteId, nullptr),
                             earthCpuFrame(siteId, &CpuPaths::earthCloudVeilAir));
    }
}

/// One low-end frame of a sample site on this machine's device taken as a CPU rasteriser, with the
/// path table's `entry` alone (or none when it is null), once the world's pipelines are built, the
/// camera where the site's path is at `siteTime`; the frames before the one compared let the ground's
/// caches settle.
platform::PNGImage cpuSiteFrame(const char* worldName, const char* siteId, double siteTime, bool CpuPaths::*entry) {
    const ScopedCpuPaths allowed(entry ? entryAlone(entry) : CpuPaths{});
    const auto device = DeviceClass::device();
    DeviceClass::Traits t = DeviceClass::classify(DeviceClass::Override::low, device.get());
    t.cpuRasterizer = true;
    const DeviceClass::testing::ScopedTraits traits(t, device);
    testing_support::VirtualTime clock;
    render_test::RenderedView v{frameSize};
    platform::Defaults::setArguments({"-cpuPaths", entry ? "1" : "0"});
    const bool made = v.make();
    platform::Defaults::setArguments({});
    if (!made) return {};
    const auto world = render_test::sampleWorld(worldName, device);
    const data::Tour::Site* site = sampleSite(world, siteId);
    if (!site) return {};
    v.renderer->prepareWorld(world.planet->manifest(), world.planet->folder(), world.tour.sites);
    EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
    holdSite(v, world, *site, siteTime);
    v.draw(8);
    EXPECT_TRUE(v.settle());
    const auto pixels = v.pixels();
    v.renderer.reset();
    return frameImage(pixels);
}

// The path table's entry for the haze sky marches the pixels near the horizon in half the steps: under
// Titan's haze over the dunes, where the sky brightens steeply towards the horizon, and over Io's vent,
// where the horizon lies high in the frame under the plume, it keeps the picture of the full march,
// with no band where the marched pixels fade into the grid's colour (the fine grid's 20 x 11 px cells
// hold one).
TEST(CpuRasterizerPaths, TheHazeSkysHorizonInHalfTheStepsKeepsThePicture) {
    ASSERT_TRUE(DeviceClass::device());
    EXPECT_TRUE(takenByACpuRasterizer(&CpuPaths::hazeHorizonSteps, true));
    EXPECT_FALSE(takenByACpuRasterizer(&CpuPaths::hazeHorizonSteps, false))
        << "the full class plays on a capable device";

    struct Site {
        const char* world;
        const char* id;
        double time;
    };
    for (const Site site : {Site{"titan", "dunes", 15}, Site{"io", "vent", 15}}) {
        SCOPED_TRACE(site.id);
        const auto classPathImage = cpuSiteFrame(site.world, site.id, site.time, nullptr);
        const auto cheaperImage = cpuSiteFrame(site.world, site.id, site.time, &CpuPaths::hazeHorizonSteps);
        ASSERT_FALSE(classPathImage.rgba.empty());
        expectThePictureKept(std::string(site.world) + "-" + site.id, "hazeHorizonSteps", classPathImage, cheaperImage);
    }
}

/// A low-end frame of a sample Moon site on this machine's device, taken as a CPU rasteriser or not,
/// the camera held where the site's path is at `siteTime`, once the colour cache's levels are filled
/// (and, as a CPU rasteriser, once the ground drew with the twin that reads the cache alone, which
/// builds in the background); `twinDrawn` says whether the frame's ground did.
platform::PNGImage moonFrame(const char* siteId, double siteTime, bool cpuRasterizer, bool& twinDrawn) {
    const auto device = DeviceClass::device();
    DeviceClass::Traits t = DeviceClass::classify(DeviceClass::Override::low, device.get());
    t.cpuRasterizer = cpuRasterizer;
    const DeviceClass::testing::ScopedTraits traits(t, device);
    testing_support::VirtualTime clock;
    render_test::RenderedView v{frameSize};
    if (!v.make()) return {};
    const auto world = render_test::sampleWorld("moon", device);
    const data::Tour::Site* site = sampleSite(world, siteId);
    if (!site) return {};
    v.renderer->prepareWorld(world.planet->manifest(), world.planet->folder(), world.tour.sites);
    EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
    holdSite(v, world, *site, siteTime);
    // Both ways draw as many frames, the cache's fills the same, before the CPU rasteriser waits for
    // its twin; a cache whose camera holds still fills nothing more.
    const auto& terrain = render_test::terrainOf(*v.renderer);
    for (int i = 0; i < 120; ++i) v.draw();
    if (cpuRasterizer) {
        EXPECT_TRUE(v.drawUntil([&] { return terrain.colourCacheAloneDrawn(); }));
    }
    v.draw(2);
    EXPECT_TRUE(v.settle());
    twinDrawn = terrain.colourCacheAloneDrawn();
    const auto* cache = terrain.layerCache();
    EXPECT_TRUE(cache && cache->colorActive && cache->color().table().kMin <= cache->color().table().kMax)
        << "the colour cache serves the ground";
    const auto pixels = v.pixels();
    v.renderer.reset();
    return frameImage(pixels);
}

// Where the colour cache's coarsest window holds all the ground in view, a CPU rasteriser draws the
// ground with a twin that reads its colour from the cache alone, without the colour layers' reads it
// would run, masked, at every pixel: the picture is the class's own to the last bit, at the rim, whose
// ground the models' terrain pipeline draws, and over the plain, drawn by the ground's own.
TEST(CpuRasterizerPaths, TheGroundFromTheColourCacheAloneDrawsTheLowEndClasssPicture) {
    ASSERT_TRUE(DeviceClass::device());
    struct Site {
        const char* id;
        double time;
    };
    for (const Site site : {Site{"rim", 4}, Site{"plain", 4}}) {
        SCOPED_TRACE(site.id);
        bool classTwin = true, cpuTwin = false;
        const auto own = moonFrame(site.id, site.time, false, classTwin);
        const auto cpu = moonFrame(site.id, site.time, true, cpuTwin);
        EXPECT_FALSE(classTwin) << "only a CPU rasteriser takes the twin";
        EXPECT_TRUE(cpuTwin) << "the cache covers the view";
        ASSERT_FALSE(own.rgba.empty());
        ASSERT_EQ(own.rgba.size(), cpu.rgba.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < own.rgba.size(); ++i) differing += own.rgba[i] != cpu.rgba[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u) << "channels that differ";
    }
}

// A CPU rasteriser compiles the colour-cache twin at its first draw, which took 0.6 s at the Moon's rim
// on a cold shader cache, in the middle of its fade-in. The twin's build starts with the site's first
// frames, it is drawn once as soon as it is built, and the site waits for that before it fades in.
TEST(CpuRasterizerPaths, ASiteWaitsForItsColourCacheTwinToBeBuiltAndDrawn) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    DeviceClass::Traits t = DeviceClass::classify(DeviceClass::Override::low, device.get());
    t.cpuRasterizer = true;
    const DeviceClass::testing::ScopedTraits traits(t, device);
    testing_support::VirtualTime clock;
    render_test::RenderedView v{frameSize};
    ASSERT_TRUE(v.make());
    const auto world = render_test::sampleWorld("moon", device);
    const data::Tour::Site* site = sampleSite(world, "plain");
    ASSERT_TRUE(site);
    v.renderer->prepareWorld(world.planet->manifest(), world.planet->folder(), world.tour.sites);
    ASSERT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
    holdSite(v, world, *site, 4.0);
    const auto& terrain = render_test::terrainOf(*v.renderer);
    // The first frames fill the cache; the twin's build starts once the cache is there.
    v.drawUntil([&] { return terrain.cacheAloneTwinPending() || terrain.cacheAloneTwinsDrawn() > 0; });
    ASSERT_TRUE(terrain.cacheAloneTwinPending()) << "the ground may take the twin, which is not drawn yet";
    EXPECT_FALSE(v.renderer->siteSettled());
    EXPECT_TRUE(v.drawUntil([&] { return !terrain.cacheAloneTwinPending(); }));
    ASSERT_TRUE(v.settle());
    EXPECT_FALSE(terrain.cacheAloneTwinPending());
    EXPECT_EQ(terrain.cacheAloneTwinsDrawn(), 1u);
    EXPECT_TRUE(v.renderer->siteSettled());
}

} // namespace
} // namespace render
