// Planet resources on llvmpipe: layers and their records, the cache by file name, preloads, eviction,
// the detail tiles, cloud map and noise cube.

#include "data/resources/PlanetResources.hpp"

#include "NbtxWriter.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/diagnostics/HitchLog.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"
#include "support/gpu/GpuTestFixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace data {
namespace {

using ::testing::ElementsAre;

// Gives each test its own folder of generated textures, a log capture and a hitch log that starts
// afresh. Tests write files with texture(), build the resources with make(), then judge caching by
// reads() and failures by logged(). Files have to exist before they are first asked for, since a
// failed load is remembered.
class PlanetResourcesTest : public testing_support::GpuTest {
protected:
    PlanetResourcesTest() : testing_support::GpuTest({.library = false}) {}

    void SetUp() override {
        testing_support::GpuTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // tested here before going on without a usable device.
        if (HasFatalFailure()) return;
        render::HitchLog::testing::reset(true); // every texture read shows as a "texture" event
    }
    void TearDown() override {
        render::HitchLog::testing::reset(false);
    }

    void texture(const std::string& name, std::uint32_t w, std::uint32_t h, std::uint32_t format = 70,
                 std::uint32_t levels = 1) {
        // Format 20 takes two bytes per texel and the other formats used here are written with
        // four. The fill below touches only the first two bytes, so it stays inside the texel
        // either way.
        const std::uint32_t bytes = format == 20 ? 2 : 4;
        const auto image = nbtx::mipChain(format, bytes, w, h, levels, [](auto, auto x, auto y, std::uint8_t* t) {
            // The casts keep the low eight bits, so in a texture 4096 texels high the row value
            // repeats every 256 rows.
            t[0] = std::uint8_t(x), t[1] = std::uint8_t(y);
        });
        const auto encoded = nbtx::encode(image);
        folder.write(name, std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
    }

    std::shared_ptr<PlanetResources> make(const std::string& json) {
        const auto manifest = platform::json::decode<PlanetManifest>(json);
        return PlanetResources::make(manifest, folder.path(), device);
    }

    std::vector<std::string> logged() { return log.lines(); }
    /// How many times a file was read: each read is one "texture <name>" hitch event.
    std::size_t reads(const std::string& name) {
        const auto events = render::HitchLog::testing::events();
        return std::size_t(std::count_if(events.begin(), events.end(), [&](const std::string& e) {
            // The word in front and the space behind pin down the whole name: a search for "h.nbt"
            // alone would also count "p_h.nbt".
            return e.find("texture " + name + " ") != std::string::npos;
        }));
    }

    testing_support::TempFolder folder;
    testing_support::LogCapture log;
};

// Layers are joined with commas by the caller and may be empty, giving an empty array. The extra
// text has to bring its own leading comma. The radius of 1,737,400 m enters the expected anchor
// and height limits below.
std::string manifestWith(const std::string& layers, const std::string& extra = "") {
    return R"({"id":"w","name":"W","radius":1737400,"flattening":0,"minHeight":0,"maxHeight":1,"tour":"t.json",
               "layers":[)" + layers + "]" + extra + "}";
}

// Keys come without a leading comma, which is added here. Each layer spans 4 by 90 degrees, the
// sizes behind the texel arithmetic in the record test.
std::string layer(const std::string& id, const std::string& keys = "") {
    return R"({"id":")" + id + R"(","originDeg":[-10,20],"sizeDeg":[4,90])" + (keys.empty() ? "" : "," + keys) + "}";
}

std::vector<std::string> ids(const std::vector<LoadedLayer>& layers) {
    std::vector<std::string> out;
    for (const auto& l : layers) out.push_back(l.descriptor.id);
    return out;
}

