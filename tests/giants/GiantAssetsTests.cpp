// A giant world's assets: which layers are built, the rings' flags and pipeline, the cache per world
// and the preload of the next world while one is on screen.

#include "NbtxWriter.hpp"
#include "data/resources/PlanetResources.hpp"
#include "giants/GiantUniforms.hpp"
#include "render/device/DeviceClass.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

namespace giants {
namespace {

/// A world of kind giant in `folder`, with the files `names` as small maps and `giantBlock` (plus a
/// rings block when given) in its planet.json.
std::shared_ptr<data::PlanetResources> world(const testing_support::TempFolder& folder, const std::string& id,
                                             bool baseLayer, const std::vector<std::string>& names,
                                             const std::string& extra) {
    // One encoding serves each listed file: a map of 16 x 8 texels with three mip levels and every
    // byte 200. The checks on texelDeg and maxLod below follow from this size.
    const auto map = nbtx::encode(nbtx::mipChain(nbtx::rgba8Unorm, 4, 16, 8, 3,
                                                 [](auto, auto, auto, std::uint8_t* t) { t[0] = t[1] = t[2] = t[3] = 200; }));
    // Just the listed names are written, so a manifest can refer to a texture that doesn't exist
    // by leaving it out of `names`.
    for (const auto& name : names) folder.write(id + "/" + name, std::string(map.begin(), map.end()));
    // The base layer refers to base.nbt, so a caller that passes true for `baseLayer` also lists
    // that file.
    const std::string layers = baseLayer ? R"([{"id": "g", "originDeg": [-180, 90], "sizeDeg": [360, 180],
        "global": true, "color": "base.nbt"}])" : "[]";
    // `extra` is spliced in right after the layers array, so it has to be empty or start with a
    // comma for the JSON to stay valid.
    const std::string manifest = R"({"id": ")" + id + R"(", "name": "G", "radius": 1e7, "flattening": 0,
        "minHeight": 0, "maxHeight": 0, "tour": "tour.json", "kind": "giant", "layers": )" + layers + extra + "}";
    folder.write(id + "/planet.json", manifest);
    return data::PlanetResources::make(platform::json::decode<data::PlanetManifest>(manifest), folder.path() / id,
                                       render::DeviceClass::device());
}

class GiantAssetsTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, which is what lets device()
    // dereference the pointer without a check.
    void SetUp() override { ASSERT_TRUE(render::DeviceClass::device()); }
    gpu::Device& device() { return *render::DeviceClass::device(); }
    testing_support::TempFolder folder;
};

TEST_F(GiantAssetsTest, LayersUpToFourAndSkippedEntriesNotReplaced) {
    testing_support::LogCapture log;
    // The limit counts listed entries, not built ones: the base takes one of four places and
    // entries 1 to 3 take the rest, so 4 doesn't move up although 2 and 3 yield nothing. The
    // kind's spelling matters too: "POLARNORTH" isn't taken as a polar kind.
    const auto planet = world(folder, "gas", true, {"base.nbt", "a.nbt", "c.nbt", "d.nbt", "e.nbt"},
                              R"(, "giant": {"globalCoverage": true, "layers": [
        {"id": "1", "color": "a.nbt", "originDeg": [-180, 90], "sizeDeg": [360, 180], "coverage": true},
        {"id": "2", "color": "missing.nbt", "originDeg": [0, 0], "sizeDeg": [10, 10]},
        {"id": "3", "kind": "POLARNORTH", "color": "c.nbt", "originDeg": [5]},
        {"id": "4", "color": "d.nbt", "originDeg": [0, 0], "sizeDeg": [10, 10]},
        {"id": "5", "color": "e.nbt", "kind": "polarSouth", "maxColatDeg": 20}]})");
    const auto a = buildGiantAssets(*planet, device());
    // The base and giant layer 1; 2 has no texture, 3 is a rectangle without an extent, 4 and 5 are
    // beyond the first three.
    ASSERT_EQ(a->layers.size(), 2u);
    // The base gets its coverage flag from the giant block's globalCoverage, while the giant layer
    // gets it from its own entry and isn't marked global even though it spans the same 360 x 180
    // degrees.
    EXPECT_EQ(a->layers[0].desc.flags, gpu::NBGiantLayerFlags::global | gpu::NBGiantLayerFlags::coverage);
    // Neither layer sets a margin in the JSON, so 0.05 here and 0.12 below are the defaults of a
    // base and a giant layer.
    EXPECT_FLOAT_EQ(a->layers[0].desc.blendMargin, 0.05f);
    // 360 degrees over 16 texels is 22.5, and three mip levels make 2 the last one.
    EXPECT_FLOAT_EQ(a->layers[0].desc.texelDeg.x, 22.5f);
    EXPECT_EQ(a->layers[0].desc.maxLod, 2);
    EXPECT_EQ(a->layers[1].desc.flags, gpu::NBGiantLayerFlags::coverage);
    EXPECT_FLOAT_EQ(a->layers[1].desc.blendMargin, 0.12f);
    EXPECT_EQ(log.systemContaining("giant gas: 2 layer(s), wind no, noise no, rings no").size(), 1u);

    // Without a base layer, four giant layers are considered.
    const auto bare = world(folder, "bare", false, {"a.nbt", "e.nbt"}, R"(, "giant": {"layers": [
        {"id": "1", "color": "a.nbt", "originDeg": [0, 0], "sizeDeg": [10, 10]},
        {"id": "2", "color": "a.nbt", "originDeg": [0, 0], "sizeDeg": [10, 10]},
        {"id": "3", "color": "a.nbt", "originDeg": [0, 0], "sizeDeg": [10, 10]},
        {"id": "4", "color": "e.nbt", "kind": "polarSouth", "maxColatDeg": 20}]})");
    const auto b = buildGiantAssets(*bare, device());
    ASSERT_EQ(b->layers.size(), 4u);
    EXPECT_EQ(b->layers[3].desc.kind, 2u);
    // A polar layer has no sizeDeg in its entry; its maxColatDeg of 20 fills both components.
    EXPECT_EQ(b->layers[3].desc.sizeDeg, glm::vec2(20, 20));
    EXPECT_FLOAT_EQ(b->layers[3].desc.texelDeg.x, 5.0f);
}

