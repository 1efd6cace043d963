// The terrain pipeline holders and their lookup, the polar and below-deck twins, the low-end background
// build, the sky pipeline's half twins and the below-deck choice, on llvmpipe.

#include "RendererTestSupport.hpp"

#include "atmosphere/SkyRenderer.hpp"
#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/device/PipelineFactory.hpp"
#include "renderer/passes/TerrainPipelines.hpp"
#include "renderer/passes/TerrainRenderer.hpp"

#include <gmock/gmock.h>

namespace renderer {

namespace DeviceClass = render::DeviceClass;
using render::PerfOption;
using render::PerfOptions;
namespace {

using ::testing::HasSubstr;

// A small stand-in for the terrain shaders with static-binding twins. The plain fragment function does
// not compile as a polar twin (constant 12 true), so a polar twin exists only when it was built from
// the static twin.
constexpr const char* terrainSource = R"(
#include "include/nb_bindings.glsl"
#pragma nb_function(vertex, terrainVertex)
#pragma nb_function(vertex, terrainVertexStatic, terrainVertex)
#pragma nb_function(fragment, terrainFragment)
#pragma nb_function(fragment, terrainFragmentStatic, terrainFragment)
#ifdef NB_VERTEX
void terrainVertex() { gl_Position = vec4(0.0, 0.0, 0.5, 1.0); }
#endif
#ifdef NB_FRAGMENT
layout(location = 0) out vec4 colour;
#if defined(NB_FUNCTION_terrainFragment) && defined(NB_CONSTANT_12)
float polarOnlyFromTheStaticTwin[NB_CONSTANT_12 ? 0 : 1];
#endif
void terrainFragment() { colour = vec4(1.0); }
#endif
)";

// Sky functions whose half twins do not compile.
constexpr const char* skySource = R"(
#include "include/nb_bindings.glsl"
#pragma nb_function(vertex, skyVertex)
#pragma nb_function(vertex, skyVertexStaticHalf, skyVertex)
#pragma nb_function(fragment, skyFragment)
#pragma nb_function(fragment, skyFragmentStaticHalf, skyFragment)
#ifdef NB_VERTEX
void skyVertex() {
#ifdef NB_FUNCTION_skyVertexStaticHalf
    not a statement;
#endif
    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
}
#endif
#ifdef NB_FRAGMENT
layout(location = 0) out vec4 colour;
void skyFragment() { colour = vec4(0.0); }
#endif
)";

// Fixture for the terrain and sky pipeline tests. `useTraits` replaces the device class and
// settings a test runs under, `TearDown` ends them, and `trivialPipeline` makes distinguishable
// pipelines for checks that compare pointers.
class TerrainPipelinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = DeviceClass::device();
        ASSERT_TRUE(device);
    }
    // Ends the scopes in the reverse of the order `useTraits` starts them, then resets the options
    // and names with both gone. A test that never called `useTraits` holds null pointers here, on
    // which `reset` does nothing.
    void TearDown() override {
        traits.reset();
        settings.reset();
        render::testing::resetPerfOptions();
        render::testing::resetPipelineNames();
    }

    // Compiles one in-memory source. The shader folder is passed as the place to look for
    // includes, which the sources above need for their bindings header.
    std::shared_ptr<gpu::Library> library(const char* source) {
        return gpu::Library::fromSources(device->core(), {{"test.glsl", source}}, {gpu::resourceFolder() / "shaders"});
    }

    // Puts the test under a device class with the given two traits; the other traits keep their
    // defaults. Call it before building anything that should see them. The options and names are
    // reset last, once the new scopes are in place.
    void useTraits(bool lowEnd, bool staticBinding) {
        traits.reset();
        settings.reset(); // settings scopes nest: the old one ends before the new one starts
        settings = std::make_unique<render_test::Settings>();
        DeviceClass::Traits t;
        t.hasDevice = true;
        t.lowEnd = lowEnd;
        t.staticTextureBinding = staticBinding;
        traits = std::make_unique<DeviceClass::testing::ScopedTraits>(t, device);
        render::testing::resetPerfOptions();
        render::testing::resetPipelineNames();
    }

    // Needs `terrainLibrary` set first. It uses the plain entry points, which compile here because
    // constant 12 is not defined.
    std::shared_ptr<gpu::RenderPipeline> trivialPipeline(const std::string& label) {
        gpu::RenderPipelineDescriptor d;
        d.label = label;
        d.vertexFunction = terrainLibrary->makeFunction("terrainVertex");
        d.fragmentFunction = terrainLibrary->makeFunction("terrainFragment");
        d.colorAttachments[0].pixelFormat = formats.color;
        d.depthAttachmentPixelFormat = formats.depth;
        return device->makeRenderPipeline(d);
    }

    std::shared_ptr<gpu::Device> device;
    // Null until a test sets it; the tests that use other shaders keep their library in a local.
    std::shared_ptr<gpu::Library> terrainLibrary = nullptr;
    Renderer::Formats formats;
    std::unique_ptr<render_test::Settings> settings;
    std::unique_ptr<DeviceClass::testing::ScopedTraits> traits;
    // Collects over the whole test, so a test that checks several set-ups clears it between them.
    render_test::LogCapture log;
};

