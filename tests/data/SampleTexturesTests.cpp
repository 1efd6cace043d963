// The sample data root's worlds load their textures for real.

#include "data/BodyCatalog.hpp"
#include "data/DataRoot.hpp"
#include "data/FileData.hpp"
#include "data/PlanetResources.hpp"
#include "data/ReleaseGate.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"

#include <gtest/gtest.h>

namespace data {
namespace {

TEST(SampleTextures, EveryWorldLoadsWithoutAFailure) {
    const auto root = std::filesystem::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData";
    std::string failure;
    const auto device = gpu::Device::createSystemDefault({}, &failure);
    ASSERT_TRUE(device) << failure;
    std::vector<std::string> lines;
    const auto previous = platform::Log::setSink([&](platform::Log::Channel, const std::string& line) { lines.push_back(line); });

    std::size_t layerTextures = 0;
    for (const auto& body : BodyCatalog::load(root, ReleaseGate{}).bodies) {
        const auto folder = DataRoot::worldFolder(root, body.id);
        ASSERT_TRUE(folder);
        const auto text = readWholeFile(*folder / "planet.json");
        ASSERT_TRUE(text);
        const auto world = PlanetResources::make(platform::json::decode<PlanetManifest>(*text), *folder, device);
        for (const auto& layer : world->activeLayers()) {
            SCOPED_TRACE(body.id + "/" + layer.descriptor.id);
            EXPECT_EQ(bool(layer.height), layer.descriptor.height.has_value());
            EXPECT_EQ(bool(layer.color), layer.descriptor.color.has_value());
            if (layer.height) {
                EXPECT_GT(layer.height->mipmapLevelCount(), 1u);
            }
            layerTextures += bool(layer.height) + bool(layer.color);
        }
        if (world->manifest().detail) {
            EXPECT_TRUE(world->detailTiles()) << body.id;
        }
        if (world->manifest().clouds) {
            EXPECT_TRUE(world->cloudTexture()) << body.id;
            EXPECT_TRUE(world->cloudNoise()) << body.id;
        }
        world->setEnhanced(false); // the other mode's colour files exist too
    }
    platform::Log::setSink(previous);
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    EXPECT_GE(layerTextures, 6u);
}

} // namespace
} // namespace data