TEST_F(GiantAssetsTest, RingsFlagsAndPipeline) {
    // The pole has length 3 on purpose, to show that it is normalised to (0, 0, 1).
    const std::string rings = R"(, "rings": {"innerRadius": 1.5e7, "outerRadius": 2.5e7, "profile": "lit.nbt",
        "normalPole": [0, 0, 3], "tauScale": 2}, "giant": {"ringOpacity": 0.5})";
    const auto lit = buildGiantAssets(*world(folder, "lit", true, {"base.nbt", "lit.nbt"}, rings), device());
    GiantFrame f;
    // Ring radii are expressed in planet radii, so 1.5e7 and 2.5e7 over 1e7 become 1.5 and 2.5.
    f.radius = 1e7;
    f.ringsHandedOver = true;
    auto u = composeGiantUniforms(*lit, f, {});
    // 17 is 16 + 1; the 16 is present while ringsHandedOver is true and goes away at the end of
    // this test.
    EXPECT_EQ(u.flags, 17u);
    EXPECT_EQ(giantPipelineIndex(u, false), 1);
    EXPECT_EQ(giantPipelineIndex(u, true), 3);
    EXPECT_EQ(u.ringRadii, glm::vec2(1.5f, 2.5f));
    EXPECT_EQ(u.ringPole, glm::vec4(0, 0, 1, 0));
    // The expected 1 equals tauScale 2 times ringOpacity 0.5, so neither setting alone would give
    // it.
    EXPECT_FLOAT_EQ(u.ringOpacity, 1.0f);

    std::string unlit = rings;
    // The new key goes in front of "normalPole" and brings its own trailing comma. If that key
    // were renamed in `rings`, find would return npos and insert would throw.
    unlit.insert(unlit.find("\"normalPole\""), R"("unlitProfile": "dark.nbt", )");
    // The world is a temporary and the test keeps just the assets, which have to remain usable
    // after this statement.
    const auto both = buildGiantAssets(*world(folder, "both", true, {"base.nbt", "lit.nbt", "dark.nbt"}, unlit), device());
    // The unlit profile adds 2, giving 16 + 2 + 1 = 19; without the handover 2 + 1 = 3 remains.
    EXPECT_EQ(composeGiantUniforms(*both, f, {}).flags, 19u);
    f.ringsHandedOver = false;
    EXPECT_EQ(composeGiantUniforms(*both, f, {}).flags, 3u);
}

TEST_F(GiantAssetsTest, CachedPerWorldAndPreloadedAhead) {
    // The builder holds this counter by reference, so it is declared before the cache and outlives
    // it.
    int builds = 0;
    GiantAssetCache cache([&](data::PlanetResources& p) {
        ++builds;
        return buildGiantAssets(p, device());
    });
    const auto a = world(folder, "a", true, {"base.nbt"}, "");
    const auto bare = world(folder, "bare", false, {}, "");
    // A world without a base layer keeps its assets from frame to frame.
    const auto first = cache.assets(bare);
    EXPECT_EQ(cache.assets(bare), first);
    // Equal pointers alone would also hold for two null results; the count shows that the second
    // call built nothing.
    EXPECT_EQ(builds, 1);

    const auto shown = cache.assets(a);
    EXPECT_EQ(builds, 2);
    const auto b = world(folder, "b", true, {"base.nbt"}, "");
    cache.preload(b); // while a is on screen
    // The build happens within preload itself, and the next check shows that it leaves the assets
    // of the world on screen in place.
    EXPECT_EQ(builds, 3);
    EXPECT_EQ(cache.assets(a), shown);
    const auto taken = cache.assets(b);
    EXPECT_EQ(builds, 3); // the parked assets, without a rebuild
    ASSERT_TRUE(taken);
    // The assets share the texture the planet's resources already hold; front() relies on b having
    // a base layer.
    EXPECT_EQ(taken->baseTexture, b->globalLayers().front().color);
    // Other kinds are not preloaded.
    const auto rocky = data::PlanetResources::make(
        platform::json::decode<data::PlanetManifest>(R"({"id": "r", "name": "R", "radius": 1, "flattening": 0,
            "minHeight": 0, "maxHeight": 0, "tour": "t.json", "layers": []})"),
        folder.path(), render::DeviceClass::device());
    cache.preload(rocky);
    EXPECT_EQ(builds, 3);
}

} // namespace
} // namespace giants
