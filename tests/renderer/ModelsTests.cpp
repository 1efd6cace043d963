// Spacecraft models on a terrain site: the model cache and the pipelines, the models set on the ground
// by the snap kernel with the ground flattened under them, their sun shadow on the ground and its
// cache, and the ground of the sample landing site around them, in frames of the sample Moon drawn by
// the renderer.

#include "RendererTestSupport.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "gpu/NBModelRecords.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/gpu/Buffer.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/frame/TestFrameSource.hpp"
#include "renderer/passes/ModelsPass.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"
#include "support/golden/GoldenImage.hpp"
#include "terrain/Clipmap.hpp"
#include "terrain/ModelRenderer.hpp"

#include "NbmWriter.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <limits>
#include <numbers>

namespace render {
namespace {

constexpr platform::Size frameSize{160, 90};
constexpr double siteLon = 30.2, siteLat = 20.0;

data::Tour::Spacecraft placement(const std::string& model, double lon = siteLon, double lat = siteLat) {
    data::Tour::Spacecraft p;
    p.model = model;
    p.lon = lon;
    p.lat = lat;
    return p;
}

TEST(ModelCache, ReadsEachModelOnceRemembersFailuresAndMakesTheShadowMapForPlacements) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    const auto library = device->makeDefaultLibrary();
    ASSERT_TRUE(library);
    testing_support::LogCapture log;
    terrain::ModelRenderer models(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm, gpu::PixelFormat::depth32Float,
                                  {.log = true});
    models.dataRoot = render_test::sampleRoot();

    models.setSite(std::nullopt);
    models.setSite(std::vector<data::Tour::Spacecraft>{});
    models.waitForBackgroundWork();
    EXPECT_EQ(models.filesRead(), 0);
    EXPECT_FALSE(models.hasShadowMap());

    const std::vector site{placement("lander"), placement("nothing"), placement("lander"), placement("../lander"),
                           placement("lander")};
    for (int k = 0; k < 2; ++k) {
        models.setSite(site);
        models.waitForBackgroundWork();
    }
    EXPECT_EQ(models.filesRead(), 3);
    EXPECT_TRUE(models.modelLoaded("lander"));
    EXPECT_FALSE(models.modelLoaded("nothing"));
    EXPECT_EQ(log.systemContaining("Nimbrel: model nothing unavailable").size(), 1u);
    EXPECT_EQ(log.systemContaining("Nimbrel: model ../lander unavailable").size(), 1u);
    EXPECT_TRUE(models.hasShadowMap());
    // The site's start built the model pipelines and every terrain variant.
    EXPECT_TRUE(models.pipelinesReady());
    std::lock_guard guard(models.lock);
    EXPECT_EQ(models.terrainVariants.size(), 4u);
    EXPECT_EQ(models.terrainVariantsPending.size(), 4u);
}

TEST(ModelCache, AModelWhoseHeaderCannotPlaceItIsRefusedAsABrokenModelIs) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    const auto library = device->makeDefaultLibrary();
    ASSERT_TRUE(library);
    testing_support::TempFolder root;
    nbm::Level level;
    level.vertices = {{{-1, -2, 0}}, {{3, 2, 0}}, {{0, 0, 4}}};
    level.indices = {0, 1, 2};
    const std::string good = nbm::write({level});
    root.write("models/good.nbm", good);
    root.write("models/truncated.nbm", good.substr(0, 47)); // how any other broken model is told
    const struct {
        const char* name;
        std::size_t at;
        float value;
    } headers[] = {
        {"radiusNaN", 40, std::numeric_limits<float>::quiet_NaN()},
        {"radiusZero", 40, 0.0f},
        {"radiusNegative", 40, -1.0f},
        {"cornerInfinite", 28, std::numeric_limits<float>::infinity()},
        {"radiusTiny", 40, 1e-30f},
        {"radiusHuge", 40, 3e38f},
        {"cornerFar", 36, 1e30f},
    };
    std::vector<data::Tour::Spacecraft> site{placement("good"), placement("truncated")};
    for (const auto& header : headers) {
        std::string bytes = good;
        nbm::putU32(bytes, header.at, std::bit_cast<std::uint32_t>(header.value));
        root.write(std::string("models/") + header.name + ".nbm", bytes);
        site.push_back(placement(header.name));
    }
    testing_support::LogCapture log;
    terrain::ModelRenderer models(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm,
                                  gpu::PixelFormat::depth32Float, {});
    models.dataRoot = root.path();
    models.setSite(site);
    models.waitForBackgroundWork();

