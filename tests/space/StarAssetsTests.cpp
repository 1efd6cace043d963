// The Sun's images: the array reader over good and broken containers, the images built from a star
// block, and which world's images a frame gets.

#include "data/decoders/FileData.hpp"
#include "data/resources/PlanetResources.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/PixelFormat.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/PipelineFactory.hpp"
#include "space/StarAssets.hpp"
#include "space/StarRenderer.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"

#include "NbtxWriter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace space {
namespace {

// Writes small texture containers into a temporary folder, loads them through the star asset code
// and compares textures, descriptors and log lines with worked values. The fixture supplies the
// device, the folder and the log capture; its world() puts a star block into planet.json, and
// buildStarAssets() turns that world into images. An item that fails must be left out, with the
// rest still loaded, so one build mixes good and bad items. The store tests swap in a builder that
// counts its calls, which shows when StarAssetStore builds and when it reuses.
constexpr std::uint32_t r8 = 10, rgba8 = 70;

class StarAssetsTest : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so the tests can dereference the
    // device without checking it again.
    void SetUp() override {
        std::string failure;
        device = gpu::Device::createSystemDefault({}, &failure);
        ASSERT_TRUE(device) << failure;
    }

    /// An R8 container whose texel (x, y) of level l is `fill` + x + l.
    static std::vector<std::uint8_t> image(std::uint32_t w, std::uint32_t h, std::uint32_t levels, std::uint8_t fill,
                                           std::uint32_t format = r8) {
        // Any format other than r8 is written with four bytes per texel, which is right for rgba8,
        // the only other one used here.
        const std::uint32_t bytes = format == r8 ? 1 : 4;
        // Every byte of a texel gets the same value, and the cast wraps above 255. The row does
        // not enter into it, so reading one row is enough to check a level.
        return nbtx::encode(nbtx::mipChain(format, bytes, w, h, levels, [&](std::uint32_t l, std::uint32_t x, std::uint32_t, std::uint8_t* t) {
            for (std::uint32_t i = 0; i < bytes; ++i) t[i] = std::uint8_t(fill + x + l);
        }));
    }
    // The view carries an explicit length, so zero bytes inside a container do not cut the file
    // short.
    void file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        folder.write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // The label "seq" is part of what the tests check: it becomes the texture's label and appears
    // in the log lines about a bad frame.
    std::shared_ptr<gpu::Texture> array(const std::vector<std::string>& names) {
        return loadStarArray(*device, folder.path(), names, "seq");
    }

    // The star block goes into planet.json only; the manifest decoded below comes from the text
    // without it. Each call overwrites the planet.json of the one before, since all of them share
    // the fixture's folder.
    std::shared_ptr<data::PlanetResources> world(const std::string& star, const std::string& kind = "star") {
        const std::string manifest = R"({"id":"sun","name":"Sun","radius":695700000,"flattening":0,"minHeight":0,)"
                                     R"("maxHeight":1,"tour":"t.json","layers":[],"kind":")" + kind + R"("})";
        // Cuts the manifest's closing brace to append the star key, then closes the object again.
        // An empty star leaves the key out altogether.
        folder.write("planet.json", manifest.substr(0, manifest.size() - 1) + (star.empty() ? "}" : R"(,"star":)" + star + "}"));
        return data::PlanetResources::make(platform::json::decode<data::PlanetManifest>(manifest), folder.path(), device);
    }

    testing_support::TempFolder folder;
    std::shared_ptr<gpu::Device> device;
    // Collects lines over the whole test, so a loop that counts lines per case has to clear it on
    // every turn.
    testing_support::LogCapture log;
};

TEST_F(StarAssetsTest, ArrayStacksItsFramesAsSlices) {
    // Four levels take 8 x 4 down to 1 x 1. The fills 10 and 100 lie far enough apart that no
    // texel of one frame can pass for the other's.
    file("a.nbt", image(8, 4, 4, 10));
    file("b.nbt", image(8, 4, 4, 100));
    const auto tex = array({"a.nbt", "b.nbt"});
    ASSERT_TRUE(tex);
    EXPECT_EQ(tex->textureType(), gpu::TextureType::type2DArray);
    EXPECT_EQ(tex->arrayLength(), 2u);
    EXPECT_EQ(tex->mipmapLevelCount(), 4u);
    EXPECT_EQ(tex->label(), "seq");
    std::uint8_t row[8] = {};
    // Level 0 of slice 1, the second frame: texel x holds 100 + x, so the row runs from 100 to
    // 107.
    ASSERT_TRUE(tex->getBytes(row, 8, 0, gpu::Region::make2D(0, 0, 8, 1), 0, 1));
    EXPECT_EQ(row[0], 100);
    EXPECT_EQ(row[7], 107);
    // Level 2 is two texels wide. In slice 0 its texel x = 1 holds 10 + 1 + 2 = 13, which shows
    // that both the level and the slice were honoured.
    ASSERT_TRUE(tex->getBytes(row, 2, 0, gpu::Region::make2D(0, 0, 2, 1), 2, 0));
    EXPECT_EQ(row[1], 13); // level 2, x 1
    // An empty list of names gives no texture and, unlike a bad frame, no log line; the next check
    // relies on that.
    EXPECT_FALSE(array({}));
    EXPECT_TRUE(log.lines().empty());
}

