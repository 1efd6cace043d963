// The images bound in the layer slots a frame leaves empty: each slot's takes the kind of the last layer
// that filled it, so that a site with fewer layers binds what a site with more bound and a CPU
// rasteriser reuses the kernels and pipelines it compiled for it.

#include "data/resources/TextureLoader.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/DeviceClass.hpp"
#include "renderer/LayerPlaceholder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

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

} // namespace
} // namespace renderer