    EXPECT_TRUE(models.modelLoaded("good"));
    for (const auto& placed : site) {
        if (placed.model == "good") continue;
        EXPECT_FALSE(models.modelLoaded(placed.model)) << placed.model;
        EXPECT_EQ(log.systemContaining("Nimbrel: model " + placed.model + " unavailable").size(), 1u) << placed.model;
    }
}

/// Runs in a child process, with a model renderer that logs: 241 prepared frames log the summary in
/// frames 1, 121 and 241, each after the first record's line of that frame.
void logScenario() {
    const auto device = DeviceClass::device();
    const auto library = device ? device->makeDefaultLibrary() : nullptr;
    if (!library) std::exit(2);
    testing_support::LogCapture log;
    terrain::ModelRenderer models(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm, gpu::PixelFormat::depth32Float,
                                  {.log = true});
    models.dataRoot = render_test::sampleRoot();
    auto near = placement("lander", siteLon, siteLat + 30 / (1737400 * std::numbers::pi / 180));
    models.setSite(std::vector{near, placement("lander", siteLon, siteLat + 0.001)});
    models.waitForBackgroundWork();
    terrain::Clipmap clipmap(*device);
    FrameInput input;
    input.camera.lonDeg = siteLon;
    input.camera.latDeg = siteLat;
    input.camera.altitude = 2;
    data::PlanetManifest manifest;
    manifest.name = "Moon";
    manifest.radius = 1737400;
    const glm::dmat4 viewProj = data::CameraMath::projection(50, 16.0 / 9, 0.5) * data::CameraMath::viewMatrix(input.camera);
    for (int frame = 1; frame <= 241; ++frame) models.prepare(frame % 3, input, manifest, viewProj, 144, clipmap);
    const auto lines = log.lines();
    std::vector<std::size_t> summaries;
    for (std::size_t k = 0; k < lines.size(); ++k)
        if (lines[k].starts_with("Nimbrel: models 2 placements, 2 instances, 2 draws, 2 casters, ")) summaries.push_back(k);
    bool ok = summaries.size() == 3;
    for (std::size_t k : summaries)
        ok = ok && k > 0 && lines[k - 1].starts_with("  inst0 px ") && k + 2 < lines.size() &&
             lines[k + 1].starts_with("  inst 0 at (0.0, 30.0, ") && lines[k + 2].starts_with("  inst 1 at (");
    if (!ok)
        for (const auto& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
    std::exit(ok ? 0 : 1);
}

TEST(ModelCache, TheModelLogSumsUpEveryHundredAndTwentiethFrame) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(logScenario(), ::testing::ExitedWithCode(0), "");
}

TEST(ModelCache, WithoutModelShadowsNoShadowMapIsMade) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    const auto library = device->makeDefaultLibrary();
    terrain::ModelRenderer models(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm, gpu::PixelFormat::depth32Float,
                                  {.shadows = false});
    models.dataRoot = render_test::sampleRoot();
    models.setSite(std::vector{placement("lander")});
    models.waitForBackgroundWork();
    EXPECT_FALSE(models.hasShadowMap());
}

/// The sample Moon with a site of given placements at (30.2, 20), the Sun 30 degrees up in the east,
/// and a camera looking straight down from a height above the ground.
struct MoonSite {
    render_test::RenderedView v{frameSize};
    render_test::SampleWorld world;
    data::Tour::Site site;
    glm::dvec3 sun{0};
    terrain::ModelRenderer* models = nullptr;