/// Writes `good` as frame 0 and the broken container as frame 1.
struct BrokenFrame {
    const char* what;
    // Gets a copy of the good container and returns the bytes to write as the second frame. A null
    // function means that the file is not written at all.
    std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)> frame1;
    const char* logged; // "missing", "unreadable" or none (the array loads)
};

// Overwrites four bytes at `at`, lowest byte first. The vector is taken by value, so the good
// container stays intact for the next case, and at() throws if the offset lies outside it.
std::vector<std::uint8_t> setWord(std::vector<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b.at(at + i) = std::uint8_t(v >> (8 * i));
    return b;
}

TEST_F(StarAssetsTest, ArrayRejectsBrokenFramesWithTheirLogLineAndAcceptsASlightlyShortLastLevel) {
    // The good container: 64 x 64 R8, one level; its level record starts at 24, its data at 40.
    const auto good = image(64, 64, 1, 0);
    // The good level holds 64 * 64 = 4096 bytes. A row length of 4096 would need 64 * 4096 =
    // 262144 of them, and a byte count of 4096 + 70000 claims far more than the file has; both are
    // refused. Cutting 4000 bytes from the end leaves 96 bytes of texels, and the array still
    // loads without a log line.
    const BrokenFrame cases[] = {
        {"absent", nullptr, "missing"},
        {"another magic", [](auto b) { b[0] = 'X'; return b; }, "unreadable"},
        {"shorter than a header", [](auto b) { b.resize(10); return b; }, "unreadable"},
        {"another size", [&](auto) { return image(32, 64, 1, 0); }, "unreadable"},
        {"another level count", [&](auto) { return image(64, 64, 2, 0); }, "unreadable"},
        {"another pixel format", [&](auto) { return image(64, 64, 1, 0, rgba8); }, "unreadable"},
        {"a level record wider than the texture", [](auto b) { return setWord(b, 24 + 8, 4096); }, "unreadable"},
        {"rows that need more than the record's bytes", [](auto b) { return setWord(b, 24 + 4, 4096); }, "unreadable"},
        {"a byte count past the padding", [](auto b) { return setWord(b, 24, 64 * 64 + 70000); }, "unreadable"},
        {"a last level 4000 bytes short", [](auto b) { b.resize(b.size() - 4000); return b; }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        // Removes the previous case's second frame, so that the absent case holds wherever it
        // stands in the table.
        std::filesystem::remove(folder.path() / "f1.nbt", ignored);
        file("f0.nbt", good);
        if (c.frame1) file("f1.nbt", c.frame1(good));
        log.clear();
        const auto tex = array({"f0.nbt", "f1.nbt"});
        if (c.logged) {
            EXPECT_FALSE(tex);
            // Frame 0 is good each time, so the single line must name f1.nbt. One bad frame costs
            // the whole array, not just its slice.
            EXPECT_EQ(log.systemContaining(std::string("star array seq: f1.nbt ") + c.logged).size(), 1u);
        } else {
            EXPECT_TRUE(tex);
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

/// A star block whose texture names are given; every other key fixed.
std::string starBlock(const std::string& whiteLight, const std::string& extra = "") {
    // `extra` is pasted in after the channels list, so it has to begin with a comma. The sheet
    // "three" has a rect of three numbers on purpose, and the channel "empty" names an image that
    // the build test never writes.
    return R"({"epoch":"2024-05-10T12:00:00Z","whiteLight":[)" + whiteLight +
           R"(],"wlMax":1,"limbDarkening":[],"lut":"lut.nbt","channels":[
             {"id":"uv","name":"UV","layers":[{"texture":"uv.nbt","originDeg":[0,0],"sizeDeg":[40,20]}],
              "range":[0,1],"display":[0,1],"scaleHeight":1,"lutRow":0,
              "sheets":{"good":{"texture":"sheet.nbt","rect":[-2,-1,4,2],"basis":[[0,1,0],[-1,0,0],[0,0,1]]},
                        "three":{"texture":"sheet.nbt","rect":[-2,-1,4],"basis":[]}}},
             {"id":"empty","name":"Empty","layers":[{"texture":"none.nbt","originDeg":[0,0],"sizeDeg":[1,1]}],
              "range":[0,1],"display":[0,1],"scaleHeight":1,"lutRow":1}])" + extra + "}";
}

// A layer that spans the full 360 by 180 degrees. `keys` is appended inside the object and must
// begin with a comma as well.
std::string wl(const std::string& texture, const std::string& keys = "") {
    return R"({"texture":")" + texture + R"(","originDeg":[-180,-90],"sizeDeg":[360,180])" + keys + "}";
}

TEST_F(StarAssetsTest, BuildPlacesEveryImageAndSkipsWhatDoesNotLoad) {
    // Seven levels are the full chain of a 64-texel side (64, 32, 16, 8, 4, 2, 1), which gives the
    // maxLod of 6 checked below.
    file("wl1.nbt", image(64, 32, 7, 0));
    file("wl2.nbt", image(16, 16, 1, 0));
    file("uv.nbt", image(8, 4, 1, 0));
    file("sheet.nbt", image(32, 16, 2, 0));
    file("lut.nbt", image(4, 2, 1, 0, rgba8));
    // The sequences and the granulation share these three files; gone.nbt and absent.nbt are left
    // unwritten to make their items fail.
    for (const char* f : {"s0.nbt", "s1.nbt", "s2.nbt"}) file(f, image(16, 8, 1, 0));
    const std::string sequences = R"(,"sequences":[
        {"id":"disc","channel":"uv","frames":["s0.nbt","s1.nbt"],"times":[0,60],"originDeg":[10,20],"sizeDeg":[32,16]},
        {"id":"sheet3","channel":"uv","frames":["s2.nbt"],"times":[0],"originDeg":[1,2],"sizeDeg":[16,8],
         "sheet":true,"rect":[0,0,4],"blendMargin":0.3},
        {"id":"sheet4","channel":"uv","frames":["s2.nbt"],"times":[0],"originDeg":[],"sizeDeg":[],
         "sheet":true,"rect":[-1,-1,2,2]},
        {"id":"lost","channel":"uv","frames":["s0.nbt","gone.nbt"],"times":[0,1],"originDeg":[0,0],"sizeDeg":[1,1]}],
      "granulation":{"frames":["s0.nbt","s1.nbt"],"tileKm":1000,"frameSeconds":20})";
    // Three white-light layers, the first missing: only the second is used, the third never taken.
    const auto planet = world(starBlock(wl("absent.nbt") + "," + wl("wl1.nbt", R"(,"global":true)") + "," + wl("wl2.nbt"), sequences));
    const auto assets = buildStarAssets(*planet, *device);
    ASSERT_TRUE(assets);

    ASSERT_EQ(assets->wl.size(), 1u);
    const gpu::NBStarLayer& w = assets->wl[0].desc;
    EXPECT_EQ(w.originDeg, glm::vec2(-180, -90));
    // Degrees per texel are the layer's size over the image's: 360 / 64 and 180 / 32 both come to
    // 5.625.
    EXPECT_EQ(w.texelDeg, glm::vec2(360.0f / 64, 180.0f / 32));
    // The block gives this layer no blend margin, so 0.08 is the layers' default. Sequences
    // default to 0.1, and sheets have none.
    EXPECT_FLOAT_EQ(w.blendMargin, 0.08f);
    EXPECT_EQ(w.maxLod, 6);
    // The "global" key adds the second bit; the ultraviolet layer below lacks the key and has
    // flags of 1.
    EXPECT_EQ(w.flags, 3u);

    const auto& uv = assets->channels.at("uv");
    EXPECT_EQ(uv.index, 0);
    ASSERT_EQ(uv.layers.size(), 1u);
    EXPECT_EQ(uv.layers[0].desc.flags, 1u);
    ASSERT_EQ(uv.sheets.size(), 1u); // the sheet of a 3-number rect is skipped
    const StarSheet& sheet = uv.sheets.at("good");
    // The last two numbers of the rect [-2,-1,4,2] are its size. Over 32 x 16 texels that makes
    // 0.125 per texel both ways.
    EXPECT_EQ(sheet.desc.sizeDeg, glm::vec2(4, 2));
    EXPECT_EQ(sheet.desc.texelDeg, glm::vec2(4.0f / 32, 2.0f / 16));
    EXPECT_EQ(sheet.desc.blendMargin, 0);
    EXPECT_EQ(sheet.desc.maxLod, 1);
    EXPECT_EQ(sheet.basis[0], glm::vec3(0, 1, 0)); // the lists are columns
    // A channel whose only layer is missing still has its entry, at its place in the block.
    EXPECT_TRUE(assets->channels.at("empty").layers.empty());
    EXPECT_EQ(assets->channels.at("empty").index, 1);

    ASSERT_EQ(assets->sequences.size(), 3u); // "lost" misses a frame
    EXPECT_EQ(assets->sequences.at("disc").tex->arrayLength(), 2u);
    EXPECT_FLOAT_EQ(assets->sequences.at("disc").desc.blendMargin, 0.1f);
    const gpu::NBStarLayer& s3 = assets->sequences.at("sheet3").desc; // a 3-number rect: placed by its angles
    EXPECT_EQ(s3.originDeg, glm::vec2(1, 2));
    EXPECT_FLOAT_EQ(s3.blendMargin, 0.3f);
    // This sequence has empty angle lists, so only its four-number rect can place it; the origin
    // is the rect's first two numbers.
    EXPECT_EQ(assets->sequences.at("sheet4").desc.originDeg, glm::vec2(-1, -1));
    EXPECT_EQ(log.systemContaining("star array lost: gone.nbt missing").size(), 1u);

    ASSERT_TRUE(assets->granulation);
    EXPECT_EQ(assets->granulation->label(), "granulation");
    EXPECT_TRUE(assets->lut);
    EXPECT_FALSE(assets->filaments);
    // The summary counts what was kept: the channel without layers is among the 2, the lost
    // sequence is not among the 3.
    EXPECT_EQ(log.systemContaining("star sun: 1 white-light layer(s), 2 channel(s), 3 sequence(s), granulation yes").size(), 1u);
}

