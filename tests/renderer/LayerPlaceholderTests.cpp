// The images bound in the layer slots a frame leaves empty: each slot's takes the kind of the last layer
// that filled it, so that a site with fewer layers binds what a site with more bound and a CPU
// rasteriser reuses the kernels and pipelines it compiled for it. Likewise the flat images a world
// without detail tiles binds in the tiles' slots.

#include "data/resources/TextureLoader.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/DeviceClass.hpp"
#include "renderer/FrameResources.hpp"
#include "renderer/LayerPlaceholder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace renderer {
namespace {

std::shared_ptr<gpu::Texture> image(gpu::Device& device, gpu::PixelFormat format, std::uint32_t width,
                                    std::uint32_t height, bool levels) {
    auto d = gpu::TextureDescriptor::texture2D(format, width, height, levels);
    d.usage = gpu::TextureUsage::shaderRead;
    return device.makeTexture(d);
}

TEST(LayerPlaceholder, AnEmptySlotTakesTheKindOfTheLastLayerThatFilledIt) {
    const auto device = render::DeviceClass::device();
    ASSERT_TRUE(device);
    using F = gpu::PixelFormat;
    const auto fallback = image(*device, F::r16Unorm, 512, 256, false);
    LayerPlaceholder slot(fallback);
    EXPECT_EQ(slot.image(), fallback) << "no layer yet";

    struct Case {
        const char* name;
        F format;
        std::uint32_t width, height;
        bool levels;
        bool newImage; // the slot's placeholder is made anew
    };
    const Case cases[] = {
        {"a canyon's heights: a power-of-two width, not height, and a chain", F::r16Unorm, 1024, 768, true, true},
        {"another layer of the same kind keeps the image", F::r16Unorm, 2048, 1536, true, false},
        {"one level only", F::r16Unorm, 2048, 1536, false, true},
        {"both sides powers of two", F::r16Unorm, 512, 256, false, true},
        {"neither side a power of two", F::r16Unorm, 1000, 700, false, true},
        {"another format", F::rgba8Unorm_sRGB, 1000, 700, false, true},
    };
    auto previous = slot.image();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layer = image(*device, c.format, c.width, c.height, c.levels);
        ASSERT_TRUE(layer);
        slot.note(*layer, *device);
        const auto placeholder = slot.image();
        ASSERT_TRUE(placeholder);
        EXPECT_EQ(placeholder != previous, c.newImage);
        EXPECT_EQ(LayerPlaceholder::Kind::of(*placeholder), LayerPlaceholder::Kind::of(*layer));
        EXPECT_NE(placeholder, layer) << "the layer itself may go while the slot stays empty";
        EXPECT_LE(placeholder->width() * placeholder->height(), 96u * 48u) << "small";
        previous = placeholder;
    }
}

TEST(LayerPlaceholder, BeforeAnyLayerTheSlotsBindTheKindOfAWorldsFirstLayer) {
    // A world without layers (Io) binds the placeholders in every slot; the next world's first layer
    // (Titan's dunes) would otherwise make the rasteriser compile the ground's kernels and pipelines again.
    const auto device = render::DeviceClass::device();
    ASSERT_TRUE(device);
    const auto height = data::TextureLoader::makePlaceholderHeight(*device, 512);
    const auto colour = data::TextureLoader::makePlaceholderColor(*device, 512);
    ASSERT_TRUE(height && colour);
    const std::filesystem::path worlds = std::filesystem::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData";
    struct Case {
        const char* heights;
        const char* colours;
    };
    for (const Case& c : {Case{"titan/dunes_h.nbt", "titan/dunes_c.nbt"}, Case{"earth/e_h.nbt", "earth/e_c.nbt"},
                          Case{"moon/moon_h.nbt", "moon/moon_c.nbt"}}) {
        SCOPED_TRACE(c.heights);
        const auto layerHeights = data::TextureLoader::load(worlds / c.heights, *device, std::nullopt);
        const auto layerColours = data::TextureLoader::load(worlds / c.colours, *device, std::nullopt);
        ASSERT_TRUE(layerHeights && layerColours);
        EXPECT_EQ(LayerPlaceholder::Kind::of(*height), LayerPlaceholder::Kind::of(*layerHeights));
        EXPECT_EQ(LayerPlaceholder::Kind::of(*colour), LayerPlaceholder::Kind::of(*layerColours));
    }
}

TEST(LayerPlaceholder, WithoutDetailTilesTheSlotsBindFlatImagesOfTheTilesKind) {
    // Venus has no detail tiles: a single texel in their slots made the rasteriser compile the ground's
    // vertices kernel again after the Moon's tiles (a quarter of a second under each Venus site's black).
    const auto device = render::DeviceClass::device();
    ASSERT_TRUE(device);
    const FrameResources resources = FrameResources::make(*device, 1, 1);
    const std::filesystem::path moon = std::filesystem::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData/moon";
    const auto height = data::TextureLoader::load(moon / "dt_h.nbt", *device, std::nullopt);
    const auto albedo = data::TextureLoader::load(moon / "dt_a.nbt", *device, std::nullopt);
    const auto gradient = data::TextureLoader::loadHeightGradientTile(moon / "dt_h.nbt", *device);
    ASSERT_TRUE(height && albedo && gradient);

    const std::uint16_t midHeight = 32768, zeroGradient[4] = {0, 0, 0, 0};
    const std::uint8_t grey[4] = {128, 128, 128, 255};
    struct Case {
        const char* name;
        const std::shared_ptr<gpu::Texture>& flat;
        const gpu::Texture& tile;
        const void* value; // what every texel of every level holds: the flat picture stays as it was
        std::size_t bytes;
    };
    const Case cases[] = {
        {"height", resources.placeholderDetailHeight, *height, &midHeight, 2},
        {"albedo", resources.placeholderDetailAlbedo, *albedo, grey, 4},
        {"height gradient", resources.placeholderDetailHeightGrad, *gradient, zeroGradient, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.flat);
        EXPECT_EQ(LayerPlaceholder::Kind::of(*c.flat), LayerPlaceholder::Kind::of(c.tile));
        for (std::uint32_t level = 0; level < c.flat->mipmapLevelCount(); ++level) {
            const std::uint32_t w = std::max(c.flat->width() >> level, 1u), h = std::max(c.flat->height() >> level, 1u);
            std::vector<std::uint8_t> texels(std::size_t(w) * h * c.bytes);
            ASSERT_TRUE(c.flat->getBytes(texels.data(), w * c.bytes, 0, gpu::Region::make2D(0, 0, w, h), level));
            for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
                EXPECT_EQ(std::memcmp(texels.data() + i * c.bytes, c.value, c.bytes), 0)
                    << "level " << level << " texel " << i;
        }
    }
}

} // namespace
} // namespace renderer