    bool make() {
        if (!v.make()) return false;
        world = render_test::sampleWorld("moon", DeviceClass::device());
        v.renderer->setPlanet(world.planet);
        models = render_test::passOf<renderer::ModelsPass>(*v.renderer, "models").renderer();
        models->dataRoot = render_test::sampleRoot();
        const auto enu = data::CameraMath::enuBasis(siteLon, siteLat);
        const double e = 30 * std::numbers::pi / 180;
        sun = enu.east * std::cos(e) + enu.up * std::sin(e);
        return true;
    }
    void begin(std::optional<std::vector<data::Tour::Spacecraft>> spacecraft) {
        site.id = "models";
        site.spacecraft = std::move(spacecraft);
        v.renderer->beginSite(renderer::SiteStep{&site, &world.planet->manifest(), sun});
        models->waitForBackgroundWork();
    }
    /// Draws `frames` frames from `altitude` metres above the reference radius, looking down.
    void look(double altitude, int frames) {
        FrameInput input;
        input.camera.lonDeg = siteLon;
        input.camera.latDeg = siteLat;
        input.camera.altitude = altitude;
        input.camera.pitchDeg = -90;
        input.camera.fovYDeg = 60;
        input.sunDirection = sun;
        input.time = 1;
        v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(input, 0.0)));
        v.draw(frames);
        EXPECT_TRUE(v.settle());
    }
    /// The snapped feet of the first model, in metres above the reference radius, seen from `altitude`.
    double feet(double altitude) {
        look(altitude, 4);
        const auto* record = static_cast<const gpu::NBModelInstance*>(models->instanceBuffer(0)->contents());
        return altitude + record->model[3].z;
    }
};

/// The mean brightness (green) of a rectangle of the frame.
double brightness(const std::vector<std::array<std::uint8_t, 4>>& pixels, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) sum += pixels[std::size_t(y * frameSize.width + x)][1];
    return sum / double((x1 - x0) * (y1 - y0));
}

/// How alike the green of pixels `lag` columns apart is along the rows of the frame: +1 alike, -1
/// opposite, each row taken about its own mean. Regular stripes across the rows make pixels half a
/// period apart opposite.
double rowCorrelation(const std::vector<std::array<std::uint8_t, 4>>& pixels, int lag) {
    double together = 0, alone = 0;
    for (int y = 0; y < frameSize.height; ++y) {
        const auto at = [&](int x) { return double(pixels[std::size_t(y * frameSize.width + x)][1]); };
        double mean = 0;
        for (int x = 0; x < frameSize.width; ++x) mean += at(x) / frameSize.width;
        double products = 0, squares = 0;
        for (int x = 0; x + lag < frameSize.width; ++x) products += (at(x) - mean) * (at(x + lag) - mean);
        for (int x = 0; x < frameSize.width; ++x) squares += (at(x) - mean) * (at(x) - mean);
        together += products / (frameSize.width - lag);
        alone += squares / frameSize.width;
    }
    return alone > 0 ? together / alone : 0;
}

// The launch cover and a new site's fade-in wait for the site's craft: whenever the renderer says its
// builds have settled or the site has, every craft of the site is read (or known to be missing) and
// the model pipelines are built, so the first frame shown draws them as the site goes on drawing them.
TEST(ModelCache, ASiteSettlesOnlyOnceItsCraftAreReadAndTheirPipelinesBuilt) {
    MoonSite scene;
    ASSERT_TRUE(scene.make());
    scene.v.renderer->prewarmModels();
    ASSERT_TRUE(render_test::eventually(
        [&] {
            scene.look(5000, 1);
            return scene.v.renderer->pipelinesWarm();
        }));
    EXPECT_TRUE(scene.v.renderer->siteSettled()) << "no craft to wait for";

    scene.site.id = "models";
    scene.site.spacecraft = std::vector{placement("lander"), placement("rover"), placement("nothing")};
    scene.v.renderer->beginSite(renderer::SiteStep{&scene.site, &scene.world.planet->manifest(), scene.sun});
    const auto drawable = [&] {
        return scene.models->modelLoaded("lander") && scene.models->modelLoaded("rover") && scene.models->pipelinesReady();
    };
    EXPECT_TRUE(render_test::eventually(
        [&] {
            scene.look(5000, 1); // the site's warm draws need a frame
            const bool settled = scene.v.renderer->siteSettled(), warm = scene.v.renderer->pipelinesWarm();
            if (settled || warm) {
                EXPECT_TRUE(drawable()) << "site settled " << settled << ", pipelines warm " << warm;
            }
            return settled && warm;
        }));
    EXPECT_FALSE(scene.models->modelLoaded("nothing"));
}