TEST_F(StarAssetsTest, ItemsWithShortAngleListsAreSkippedNotFatal) {
    file("wl.nbt", image(8, 8, 1, 0));
    file("s.nbt", image(8, 8, 1, 0));
    const gpu::Texture& tex = *loadStarArray(*device, folder.path(), {"s.nbt"}, "s");
    // A one-number origin beside a complete size; the sequence below has it the other way round.
    // Each list must be complete on its own.
    data::StarConfig::Layer layer{"wl.nbt", {1}, {2, 3}, std::nullopt, std::nullopt};
    EXPECT_FALSE(starLayerDesc(layer, tex));
    data::StarConfig::Sequence sequence;
    sequence.originDeg = {0, 0};
    sequence.sizeDeg = {5};
    EXPECT_FALSE(starSequenceDesc(sequence, tex));
    // Five numbers are refused just like three: a rect has exactly four.
    EXPECT_FALSE(starSheetDesc({1, 2, 3, 4, 5}, tex));
}

TEST_F(StarAssetsTest, AnUnreadableStarBlockGivesNoImagesWithItsLogLine) {
    // The second block gives the epoch as a number where starBlock() writes a date string.
    for (const char* block : {"", R"({"epoch":3})"}) {
        log.clear();
        EXPECT_FALSE(buildStarAssets(*world(block), *device));
        EXPECT_EQ(log.systemContaining("star block of sun unreadable").size(), 1u);
    }
}