TEST_F(TerrainPipelinesTest, LookupFallsBackWithinTheGroupThenToTheCloudlessOnes) {
    terrainLibrary = library(terrainSource);
    const auto p0 = trivialPipeline("0"), p1 = trivialPipeline("1"), p4 = trivialPipeline("4"), p5 = trivialPipeline("5");
    TerrainVariants holder;
    for (int v = 0; v < 8; ++v) holder.set(v, v == 0 ? p0 : v == 1 ? p1 : v == 4 ? p4 : v == 5 ? p5 : nullptr);
    // A null pipeline counts as settled: all eight were set, though only four hold one.
    EXPECT_EQ(holder.settledCount(), 8);
    // An empty slot takes the nearest filled one below it in its group of four: 3 goes past 2 to
    // 1, and 7 goes past 6 to 5. Variant 4 has its own pipeline, so nothing here crosses to the
    // cloudless group.
    const std::shared_ptr<gpu::RenderPipeline> expected[8] = {p0, p1, p1, p1, p4, p5, p5, p5};
    for (int v = 0; v < 8; ++v) EXPECT_EQ(holder[v], expected[v]) << "variant " << v;

    // Without the clouded group a clouded request falls through to the cloudless one.
    TerrainVariants cloudless;
    cloudless.set(0, p0);
    cloudless.set(2, p1);
    // Clouded variant 6 is tier 2 of its group, so it lands on cloudless 2; variant 5 is tier 1,
    // which is empty here too, and steps down to 0.
    EXPECT_EQ(cloudless[6], p1);
    EXPECT_EQ(cloudless[5], p0);
}

TEST_F(TerrainPipelinesTest, PolarTwinUsesTheFragmentEntryTheFactoryChose) {
    terrainLibrary = library(terrainSource);
    for (const bool staticBinding : {true, false}) {
        SCOPED_TRACE(staticBinding ? "static binding" : "regular");
        useTraits(false, staticBinding);
        log.clear();
        const auto set = TerrainPipelineSet::make();
        platform::DispatchGroup polarBuilds;
        TerrainPipelines::buildVariant(0, set, render::PipelineFactory(device, terrainLibrary), formats, &polarBuilds);
        // The polar twin is built through the group, so its slot and its log line are read only
        // after the wait. The bound turns a stuck build into a failure instead of a hang.
        ASSERT_TRUE(polarBuilds.wait(testing_support::hangBoundSeconds));
        // Holds in both passes: a polar twin that fails to compile leaves the ordinary pipeline in
        // place.
        EXPECT_TRUE(set.terrain->has(0));
        if (staticBinding) {
            EXPECT_TRUE(set.polar->get(0));
            EXPECT_TRUE(log.systemContaining("polar terrain pipeline").empty());
        } else {
            EXPECT_FALSE(set.polar->get(0));
            const auto lines = log.systemContaining("polar terrain pipeline");
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_THAT(lines[0], HasSubstr("Nimbrel: polar terrain pipeline 0: "));
        }
        // Clouded variants have no polar twin.
        TerrainPipelines::buildVariant(4, set, render::PipelineFactory(device, terrainLibrary), formats, &polarBuilds);
        ASSERT_TRUE(polarBuilds.wait(testing_support::hangBoundSeconds));
        EXPECT_TRUE(set.terrain->has(4));
        // The static pass gives this check its weight, since there a polar twin could have
        // compiled; in the regular pass it would fail anyway.
        EXPECT_FALSE(set.polar->get(4));
    }
}

TEST_F(TerrainPipelinesTest, LowEndBackgroundBuildSettlesEveryVariantAndAddsBelowDeckTwins) {
    useTraits(true, true);
    std::string failure;
    const std::shared_ptr<gpu::Library> shaders = device->makeDefaultLibrary(&failure);
    ASSERT_TRUE(shaders) << failure;
    const auto set = TerrainPipelineSet::make(RenderConfig::readOnceSettings(render::ProcessReads(render::storeSettings()), true));
    // Variant 0 is built first, because the background build covers only 1 to 7.
    TerrainPipelines::buildVariant(0, set, render::PipelineFactory(device, shaders), formats, nullptr);
    TerrainPipelines::buildInBackground(set, render::PipelineFactory(device, shaders), formats);

    // Tiers built in each group of four, at most four however large the set's count is.
    const int count = std::min(set.variantCount, 4);
    // The three holders are polled together, as the twins may still be building when the variants
    // have settled.
    ASSERT_TRUE(render_test::eventually([&] {
        return set.terrain->settledCount() == 8 && int(set.below->count()) == count && int(set.polar->count()) == count;
    }));
    // `has` asks for the slot's own pipeline, not a fallback. With a count of 3, variants 3 and 7
    // would be settled but empty.
    for (int v = 0; v < 8; ++v) EXPECT_EQ(set.terrain->has(v), v % 4 < count) << "variant " << v;
    for (int t = 0; t < 4; ++t) EXPECT_EQ(set.below->get(t) != nullptr, t < count) << "tier " << t;
    EXPECT_EQ(log.systemContaining("terrain pipelines 1-7 built in the background in ").size(), 1u);
}