// Which layers go depends on whether a site is active. Without one, the first five of seven are
// used and nothing is logged. With one there are 8 layers, so the first 8 - 5 = 3 global layers
// are dropped and the site stays last.
TEST_F(PlanetResourcesTest, AtMostFiveLayersAreActiveTheSitesWin) {
    std::string layers;
    for (int i = 1; i <= 7; ++i) layers += (i > 1 ? "," : "") + layer("w" + std::to_string(i));
    const auto world = make(manifestWith(layers));
    EXPECT_EQ(world->globalLayers().size(), 7u);
    EXPECT_THAT(ids(world->activeLayers()), ElementsAre("w1", "w2", "w3", "w4", "w5"));
    EXPECT_TRUE(logged().empty());

    const auto site = platform::json::decode<PlanetManifest::Layer>(layer("site"));
    world->activate({site});
    EXPECT_THAT(logged(), ElementsAre("Nimbrel: 8 layers exceed NB_MAX_LAYERS (5); dropping w1, w2, w3"));
    EXPECT_THAT(ids(world->activeLayers()), ElementsAre("w4", "w5", "w6", "w7", "site"));

    // Below the limit an empty site list drops nothing and keeps the manifest's order.
    const auto three = make(manifestWith(layer("a") + "," + layer("b") + "," + layer("c")));
    three->activate({});
    EXPECT_THAT(ids(three->activeLayers()), ElementsAre("a", "b", "c"));
}

// Four layers cover the combinations: everything present, colour without a residual file, height
// without colour, and files that do not exist. A record describes what was loaded, not what the
// manifest asked for.
TEST_F(PlanetResourcesTest, LayerRecordsFollowTheTexturesFound) {
    texture("h.nbt", 64, 32, 20, 7);
    texture("c.nbt", 8, 4096);
    texture("r.nbt", 16, 8, 70, 4);
    const auto world = make(manifestWith(
        layer("full", R"("height":"h.nbt","color":"c.nbt","residual":"r.nbt","residualScale":2,"luma":true,)"
                      R"("heightScale":19900,"heightOffset":-9100,"hurst":0.8,"global":true,"anchorMetres":30)") +
        "," + layer("procedural", R"("color":"c.nbt","residualScale":2)") + "," +
        layer("noColor", R"("height":"h.nbt","residualScale":2,"residual":"r.nbt")") + "," +
        layer("missing", R"("height":"gone.nbt","color":"gone.nbt")")));
    const auto& l = world->globalLayers();
    ASSERT_EQ(l.size(), 4u);

    const gpu::NBLayer& full = l[0].uniforms;
    // Bit 0x1 stands for a height texture, 0x2 for colour and 0x4 for a residual read from a file.
    // Bit 0x8, the procedural residual, is absent because a file was found.
    EXPECT_EQ(full.flags, 0x1u | 0x2u | 0x4u | 0x10u | 0x20u);
    EXPECT_EQ(full.originDeg, glm::vec2(-10, 20));
    EXPECT_EQ(full.texelDeg, glm::vec2(4.0f / 64, 90.0f / 32));
    EXPECT_EQ(full.colorTexelDeg, glm::vec2(4.0f / 8, 90.0f / 4096));
    EXPECT_EQ(full.residualTexelDeg, glm::vec2(4.0f / 16, 90.0f / 8));
    // The highest level is the level count minus one: 7 levels give 6, a single level gives 0.
    EXPECT_EQ(full.heightMaxLod, 6);
    EXPECT_EQ(full.colorMaxLod, 0);
    EXPECT_EQ(full.residualMaxLod, 3);
    EXPECT_EQ(full.residualScale, 2);
    EXPECT_EQ(full.heightScale, 19900);
    EXPECT_EQ(full.anchorMetres, 30);
    EXPECT_FLOAT_EQ(full.hurst, 0.8f);
    EXPECT_FLOAT_EQ(full.blendMargin, 0.08f);

    // Without a residual file the residual is procedural; without a colour texture there is none, and a
    // regional layer's anchor is two colour texels of latitude.
    EXPECT_EQ(l[1].uniforms.flags, 0x2u | 0x8u);
    EXPECT_EQ(l[1].uniforms.residualScale, 2);
    // Two texels are 2 * 90 / 4096 = 0.0439 degrees, or 0.000767 radians, and times the radius
    // that is 1332.57 m. The literal on the next line guards the formula itself against a slip
    // made both here and in the code.
    EXPECT_NEAR(l[1].uniforms.anchorMetres, 2 * (90.0 / 4096) * M_PI / 180 * 1737400, 0.01);
    EXPECT_NEAR(l[1].uniforms.anchorMetres, 1332.57, 0.01);
    EXPECT_EQ(l[2].uniforms.flags, 0x1u);
    // The manifest asks for a scale of 2 and names an existing residual file, but without colour
    // both are ignored.
    EXPECT_EQ(l[2].uniforms.residualScale, 0);
    EXPECT_FALSE(l[2].residual);
    EXPECT_EQ(l[3].uniforms.flags, 0u);
    EXPECT_EQ(l[3].uniforms.texelDeg, glm::vec2(0));
    EXPECT_FALSE(l[3].height || l[3].color);
    // One failure line for the missing file, though two layer slots named it.
    EXPECT_THAT(logged(), ElementsAre("Nimbrel: failed to load texture gone.nbt: No such file or directory"));
    EXPECT_EQ(reads("h.nbt"), 1u);
}