TEST_F(StarAssetsTest, TheSampleSunWorldLoadsEveryImage) {
    // Hides the fixture's temporary folder: this test reads the sample app's own world.
    const auto folder = std::filesystem::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData/sun";
    const auto manifest = data::decodeFile<data::PlanetManifest>(folder / "planet.json");
    ASSERT_TRUE(manifest);
    const auto assets = buildStarAssets(*data::PlanetResources::make(*manifest, folder, device), *device);
    ASSERT_TRUE(assets);
    EXPECT_EQ(assets->wl.size(), 2u);
    EXPECT_TRUE(assets->filaments);
    EXPECT_EQ(assets->channels.at("uv").sheets.size(), 1u);
    EXPECT_EQ(assets->channels.at("euv").layers.size(), 1u);
    EXPECT_EQ(assets->sequences.at("seq").tex->arrayLength(), 3u);
    EXPECT_EQ(assets->granulation->arrayLength(), 2u);
    EXPECT_GE(assets->lut->height(), 2u); // a row per channel
    EXPECT_TRUE(log.systemContaining("texture").empty());
}

TEST_F(StarAssetsTest, TheViewPlacesTheCameraInTheSunsFrameAndTakesTheSitesCoronagraph) {
    auto library = device->makeDefaultLibrary();
    ASSERT_TRUE(library);
    StarRenderer star(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm, gpu::PixelFormat::depth32Float);
    const auto planet = world("");
    render::FrameInput input;
    input.camera.lonDeg = 90;
    input.camera.latDeg = 0;
    input.camera.altitude = 1000;
    input.camera.fovYDeg = 60;
    input.time = 30;
    auto cme = std::make_shared<data::CMESite>();
    // Rows of time and gain. The input's time of 30 falls on the last key, so the view must report
    // a gain of 5000.
    cme->displayGainKeys = data::Rows{{0, 1}, {30, 5000}};
    input.cme = cme;
    const auto v = star.view(input, planet->manifest(), glm::dmat4(1.0), 1.5, 2, 0, true);
    // Longitude 90 on the equator lies on the body frame's +y axis, at the radius plus the
    // altitude; x and z vanish.
    EXPECT_NEAR(v.cameraPosM.y, planet->manifest().radius + 1000, 1e-6);
    EXPECT_NEAR(std::abs(v.cameraPosM.x) + std::abs(v.cameraPosM.z), 0, 1e-6);
    // The height counts as at least 1, so the pixel angle becomes the whole field of view instead
    // of a division by zero.
    EXPECT_DOUBLE_EQ(v.pixelAngle, 2 * v.tanHalfFovY); // a drawable height of 0
    EXPECT_NEAR(v.tanHalfFovY, std::tan(M_PI / 6), 1e-12);
    // Right cross up must be the reverse of forward; a mirrored camera basis would fail here.
    EXPECT_NEAR(glm::length(glm::cross(v.right, v.up) + v.forward), 0, 1e-9);
    ASSERT_TRUE(v.occulter);
    EXPECT_NEAR(v.coronaDisplayGain, 5000, 1e-6);
    // No images yet: the photosphere's standard level.
    EXPECT_DOUBLE_EQ(v.occulter->radiusRsun, occulterRadius(5000, 2 * 56600, 1.2));
}