/// How many channels of two frames differ by more than 2 levels (-1 when their sizes differ).
int channelsApart(const std::vector<std::array<std::uint8_t, 4>>& a,
                  const std::vector<std::array<std::uint8_t, 4>>& b) {
    if (a.size() != b.size()) return -1;
    int differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int c = 0; c < 3; ++c) differ += std::abs(int(a[i][c]) - int(b[i][c])) > 2;
    return differ;
}

// After the prewarm, frames of a site without craft draw every model pipeline once, so that a CPU
// rasteriser compiles them under the launch cover; those frames show nothing of it, and the renderer
// counts as warm only once one of them has drawn.
TEST(ModelFrames, TheWarmDrawsAfterThePrewarmShowNothingAndEndOnceEveryPipelineDrew) {
    MoonSite scene;
    ASSERT_TRUE(scene.make());
    scene.begin(std::nullopt);
    const double above = render_test::terrainOf(*scene.v.renderer).groundHeight().value_or(0) + 40;
    scene.look(above, 8);
    const auto before = scene.v.pixels();
    scene.v.renderer->prewarmModels();
    ASSERT_TRUE(scene.models->warmDrawsPending());
    std::vector<std::vector<std::array<std::uint8_t, 4>>> warming;
    ASSERT_TRUE(render_test::eventually(
        [&] {
            scene.look(above, 1);
            warming.push_back(scene.v.pixels());
            return !scene.models->warmDrawsPending();
        }));
    EXPECT_TRUE(render_test::eventually([&] { return scene.v.renderer->pipelinesWarm(); }));
    EXPECT_EQ(scene.models->shadowRenders(), 0) << "a warm frame's shadow is no shadow";
    for (std::size_t k = 0; k < warming.size(); ++k) {
        ASSERT_EQ(warming[k].size(), before.size());
        EXPECT_EQ(channelsApart(warming[k], before), 0) << "frame " << k << " of " << warming.size();
    }
}

// A site with craft reached by a scene change draws the model pipelines once, the terrain's model variant
// with the site's own images among them, before its fade-in: a CPU rasteriser compiled that variant
// when the craft first came into view, after the fade-in (half a second at the landing site).
TEST(ModelFrames, ASiteWithCraftDrawsTheModelPipelinesOnceBeforeItSettles) {
    MoonSite scene;
    ASSERT_TRUE(scene.make());
    scene.begin(std::nullopt);
    const double above = render_test::terrainOf(*scene.v.renderer).groundHeight().value_or(0) + 40;
    scene.look(above, 8);
    const auto before = scene.v.pixels();

    scene.begin(std::vector{placement("lander", siteLon + 1, siteLat)}); // 30 km away: out of view
    ASSERT_TRUE(scene.models->siteWarmDrawsPending());
    EXPECT_FALSE(scene.v.renderer->siteSettled()) << "the fade-in waits for the warm draws";
    std::vector<std::vector<std::array<std::uint8_t, 4>>> warming;
    ASSERT_TRUE(render_test::eventually(
        [&] {
            scene.look(above, 1);
            warming.push_back(scene.v.pixels());
            return !scene.models->siteWarmDrawsPending();
        }));
    EXPECT_TRUE(render_test::eventually(
        [&] {
            scene.look(above, 1);
            return scene.v.renderer->siteSettled();
        }));
    EXPECT_EQ(scene.models->shadowRenders(), 0) << "a warm frame's shadow is no shadow";
    for (std::size_t k = 0; k < warming.size(); ++k)
        EXPECT_EQ(channelsApart(warming[k], before), 0) << "frame " << k << " of " << warming.size();
}