// The four layers share both files and differ only in scale and offset, so a lost height texture
// can only come from the range check. "kept" stays within about 11 km of the surface, while
// "inverted" equals the radius exactly and shows that the limit itself is refused.
TEST_F(PlanetResourcesTest, HeightsBeyondTheWorldAreDroppedOnceAndTheColourStays) {
    texture("h.nbt", 64, 32, 20, 7);
    texture("c.nbt", 8, 8);
    const std::string files = R"("height":"h.nbt","color":"c.nbt",)";
    // The world's radius is 1,737,400 m: heights that reach it, or overflow a float, are refused.
    const auto world = make(manifestWith(
        layer("kept", files + R"("heightScale":19900,"heightOffset":-9100)") + "," +
        layer("huge", files + R"("heightScale":1e300)") + "," +
        layer("deep", files + R"("heightScale":100,"heightOffset":-2000000)") + "," +
        layer("inverted", files + R"("heightScale":-1737400)")));
    const auto& l = world->globalLayers();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_TRUE(l[0].height);
    EXPECT_EQ(l[0].uniforms.heightScale, 19900);
    for (std::size_t i = 1; i < l.size(); ++i) {
        SCOPED_TRACE(l[i].descriptor.id);
        EXPECT_FALSE(l[i].height);
        EXPECT_TRUE(l[i].color);
        EXPECT_EQ(l[i].uniforms.flags, 0x2u); // colour only: the ground below shows through
        // Scale and offset return to neutral values along with the texture, so no refused number
        // such as 1e300 reaches the record.
        EXPECT_EQ(l[i].uniforms.heightScale, 1);
        EXPECT_EQ(l[i].uniforms.heightOffset, 0);
    }
    // Reloading the layers (a site change) does not repeat the lines.
    world->activate({platform::json::decode<PlanetManifest::Layer>(layer("huge", files + R"("heightScale":1e300)"))});
    EXPECT_THAT(logged(),
                ElementsAre("Nimbrel: layer huge: heightScale 1e+300 and heightOffset 0 out of range; heights dropped",
                            "Nimbrel: layer deep: heightScale 100 and heightOffset -2e+06 out of range; heights dropped",
                            "Nimbrel: layer inverted: heightScale -1.7374e+06 and heightOffset 0 out of range; heights dropped"));
}