TEST_F(TerrainPipelinesTest, SkyTakesItsHalfTwinsOnLowEndAndFallsBackWithoutThem) {
    const auto sky = library(skySource);
    useTraits(true, true);
    // Without this option the half twins would not be tried, and the failure expected below could
    // not appear.
    ASSERT_TRUE(PerfOptions::isOn(PerfOption::halfPrecision));
    // The vertex half twin does not compile, yet a pipeline comes back: the build is repeated with
    // the plain functions, leaving one log line.
    EXPECT_TRUE(TerrainPipelines::makeSky(render::PipelineFactory(device, sky), formats));
    const auto lines = log.systemContaining("with the half twins failed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("Nimbrel: pipeline \"Sky\" with the half twins failed, without: "));

    // Not low-end: the plain functions only.
    useTraits(false, false);
    log.clear();
    EXPECT_TRUE(TerrainPipelines::makeSky(render::PipelineFactory(device, sky), formats));
    // The half twins in this library cannot compile, so an empty log shows they were not tried.
    EXPECT_TRUE(log.system().empty());

    // Without sky functions the build throws the missing function.
    try {
        // The terrain library compiles but has no sky functions, so the error comes from the
        // lookup of the vertex function.
        TerrainPipelines::makeSky(render::PipelineFactory(device, library(terrainSource)), formats);
        ADD_FAILURE() << "no error";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), "Nimbrel");
        EXPECT_EQ(error.code(), 2);
        EXPECT_STREQ(error.what(), "no function skyVertex");
    }
}

TEST_F(TerrainPipelinesTest, BelowDeckChoice) {
    render_test::RenderedView v;
    ASSERT_TRUE(v.make());
    Renderer& r = *v.renderer;
    terrainLibrary = library(terrainSource);
    const auto twin = trivialPipeline("below");
    RenderConfig lowEndConfig;
    lowEndConfig.lowEnd = true;
    TerrainPipelines lowEnd(lowEndConfig), full;
    // Both objects get the same twin at tier 1 only, so the last check below turns on the class
    // and not on a missing twin.
    lowEnd.belowDeckTwins()->set(1, twin);
    full.belowDeckTwins()->set(1, twin);
    const auto venus = render_test::sampleWorld("venus", device).planet;
    const data::PlanetManifest& manifest = venus->manifest();
    // The altitudes below are chosen around this base, in metres.
    ASSERT_EQ(atmosphere::SkyRenderer::deckBase(*manifest.clouds), 47500);

    auto sky = std::make_unique<atmosphere::SkyRenderer>(*r.pipelines(), r.formats().color, r.formats().depth,
                                                         atmosphere::SkyRenderer::Settings{});
    sky->aerialActive = true;
    // The choice needs a texture to be present; a placeholder is enough, as nothing is drawn.
    sky->aerialTexture = r.frameResources().placeholderResidual;

    EXPECT_EQ(lowEnd.venusBelow(1, manifest, 20000, sky.get()), twin);
    // 47450 is under the base but above 47500 - 100 = 47400, where the twin stops being chosen.
    EXPECT_FALSE(lowEnd.venusBelow(1, manifest, 47450, sky.get())); // in the deck's lowest 100 m
    sky->aerialInDeck = true;
    // With the aerial in the deck the altitude limit no longer applies: 60000 is well above the
    // base.
    EXPECT_EQ(lowEnd.venusBelow(1, manifest, 60000, sky.get()), twin);
    EXPECT_FALSE(lowEnd.venusBelow(0, manifest, 20000, sky.get())); // no twin for that tier
    sky->aerialTexture = nullptr;
    // Same altitude and tier as the first check, so the missing texture alone rules the twin out.
    EXPECT_FALSE(lowEnd.venusBelow(1, manifest, 20000, sky.get()));
    sky->aerialTexture = r.frameResources().placeholderResidual;

    EXPECT_FALSE(full.venusBelow(1, manifest, 20000, sky.get())); // never outside the low-end class
}

} // namespace
} // namespace renderer