// With the Sun down the craft cast no shadow: the frames that draw them end the site's warm draws
// rather than holding its fade-in until the Sun rises.
TEST(ModelFrames, ASiteWhoseCraftCastNoShadowSettlesOnceTheyAreDrawn) {
    MoonSite scene;
    ASSERT_TRUE(scene.make());
    scene.sun = -scene.sun;
    scene.begin(std::nullopt);
    scene.look(5000, 8);
    const double above = render_test::terrainOf(*scene.v.renderer).groundHeight().value_or(0) + 40;
    scene.begin(std::vector{placement("lander")});
    ASSERT_TRUE(scene.models->siteWarmDrawsPending());
    EXPECT_TRUE(render_test::eventually(
        [&] {
            scene.look(above, 1);
            return scene.v.renderer->siteSettled();
        }));
    EXPECT_EQ(scene.models->instanceCount(), 1) << "the lander is in view";
    EXPECT_EQ(scene.models->shadowRenders(), 0);
}

TEST(ModelFrames, ALanderStandsOnTheGroundAndCastsItsShadowAwayFromTheSun) {
    MoonSite scene;
    ASSERT_TRUE(scene.make());
    scene.begin(std::vector{placement("lander")});
    ASSERT_TRUE(
        render_test::eventually([&] { return scene.v.renderer->pipelinesWarm() && scene.models->pipelinesReady(); }));
    // The first frames guess the ground from the probe; the kernel then sets the lander on it.
    scene.look(5000, 8);
    const double feet = scene.feet(render_test::terrainOf(*scene.v.renderer).groundHeight().value_or(0) + 40);
    scene.look(feet + 30, 8);
    const auto withLander = scene.v.pixels();
    ASSERT_EQ(scene.models->instanceCount(), 1);
    const auto* record = static_cast<const gpu::NBModelInstance*>(scene.models->instanceBuffer(0)->contents());
    const auto* uniforms = static_cast<const gpu::NBModelUniforms*>(scene.models->uniformBuffer(0)->contents());
    // Seen from another height the kernel sets the lander at the same place, and its flatten disc with it.
    EXPECT_NEAR(record->model[3].z, -30, 0.05);
    ASSERT_EQ(uniforms->flattenCount, 1u);
    EXPECT_NEAR(uniforms->flatten[0].z, record->model[3].z, 1e-3);
    EXPECT_EQ(uniforms->shadowFlag, 1u);

    scene.begin(std::nullopt);
    scene.look(feet + 30, 8);
    const auto bare = scene.v.pixels();
    ASSERT_EQ(bare.size(), withLander.size());

    // The lander covers the middle of the frame. The Sun stands in the east: its shadow darkens the
    // ground right beside it on the west, with no lit gap between (it stands on the ground), while the
    // ground east of it keeps its light.
    const int cx = frameSize.width / 2, cy = frameSize.height / 2;
    EXPECT_GT(std::abs(brightness(withLander, cx - 2, cy - 2, cx + 2, cy + 2) - brightness(bare, cx - 2, cy - 2, cx + 2, cy + 2)), 8);
    EXPECT_LT(brightness(withLander, cx - 12, cy - 2, cx - 9, cy + 2), 0.7 * brightness(bare, cx - 12, cy - 2, cx - 9, cy + 2));
    EXPECT_GT(brightness(withLander, cx + 9, cy - 2, cx + 14, cy + 2), 0.9 * brightness(bare, cx + 9, cy - 2, cx + 14, cy + 2));

    EXPECT_TRUE(golden::matchesGolden("moon-lander-above", golden::fromBGRA(withLander.front().data(),
                                                                          std::uint32_t(frameSize.width),
                                                                          std::uint32_t(frameSize.height))));
}