// A second thread asks for the same file at the same time. Both must receive the same texture from
// one read, so the later request has to wait for the first or share its result.
TEST_F(PlanetResourcesTest, FilesAreReadOnceAndFailuresRemembered) {
    texture("a.nbt", 256, 256, 70, 9);
    const auto world = make(manifestWith(""));
    std::shared_ptr<gpu::Texture> first, second;
    std::thread other([&] { second = world->texture("a.nbt"); });
    first = world->texture("a.nbt");
    // Joining comes before the comparison because the other thread writes "second".
    other.join();
    EXPECT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(reads("a.nbt"), 1u);

    EXPECT_FALSE(world->texture("missing.nbt"));
    EXPECT_FALSE(world->texture("missing.nbt"));
    EXPECT_FALSE(world->texture("../a.nbt")); // outside the world folder: a missing file
    EXPECT_THAT(logged(), ElementsAre("Nimbrel: failed to load texture missing.nbt: No such file or directory",
                                      "Nimbrel: failed to load texture ../a.nbt: No such file or directory"));

    // The empty list names nothing to keep. The file is read again although "first" still holds
    // the old texture, so eviction works on the cache entry whether or not the texture is in use.
    world->evict({});
    EXPECT_TRUE(world->texture("a.nbt"));
    EXPECT_EQ(reads("a.nbt"), 2u);
    const auto events = render::HitchLog::testing::events();
    EXPECT_NE(std::find(events.begin(), events.end(), "m evicted a.nbt"), events.end());
}

// A preload covers the site's height and colour and also the colour file of its "real" override,
// so that neither activation nor a mode switch has to read from disk.
TEST_F(PlanetResourcesTest, PreloadsFillTheCacheInTheBackground) {
    texture("p_h.nbt", 32, 16, 20);
    texture("p_c.nbt", 32, 16);
    texture("p_real.nbt", 32, 16);
    const auto world = make(manifestWith(""));
    const auto site = platform::json::decode<PlanetManifest::Layer>(
        layer("site", R"("height":"p_h.nbt","color":"p_c.nbt","real":{"color":"p_real.nbt"})"));
    world->preload({site});
    // Running the main loop lets the background work make progress. The override's file is awaited
    // because it comes last: the height file is expected to be finished on the next line without
    // another wait.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return reads("p_real.nbt") == 1; }));
    EXPECT_EQ(reads("p_h.nbt"), 1u);
    world->activate({site});
    EXPECT_EQ(reads("p_h.nbt") + reads("p_c.nbt"), 2u); // found in the cache
    EXPECT_TRUE(world->activeLayers().back().color);

    // A switch of mode takes the override's colour file, already cached by the preload.
    world->setEnhanced(false);
    // The label carries the file name and so tells which colour file is in use; the unchanged read
    // count then shows that it came from the cache.
    EXPECT_EQ(world->activeLayers().back().color->label(), "p_real.nbt");
    EXPECT_EQ(reads("p_real.nbt"), 1u);
}

TEST_F(PlanetResourcesTest, AModeChangeWithoutOverridesReloadsNothing) {
    texture("h.nbt", 32, 16, 20);
    const auto world = make(manifestWith(layer("a", R"("height":"h.nbt")")));
    const auto before = world->globalLayers()[0].height;
    // Emptying the cache first makes the check sharp: a reload would now have to read the file
    // again and would produce a different texture object.
    world->evict({});
    world->setEnhanced(false);
    EXPECT_FALSE(world->enhanced());
    EXPECT_EQ(world->globalLayers()[0].height, before);
    EXPECT_EQ(reads("h.nbt"), 1u);
}

// Three of the four files exist at first, and still no tiles are offered. Height tiles are turned
// into textures with gradients, labelled with "+grad", while the albedo tiles keep their plain
// file name.
TEST_F(PlanetResourcesTest, DetailTilesAllOrNone) {
    texture("dt_h.nbt", 32, 32, 20, 6);
    texture("dr_h.nbt", 16, 16, 20);
    texture("dt_a.nbt", 32, 32);
    const std::string detail =
        R"(,"detail":{"terrainHeight":"dt_h.nbt","terrainAlbedo":"dt_a.nbt","regolithHeight":"dr_h.nbt","regolithAlbedo":"dr_a.nbt"})";
    EXPECT_FALSE(make(manifestWith("", detail))->detailTiles());
    EXPECT_THAT(logged(), ElementsAre("Nimbrel: surface-detail tiles unavailable (dr_a.nbt: No such file or directory); "
                                      "enhanced mode uses the residual only"));
    texture("dr_a.nbt", 16, 16);
    // New resources are needed once the file exists, because failed loads are remembered by the
    // object that tried them.
    const auto world = make(manifestWith("", detail));
    ASSERT_TRUE(world->detailTiles());
    const auto& tiles = *world->detailTiles();
    EXPECT_EQ(tiles.terrainHeightGrad->pixelFormat(), gpu::PixelFormat::rgba16Float);
    // A side of 32 texels halves down to 1 in 6 levels.
    EXPECT_EQ(tiles.terrainHeightGrad->mipmapLevelCount(), 6u);
    EXPECT_EQ(tiles.regolithHeightGrad->label(), "dr_h.nbt +grad");
    EXPECT_EQ(tiles.regolithAlbedo->label(), "dr_a.nbt");
}

