// The sample data root's worlds load their textures for real.

#include "support/LogCapture.hpp"

#include "data/DataRoot.hpp"
#include "data/ReleaseGate.hpp"
#include "data/decoders/BodyCatalog.hpp"
#include "data/decoders/FileData.hpp"
#include "data/decoders/SafePath.hpp"
#include "data/decoders/Tour.hpp"
#include "data/resources/PlanetResources.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace data {
namespace {

// Walks the whole loading path for each world in the sample catalogue: the body id gives a folder,
// its planet.json decodes to a manifest, and PlanetResources creates the textures on the real
// default GPU device. It checks the layers active at the start, then leaves the enhanced mode and
// activates each tour site's own layers in turn. One log capture spans every load, so a single
// logged line from any world fails the test at the end.
TEST(SampleTextures, EveryWorldLoadsWithoutAFailure) {
    const auto root = std::filesystem::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData";
    std::string failure;
    const auto device = gpu::Device::createSystemDefault({}, &failure);
    ASSERT_TRUE(device) << failure;
    testing_support::LogCapture log;

    std::size_t layerTextures = 0;
    const auto expectLoaded = [&](const LoadedLayer& layer, const std::string& where) {
        SCOPED_TRACE(where + "/" + layer.descriptor.id);
        // Compares presence both ways: a declared height that did not load fails, and so does a
        // texture the descriptor never asked for.
        EXPECT_EQ(bool(layer.height), layer.descriptor.height.has_value());
        EXPECT_EQ(bool(layer.color), layer.descriptor.color.has_value());
        if (layer.height) {
            EXPECT_GT(layer.height->mipmapLevelCount(), 1u);
        }
        layerTextures += bool(layer.height) + bool(layer.color);
    };
    for (const auto& body : BodyCatalog::load(root, ReleaseGate{}).bodies) {
        const auto folder = DataRoot::worldFolder(root, body.id);
        ASSERT_TRUE(folder);
        const auto text = readWholeFile(*folder / "planet.json");
        ASSERT_TRUE(text);
        const auto world = PlanetResources::make(platform::json::decode<PlanetManifest>(*text), *folder, device);
        for (const auto& layer : world->activeLayers()) expectLoaded(layer, body.id);
        if (world->manifest().detail) {
            EXPECT_TRUE(world->detailTiles()) << body.id;
        }
        if (world->manifest().clouds) {
            EXPECT_TRUE(world->cloudTexture()) << body.id;
            EXPECT_TRUE(world->cloudNoise()) << body.id;
        }
        world->setEnhanced(false); // the other mode's colour files exist too

        // The layers that the tour's sites add: the last ones active while the site plays.
        const auto tourPath = safeJoin(*folder, world->manifest().tour);
        ASSERT_TRUE(tourPath);
        const auto tourText = readWholeFile(*tourPath);
        ASSERT_TRUE(tourText) << body.id;
        for (const auto& site : platform::json::decode<Tour>(*tourText).sites) {
            if (!site.layers) continue;
            world->activate(*site.layers);
            const auto& active = world->activeLayers();
            const auto count = std::min(site.layers->size(), active.size());
            // With 2 site layers and 5 active ones this checks indexes 3 and 4; the min above
            // keeps the start from falling before begin().
            for (auto it = active.end() - std::ptrdiff_t(count); it != active.end(); ++it) {
                expectLoaded(*it, body.id + "/" + site.id);
            }
        }
    }
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
    // Without this floor, an empty catalogue would skip the loop and pass with nothing loaded.
    EXPECT_GE(layerTextures, 8u);
}

} // namespace
} // namespace data