TEST(ModelFrames, AStillSceneRendersItsShadowMapOnceEveryThirtyOneFrames) {
    MoonSite scene;
    ASSERT_TRUE(scene.make());
    scene.begin(std::vector{placement("lander")});
    ASSERT_TRUE(
        render_test::eventually([&] { return scene.v.renderer->pipelinesWarm() && scene.models->pipelinesReady(); }));
    // From 5 km the lander is under a pixel: no model is drawn, so there is no shadow to render.
    scene.look(5000, 8);
    EXPECT_EQ(scene.models->shadowRenders(), 0);
    // 64 frames close by (the lander set on the ground in the first, seen from 30 m above it in the
    // rest, with the same shadow key): the map is rendered in frames 1, 32 and 63.
    const double feet = scene.feet(render_test::terrainOf(*scene.v.renderer).groundHeight().value_or(0) + 40);
    scene.look(feet + 30, 60);
    EXPECT_EQ(scene.models->shadowRenders(), 3);

    // Without the cache the map is rendered in every frame that has a shadow.
    platform::Defaults::setArguments({"-shadowCache", "0"});
    MoonSite uncached;
    const bool made = uncached.make();
    platform::Defaults::setArguments({});
    ASSERT_TRUE(made);
    uncached.begin(std::vector{placement("lander")});
    ASSERT_TRUE(render_test::eventually([&] { return uncached.models->pipelinesReady(); }));
    // The ground probe's first reading comes a few frames in: the lander is placed from then on.
    uncached.look(feet + 30, 6);
    const int first = uncached.models->shadowRenders();
    uncached.look(feet + 30, 10);
    EXPECT_EQ(uncached.models->shadowRenders() - first, 10);
}

/// The sample Moon's site of that id.
const data::Tour::Site& sampleSite(const MoonSite& scene, std::string_view id) {
    const auto& sites = scene.world.tour.sites;
    const auto site = std::find_if(sites.begin(), sites.end(), [&](const data::Tour::Site& s) { return s.id == id; });
    if (site == sites.end()) throw std::logic_error("no sample site " + std::string(id));
    return *site;
}

/// Starts `site` as the tour does, its ground activated, and plays it from `time` with the camera still.
void startSite(MoonSite& scene, const data::Tour::Site& site, double time) {
    scene.world.planet->activate(site.layers.value_or(std::vector<data::PlanetManifest::Layer>{}));
    scene.v.renderer->beginSite(renderer::SiteStep{&site, &scene.world.planet->manifest(), scene.sun});
    scene.v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(site, time, 0.0)));
}

// A new site's craft are first put at the ground under the camera, which the ground probe measured at the
// site before and follows down only gently: reached from the crater rim, whose ground lies some 680 m
// higher, the landing's lander and rover were first drawn out of view and then without their shadow,
// for seconds after the site had settled and faded in. The site settles only once one of its frames has
// drawn them where the snap kernel sets them, with their shadow where they stand, and that is the
// picture it goes on showing.
TEST(ModelFrames, ASiteReachedFromHigherGroundSettlesOnceItsCraftAndTheirShadowAreDrawn) {
    // The test's waits share one bound on a hang, well under the 300 s at which ctest ends the whole
    // test, so that a site that never settles fails with its own message.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(200);
    const auto left = [&] { return std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count(); };
    MoonSite scene;
    ASSERT_TRUE(scene.make());
    const auto ground = [&] { return render_test::terrainOf(*scene.v.renderer).groundHeight(); };
    // The rim without its own craft, until the probe has measured its ground.
    data::Tour::Site rim = sampleSite(scene, "rim");
    rim.spacecraft.reset();
    startSite(scene, rim, 0.0);
    ASSERT_TRUE(render_test::eventually(
        [&] {
            scene.v.draw();
            return ground().value_or(-1e9) > 300;
        },
        left()))
        << "the rim's ground was never measured";

    startSite(scene, sampleSite(scene, "landing"), 6.0);
    // The craft read and their pipelines built before the site's first frame: the frames alone decide.
    scene.models->waitForBackgroundWork();
    ASSERT_TRUE(render_test::eventually(
        [&] {
            scene.v.draw();
            EXPECT_TRUE(scene.v.settle(left()));
            return scene.v.renderer->siteSettled() && scene.v.renderer->siteFramesBehind(platform::mediaTime());
        },
        left()))
        << "the landing never settled";
    const auto settled = scene.v.pixels();
    const auto& draws = scene.models->frame().draws;
    EXPECT_EQ(draws.size(), 2u) << "the lander and the rover are in view";
    // Their shadow map holds them where the kernel set them.
    const int slot = scene.models->frameSlot();
    const auto* records = static_cast<const gpu::NBModelInstance*>(scene.models->instanceBuffer(slot)->contents());
    const auto* uniforms = static_cast<const gpu::NBModelUniforms*>(scene.models->uniformBuffer(slot)->contents());
    EXPECT_EQ(uniforms->shadowFlag, 1u);
    for (const terrain::ModelDraw& draw : draws) {
        const glm::vec4 inMap = uniforms->shadowMatrix * glm::vec4(glm::vec3(records[draw.instanceIndex].model[3]), 1);
        EXPECT_LT(std::max(std::abs(inMap.x), std::abs(inMap.y)), 1.0f) << "craft " << draw.instanceIndex;
        EXPECT_GT(inMap.z, 0.0f) << "craft " << draw.instanceIndex;
        EXPECT_LT(inMap.z, 1.0f) << "craft " << draw.instanceIndex;
    }

    // Once the ground under the camera is measured afresh, the site shows the picture it settled on.
    scene.v.renderer->forgetFrameHistory();
    ASSERT_TRUE(render_test::eventually(
        [&] {
            scene.v.draw();
            EXPECT_TRUE(scene.v.settle(left()));
            return ground().value_or(1e9) < 0;
        },
        left()))
        << "the landing's ground was never measured afresh";
    EXPECT_EQ(channelsApart(scene.v.pixels(), settled), 0);
}