TEST_F(PlanetResourcesTest, CloudMapAndNoiseCube) {
    texture("clouds.nbt", 64, 32, 10, 7);
    std::string noise(16 * 16 * 16 * 4, '\0');
    // The texel index is i / 4 and its x is that modulo 16, so red climbs from 0 to 240 in steps
    // of 16 along x. The other channels stay at 255, which averaging must not change.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = char(i % 4 == 0 ? (i / 4) % 16 * 16 : 255);
    folder.write("noise16.raw", noise);
    // A valid size is 4 bytes times a cube: 64 * 64 * 64 * 4 = 1048576. One texel more, 1048580
    // bytes, has no whole edge length. The 4-byte file is a single texel and is refused as well.
    folder.write("big.raw", std::string(1048576, '\x40'));
    folder.write("odd.raw", std::string(1048580, '\x40'));
    folder.write("tiny.raw", std::string(4, '\x40'));
    const auto clouds = [&](const std::string& texture, const std::string& noiseFile) {
        return make(manifestWith("", R"(,"clouds":{"texture":")" + texture + R"(","noiseTexture":")" + noiseFile + R"("})"));
    };

    const auto world = clouds("clouds.nbt", "noise16.raw");
    ASSERT_TRUE(world->cloudTexture());
    EXPECT_EQ(world->cloudTexture()->label(), "clouds.nbt");
    const auto& cube = world->cloudNoise();
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->textureType(), gpu::TextureType::type3D);
    EXPECT_EQ(cube->depth(), 16u);
    EXPECT_EQ(cube->mipmapLevelCount(), 5u);
    // Level 1 averages 2 x 2 x 2 texels with rounding: red of x = 0, 1 is (0 + 16) * 4 + 4 over 8 = 8.
    std::uint8_t texel[4] = {};
    ASSERT_TRUE(cube->getBytes(texel, 4, 4, gpu::Region::make3D(0, 0, 0, 1, 1, 1), 1));
    EXPECT_EQ(texel[0], 8);
    EXPECT_EQ(texel[1], 255);
    EXPECT_EQ(cube->mipmapLevelCount(), 5u);
    EXPECT_TRUE(logged().empty());

    // An edge of 64 gives 7 levels, as 16 gave 5.
    EXPECT_EQ(clouds("clouds.nbt", "big.raw")->cloudNoise()->mipmapLevelCount(), 7u);
    log.clear();
    // Only the noise is requested, yet the missing cloud texture is reported too, and before the
    // noise line. The expected log depends on that order.
    EXPECT_FALSE(clouds("gone.nbt", "odd.raw")->cloudNoise());
    EXPECT_FALSE(clouds("clouds.nbt", "tiny.raw")->cloudNoise());
    EXPECT_FALSE(clouds("clouds.nbt", "none.raw")->cloudNoise());
    EXPECT_THAT(logged(), ElementsAre("Nimbrel: cloud texture gone.nbt unavailable (No such file or directory); cloud tops are unmarked",
                                      "Nimbrel: cloud noise odd.raw is not a cubic RGBA8 volume (1048580 bytes)",
                                      "Nimbrel: cloud noise tiny.raw is not a cubic RGBA8 volume (4 bytes)",
                                      "Nimbrel: cloud noise none.raw unavailable; the decks are uniform"));
}

} // namespace
} // namespace data