/// A store whose builds are counted and give images for worlds of kind "star" with a folder that holds
/// "ok".
struct CountingStore {
    // The atomic member also makes the struct impossible to copy or move, so the `this` captured
    // by the store's builder stays valid.
    std::atomic<int> builds{0};
    StarAssetStore store{[this](data::PlanetResources& p) -> std::shared_ptr<const StarAssets> {
        ++builds;
        if (!std::filesystem::exists(p.folder() / "ok")) return nullptr;
        // Each build returns a new object, so comparing pointers tells a reused result from a
        // rebuilt one.
        return std::make_shared<StarAssets>(data::StarConfig{});
    }};
};

TEST_F(StarAssetsTest, TheFrameTakesAPreloadOnlyForItsOwnWorld) {
    testing_support::TempFolder other;
    folder.write("ok", "");
    other.write("ok", "");
    const auto a = world("");
    // Both worlds share one manifest, id included, and differ only in object and folder. A store
    // that compared ids would hand A's images to B.
    const auto b = data::PlanetResources::make(a->manifest(), other.path(), device);

    CountingStore counted;
    counted.store.preload(a);
    EXPECT_EQ(counted.builds, 1);
    const auto first = counted.store.assets(a); // taken, not built again
    EXPECT_TRUE(first);
    EXPECT_EQ(counted.builds, 1);
    EXPECT_EQ(counted.store.assets(a), first);

    // Preloading builds A again although the store already holds it, which makes 2; B makes 3, and
    // asking for A once more makes 4.
    counted.store.preload(a); // made for A, asked for B: discarded, B built now
    const auto forB = counted.store.assets(b);
    EXPECT_TRUE(forB);
    EXPECT_EQ(counted.builds, 3);
    EXPECT_NE(counted.store.assets(a), first); // the preload is gone: A is built again
    EXPECT_EQ(counted.builds, 4);

    // Worlds of other kinds are not preloaded.
    const auto terrain = world("", "terrain");
    counted.store.preload(terrain);
    EXPECT_EQ(counted.builds, 4);
}

TEST_F(StarAssetsTest, AWorldWhoseBuildFailedIsNotBuiltEveryFrame) {
    const auto broken = world("");
    CountingStore counted;
    // The folder has no "ok", so the builder returns null. The store must remember that failure:
    // five requests, one build.
    for (int frame = 0; frame < 5; ++frame) EXPECT_FALSE(counted.store.assets(broken));
    EXPECT_EQ(counted.builds, 1);
}

} // namespace
} // namespace space