// A cached shadow map is the map the frame would draw: the light frame is fixed to the site, its origin
// at the first craft's height, and a map drawn about another origin height (the ground under the camera,
// which the craft stand at until the kernel's height is known) lay beside the craft in the frames that
// reused it. Frame by frame, the landing with the cache looks as it does with a map drawn every frame,
// with both its craft and with the lander alone, whose light frame moves with the origin.
TEST(ModelFrames, AFrameThatReusesTheShadowMapLooksAsIfItDrewIt) {
    for (const std::size_t craft : {2u, 1u}) {
        MoonSite cached;
        ASSERT_TRUE(cached.make());
        platform::Defaults::setArguments({"-shadowCache", "0"});
        MoonSite afresh;
        const bool made = afresh.make();
        platform::Defaults::setArguments({});
        ASSERT_TRUE(made);
        data::Tour::Site landing = sampleSite(cached, "landing");
        landing.spacecraft->resize(craft);
        for (MoonSite* scene : {&cached, &afresh}) {
            startSite(*scene, landing, 6.0);
            scene->models->waitForBackgroundWork();
        }
        // The craft's heights come back three frames in, the ground probe's then follows: the frames of both.
        for (int frame = 0; frame < 12; ++frame) {
            for (MoonSite* scene : {&cached, &afresh}) {
                scene->v.draw();
                ASSERT_TRUE(scene->v.settle());
            }
            EXPECT_EQ(channelsApart(cached.v.pixels(), afresh.v.pixels()), 0) << craft << " craft, frame " << frame;
        }
        EXPECT_LT(cached.models->shadowRenders(), afresh.models->shadowRenders());
    }
}

TEST(ModelFrames, TheSampleLandingSiteShowsItsLanderAndRover) {
    MoonSite scene;
    ASSERT_TRUE(scene.make());
    startSite(scene, sampleSite(scene, "landing"), 6.0);
    scene.models->waitForBackgroundWork();
    ASSERT_TRUE(
        render_test::eventually([&] { return scene.v.renderer->pipelinesWarm() && scene.models->pipelinesReady(); }));
    scene.v.draw(8);
    ASSERT_TRUE(scene.v.settle());
    EXPECT_EQ(scene.models->instanceCount(), 2);
    EXPECT_EQ(scene.models->frame().draws.size(), 2u);
    const auto pixels = scene.v.pixels();
    ASSERT_FALSE(pixels.empty());
    // The mare's surface detail is patchy, not striped: no pixels a few columns apart are opposite.
    for (int lag = 1; lag <= 16; ++lag) EXPECT_GT(rowCorrelation(pixels, lag), -0.3) << "lag " << lag;
    EXPECT_TRUE(golden::matchesGolden("moon-landing-site", golden::fromBGRA(pixels.front().data(),
                                                                          std::uint32_t(frameSize.width),
                                                                          std::uint32_t(frameSize.height))));
}

} // namespace
} // namespace render
