/*
 * Creates textures, fills them from the CPU and checks what shaders, readback and views make of
 * them. Most sampling tests upload with replaceRegion, draw a full-screen triangle into a float
 * target through TextureTest::sample, and compare the texels that getBytes returns. The view tests
 * work the other way round: a compute kernel writes through a view, and allTexels reads the parent
 * texture back to show which image changed. Uploads and draws must come before the reads that
 * check them, with run called between encoding and readback. Refused requests show up as a null
 * texture or view, or as false from getBytes.
 */
#include "GpuFixture.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gpu::testing {
namespace {

// Holds the sampling helper that turns what a shader reads from a texture into floats the CPU can
// compare.
class TextureTest : public GpuTest {
protected:
    /// Samples `texture` over a full-screen triangle into an RGBA32Float target and returns its texels.
    std::vector<std::array<float, 4>> sample(const std::shared_ptr<Texture>& texture, const char* fragment,
                                             uint32_t w, uint32_t h, float layer = 0, uint32_t slot = 0) {
        // A float target neither clamps nor rounds to 8 bits, so tests can use tight tolerances.
        // When w and h equal the texture's size, pixel centres fall on texel centres and the
        // result is one output per texel, row by row.
        auto t = target(PixelFormat::rgba32Float, w, h);
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeRenderCommandEncoder(clearPass(t));
        enc->setRenderPipelineState(pipeline("fullScreenVertex", fragment, PixelFormat::rgba32Float));
        // The slot must be the one the chosen fragment function reads: 0 by default, 1 for the
        // array and 2 for the volume in the tests below.
        enc->setFragmentTexture(texture, slot);
        // Default sampler settings, which another test here relies on as nearest filtering;
        // neighbouring texels are therefore not mixed in.
        enc->setFragmentSamplerState(device->makeSampler({}), 0);
        enc->setFragmentBytes(&layer, sizeof layer, 1);
        enc->drawPrimitives(PrimitiveType::triangle, 0, 3);
        enc->endEncoding();
        run(cb);
        std::vector<std::array<float, 4>> out(size_t(w) * h);
        // EXPECT and not ASSERT because ASSERT cannot be used in a function that returns a value.
        // If the read fails, the caller still gets w * h texels, zero unless the read wrote some.
        // A row is w texels of 16 bytes.
        EXPECT_TRUE(t->getBytes(out.data(), w * 16, 0, Region::make2D(0, 0, w, h), 0));
        return out;
    }
};

TEST_F(TextureTest, UnknownOrUnfitFormatsMakeNoTexture) {
    // Raw integers cast to the enum stand for formats the device cannot make. makeTexture has to
    // answer with null for them, as it does for a zero or oversized width.
    auto d = TextureDescriptor::texture2D(static_cast<PixelFormat>(77), 4, 4, false);
    EXPECT_FALSE(device->makeTexture(d));
    d.pixelFormat = static_cast<PixelFormat>(9999);
    EXPECT_FALSE(device->makeTexture(d));
    d = TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 0, 4, false);
    EXPECT_FALSE(device->makeTexture(d));
    d = TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, device->maxTextureSize() + 1, 4, false);
    EXPECT_FALSE(device->makeTexture(d));
    d = TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 4, 4, false);
    // A 4 x 4 texture can have levels of 4, 2 and 1, so 3 is the most and 4 is one too many.
    d.mipmapLevelCount = 4;
    EXPECT_FALSE(device->makeTexture(d)) << "more levels than the size allows";
    d.mipmapLevelCount = 3;
    EXPECT_TRUE(device->makeTexture(d));
    // The descriptor is reused, so it still asks for 4 x 4 with 3 levels; only the type and the
    // format change here.
    d.textureType = TextureType::type3D;
    d.pixelFormat = PixelFormat::bc1_rgba;
    EXPECT_FALSE(device->makeTexture(d)) << "no 3D block-compressed textures";
}

// Each class of pixel size, uploaded with rows wider than the image, reads back through a sampler.
TEST_F(TextureTest, RowPitchUploadsSampleBackForEveryFormatClass) {
    struct Case {
        PixelFormat format;
        std::vector<uint8_t> texel; // one texel's bytes
        std::array<float, 4> expected;
    };
    // Knows only 1, 0.5 and 0; other inputs silently become 0, so a new case with another value
    // needs its bits added. The low byte comes first.
    auto half = [](float f) -> std::vector<uint8_t> {
        // 1.0 and 0.5 as IEEE half floats.
        const uint16_t h = f == 1.0f ? 0x3c00 : f == 0.5f ? 0x3800 : 0;
        return {uint8_t(h & 0xff), uint8_t(h >> 8)};
    };
    auto floats = [](std::initializer_list<float> v) {
        std::vector<uint8_t> out(v.size() * 4);
        std::memcpy(out.data(), v.begin(), out.size());
        return out;
    };
    // Eight bytes, two per channel, for the texel (0.5, 1, 0, 1).
    std::vector<uint8_t> rgba16f;
    for (float f : {0.5f, 1.0f, 0.0f, 1.0f}) {
        auto h = half(f);
        rgba16f.insert(rgba16f.end(), h.begin(), h.end());
    }
    // Channels a format lacks read as 0 for colour and 1 for alpha, so r8 with byte 255 gives (1,
    // 0, 0, 1). The alpha-only format reads its byte as alpha and its colour as 0. In the bgra8
    // case the first byte is blue.
    const Case cases[] = {
        {PixelFormat::r8Unorm, {255}, {1, 0, 0, 1}},
        {PixelFormat::a8Unorm, {255}, {0, 0, 0, 1}},
        {PixelFormat::r16Unorm, {0xff, 0xff}, {1, 0, 0, 1}},
        {PixelFormat::r16Float, half(0.5f), {0.5f, 0, 0, 1}},
        {PixelFormat::rg8Unorm, {0, 255}, {0, 1, 0, 1}},
        {PixelFormat::rgba8Unorm, {255, 0, 255, 255}, {1, 0, 1, 1}},
        {PixelFormat::bgra8Unorm, {255, 0, 0, 255}, {0, 0, 1, 1}},
        {PixelFormat::r32Float, floats({0.25f}), {0.25f, 0, 0, 1}},
        {PixelFormat::rg16Float, [&] { auto a = half(1.0f), b = half(0.5f); a.insert(a.end(), b.begin(), b.end()); return a; }(),
         {1, 0.5f, 0, 1}},
        {PixelFormat::rgba16Float, rgba16f, {0.5f, 1, 0, 1}},
        {PixelFormat::rgba32Float, floats({0.125f, 0.25f, 0.5f, 1}), {0.125f, 0.25f, 0.5f, 1}},
    };
    constexpr uint32_t w = 8, h = 4;
    for (const Case& c : cases) {
        const size_t pixelBytes = c.texel.size();
        // For the 16-byte format this is 8 * 16 + 24 = 152 bytes, or 9.5 texels. An upload path
        // that can express its row length only in whole texels cannot take that pitch directly.
        const size_t pitch = w * pixelBytes + 24; // wider than a row
        // Texel (x, y) is the case's texel where x == y, zeros elsewhere; padding bytes are 0x77.
        std::vector<uint8_t> data(pitch * h, 0x77);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (size_t b = 0; b < pixelBytes; ++b) data[y * pitch + x * pixelBytes + b] = x == y ? c.texel[b] : 0;
        auto texture = device->makeTexture(TextureDescriptor::texture2D(c.format, w, h, false));
        ASSERT_TRUE(texture) << int(c.format);
        texture->replaceRegion(Region::make2D(0, 0, w, h), 0, data.data(), pitch);
        const auto out = sample(texture, "sampleFragment", w, h);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const auto& got = out[y * w + x];
                const bool on = x == y;
                for (int i = 0; i < 4; ++i) {
                    // Off the diagonal the bytes are zero, yet alpha still reads 1 where the
                    // format has no alpha channel. A new format with alpha must be added to this
                    // list, or its zero alpha would be checked against 1.
                    const float zero = (i == 3 && c.format != PixelFormat::a8Unorm && c.format != PixelFormat::rgba8Unorm &&
                                        c.format != PixelFormat::bgra8Unorm && c.format != PixelFormat::rgba16Float &&
                                        c.format != PixelFormat::rgba32Float)
                                           ? 1.0f
                                           : 0.0f;
                    EXPECT_NEAR(got[size_t(i)], on ? c.expected[size_t(i)] : zero, 1e-3)
                        << "format " << int(c.format) << " texel " << x << "," << y << " channel " << i;
                }
            }
        }
        // The same bytes come back with the same pitch, padding untouched.
        std::vector<uint8_t> back(pitch * h, 0x77);
        ASSERT_TRUE(texture->getBytes(back.data(), pitch, 0, Region::make2D(0, 0, w, h), 0));
        EXPECT_EQ(back, data) << int(c.format);
    }
}

// For block formats the pitch is the distance between rows of blocks, not rows of texels, while
// the region is still given in texels.
TEST_F(TextureTest, BlockCompressedUploadWithRowPitchSamplesBack) {
    // 8 x 8 BC1: 2 x 2 blocks of 8 bytes; each block one solid colour (both endpoints equal, indices 0).
    auto block = [](uint16_t rgb565) {
        return std::array<uint8_t, 8>{uint8_t(rgb565), uint8_t(rgb565 >> 8), uint8_t(rgb565), uint8_t(rgb565 >> 8), 0, 0, 0, 0};
    };
    const uint16_t colours[4] = {0xf800, 0x07e0, 0x001f, 0xffff}; // red, green, blue, white
    // Two blocks of 8 bytes plus 16 bytes of padding make 32 bytes per block row. The 8 texel rows
    // need just two such rows, 64 bytes in total.
    const size_t pitch = 2 * 8 + 16;
    std::vector<uint8_t> data(pitch * 2, 0x55);
    for (int by = 0; by < 2; ++by)
        for (int bx = 0; bx < 2; ++bx) {
            auto b = block(colours[by * 2 + bx]);
            std::memcpy(&data[size_t(by) * pitch + size_t(bx) * 8], b.data(), 8);
        }
    auto texture = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::bc1_rgba, 8, 8, false));
    ASSERT_TRUE(texture);
    texture->replaceRegion(Region::make2D(0, 0, 8, 8), 0, data.data(), pitch);
    const auto out = sample(texture, "sampleFragment", 8, 8);
    const std::array<float, 3> expected[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    for (int q = 0; q < 4; ++q) {
        // Picks the texel one in from the corner of each 4 x 4 block. Block 3 gives row 5, column
        // 5, so index 5 * 8 + 5 = 45.
        const auto& got = out[size_t((q / 2) * 4 + 1) * 8 + size_t((q % 2) * 4 + 1)];
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[size_t(i)], expected[q][size_t(i)], 1e-3) << "block " << q;
    }
}

// The same planes go into both textures: the array takes them one layer at a time, the volume in
// one upload.
TEST_F(TextureTest, ArrayLayersAndVolumeSlicesSampleTheirOwnData) {
    constexpr uint32_t w = 4, h = 4, n = 3;
    auto d = TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, w, h, false);
    d.textureType = TextureType::type2DArray;
    d.arrayLength = n;
    auto array = device->makeTexture(d);
    d.textureType = TextureType::type3D;
    // A volume counts its planes in depth, so the array length goes back to 1 before the second
    // texture is made.
    d.arrayLength = 1;
    d.depth = n;
    auto volume = device->makeTexture(d);
    ASSERT_TRUE(array && volume);
    std::vector<uint8_t> all;
    for (uint32_t layer = 0; layer < n; ++layer) {
        std::vector<uint8_t> texels(w * h * 4);
        for (size_t i = 0; i < texels.size(); i += 4) {
            // Red marks the layer with 0, 80 or 160, so a read from the wrong layer gives a
            // clearly different value.
            texels[i] = uint8_t(80 * layer);
            texels[i + 1] = 7;
            texels[i + 3] = 255;
        }
        array->replaceRegion(Region::make2D(0, 0, w, h), 0, layer, texels.data(), w * 4);
        all.insert(all.end(), texels.begin(), texels.end());
    }
    // The last two arguments are the bytes per row and per plane: 16 and 64 here. The third is the
    // slice, which is 0 because the planes are covered by the region's depth.
    volume->replaceRegion(Region::make3D(0, 0, 0, w, h, n), 0, 0, all.data(), w * 4, w * h * 4);
    for (uint32_t layer = 0; layer < n; ++layer) {
        // Index 5 in a 4-wide image is the texel at (1, 1).
        const auto a = sample(array, "sampleArrayFragment", w, h, float(layer), 1);
        EXPECT_NEAR(a[5][0], 80.0f * float(layer) / 255.0f, 1e-3) << "array layer " << layer;
        // Slice centres of a volume of n planes lie at (k + 0.5) / n.
        const auto v = sample(volume, "sample3DFragment", w, h, (float(layer) + 0.5f) / n, 2);
        EXPECT_NEAR(v[5][0], 80.0f * float(layer) / 255.0f, 1e-3) << "volume plane " << layer;
        // Plane 0 has a red of 0, the same as a cleared target. Green is 7 in each plane, so this
        // shows that the texture was really read.
        EXPECT_NEAR(v[5][1], 7.0f / 255.0f, 1e-3);
    }
}

TEST_F(TextureTest, SRGBViewsShareStorageWithLinearOnes) {
    auto d = TextureDescriptor::texture2D(PixelFormat::rgba8Unorm_sRGB, 2, 2, false);
    // The usage has to cover what follows: sampling, rendering into the texture and viewing it in
    // another format.
    d.usage = TextureUsage::shaderRead | TextureUsage::renderTarget | TextureUsage::pixelFormatView;
    auto srgb = device->makeTexture(d);
    ASSERT_TRUE(srgb);
    auto linear = srgb->makeTextureView(PixelFormat::rgba8Unorm);
    ASSERT_TRUE(linear);
    // A view reinterprets the same bytes, so a texel must keep its size: 4 bytes cannot be seen as
    // 8. The depth format on the next line also has 4 bytes but is refused for a colour texture.
    EXPECT_FALSE(srgb->makeTextureView(PixelFormat::rgba16Float)) << "another size class";
    EXPECT_FALSE(srgb->makeTextureView(PixelFormat::depth32Float));

    const uint8_t texels[16] = {188, 188, 188, 255, 188, 188, 188, 255, 188, 188, 188, 255, 188, 188, 188, 255};
    srgb->replaceRegion(Region::make2D(0, 0, 2, 2), 0, texels, 8);
    // Byte 188 is 0.737 as a plain fraction and about 0.503 once decoded from sRGB. One upload
    // must give both readings, depending on the view sampled.
    EXPECT_NEAR(sample(srgb, "sampleFragment", 2, 2)[0][0], 0.5f, 0.01f) << "decoded through sRGB";
    EXPECT_NEAR(sample(linear, "sampleFragment", 2, 2)[0][0], 188.0f / 255.0f, 1e-3) << "raw bytes";

    // Rendering a linear 0.5 into the sRGB texture stores the encoded value.
    auto cb = queue->makeCommandBuffer();
    // The clear colour alone does the writing; nothing is drawn. Encoding must therefore apply to
    // clears too, turning 0.5 into about 188 and not 128.
    auto enc = cb->makeRenderCommandEncoder(clearPass(srgb, {0.5, 0.5, 0.5, 1}));
    enc->endEncoding();
    run(cb);
    uint8_t stored[4] = {};
    // Read through the linear view to get at the stored byte.
    ASSERT_TRUE(linear->getBytes(stored, 4, 0, Region::make2D(0, 0, 1, 1), 0));
    EXPECT_NEAR(stored[0], 188, 1);
}

// One texture is bound once but used with two samplers. Filtering belongs to the sampler, so the
// two reads must not share one sampler's settings.
TEST_F(TextureTest, ATextureSampledTwoWaysTakesTwoUnits) {
    // 2 x 1: black then white. Nearest at u = 0.6 reads white; linear at the same place blends.
    const uint8_t texels[8] = {0, 0, 0, 255, 255, 255, 255, 255};
    auto texture = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 2, 1, false));
    texture->replaceRegion(Region::make2D(0, 0, 2, 1), 0, texels, 8);
    SamplerDescriptor nearest, linear;
    linear.minFilter = linear.magFilter = SamplerMinMagFilter::linear;
    // Ten pixels across put the centres at u = 0.05, 0.15 and so on, and the texel centres at 0.25
    // and 0.75.
    auto t = target(PixelFormat::rgba32Float, 10, 1);
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeRenderCommandEncoder(clearPass(t));
    enc->setRenderPipelineState(pipeline("fullScreenVertex", "sampleTwiceFragment", PixelFormat::rgba32Float));
    enc->setFragmentTexture(texture, 0);
    enc->setFragmentSamplerState(device->makeSampler(nearest), 0);
    enc->setFragmentSamplerState(device->makeSampler(linear), 1);
    enc->drawPrimitives(PrimitiveType::triangle, 0, 3);
    enc->endEncoding();
    run(cb);
    std::array<float, 4> out[10];
    ASSERT_TRUE(t->getBytes(out, 160, 0, Region::make2D(0, 0, 10, 1), 0));
    // The centre is u = 0.35. Nearest gives exactly 0 there, while linear filtering would give
    // 0.2, so the exact comparison tells them apart.
    EXPECT_FLOAT_EQ(out[3][0], 0.0f) << "nearest, left texel";
    // At u = 0.65 a linear filter weights white by (0.65 - 0.25) / 0.5 = 0.8, whereas nearest
    // would give exactly 1. A range is enough to separate the two.
    EXPECT_FLOAT_EQ(out[6][0] > 0.0f && out[6][0] < 1.0f, true) << "linear between the texels: " << out[6][0];
}

TEST_F(TextureTest, CompareSamplersTestDepthTexels) {
    // As 16-bit unorm these are the two ends of the range, 0.0 and 1.0. A row is two texels of 2
    // bytes, hence the pitch of 4.
    const uint16_t depths[2] = {0, 65535};
    auto d = TextureDescriptor::texture2D(PixelFormat::depth16Unorm, 2, 1, false);
    auto shadow = device->makeTexture(d);
    ASSERT_TRUE(shadow);
    shadow->replaceRegion(Region::make2D(0, 0, 2, 1), 0, depths, 4);
    SamplerDescriptor compare;
    // The reference value is the left side of the comparison, as the messages below show:
    // reference <= texel.
    compare.compareFunction = CompareFunction::lessEqual;
    auto t = target(PixelFormat::rgba32Float, 4, 1);
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeRenderCommandEncoder(clearPass(t));
    enc->setRenderPipelineState(pipeline("fullScreenVertex", "shadowFragment", PixelFormat::rgba32Float));
    // Texture slot 3 goes with sampler slot 2, so the pairing must follow the shader and not equal
    // slot numbers.
    enc->setFragmentTexture(shadow, 3);
    enc->setFragmentSamplerState(device->makeSampler(compare), 2);
    enc->drawPrimitives(PrimitiveType::triangle, 0, 3);
    enc->endEncoding();
    run(cb);
    std::array<float, 4> out[4];
    ASSERT_TRUE(t->getBytes(out, 64, 0, Region::make2D(0, 0, 4, 1), 0));
    // Only the outer pixels are checked. They sit at u = 0.125 and 0.875, well inside the left and
    // right texels.
    EXPECT_EQ(out[0][0], 0.0f) << "0.5 <= 0 fails";
    EXPECT_EQ(out[3][0], 1.0f) << "0.5 <= 1 passes";
}

TEST_F(TextureTest, RegionsOutsideTheTextureAreIgnored) {
    auto texture = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 4, 4, true));
    ASSERT_EQ(texture->mipmapLevelCount(), 3u);
    uint8_t bytes[64] = {};
    // This region reaches column 6 of a texture 4 wide, and the next call names level 3 when the
    // last is 2. Both must return without harm to the reads that follow.
    texture->replaceRegion(Region::make2D(2, 2, 4, 4), 0, bytes, 16);
    texture->replaceRegion(Region::make2D(0, 0, 4, 4), 3, bytes, 16);
    EXPECT_FALSE(texture->getBytes(bytes, 16, 0, Region::make2D(0, 0, 4, 4), 1)) << "level 1 is 2 x 2";
    // The same level can be read once the region fits, with a pitch of 2 * 4 = 8 bytes.
    EXPECT_TRUE(texture->getBytes(bytes, 8, 0, Region::make2D(0, 0, 2, 2), 1));
}

} // namespace
} // namespace gpu::testing

namespace gpu::testing {
namespace {

using TextureViewTest = GpuTest;

/// Every texel of every level and slice of an RGBA8 texture, level by level, slice by slice.
std::vector<std::vector<uint8_t>> allTexels(const Texture& t) {
    // The image for a level and slice ends up at index level * arrayLength + slice, which the
    // tests use to name the image they expect to change.
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t level = 0; level < t.mipmapLevelCount(); ++level) {
        // Halving stops at 1, so the short side of a non-square texture does not shrink to 0.
        const uint32_t w = std::max(1u, t.width() >> level), h = std::max(1u, t.height() >> level);
        for (uint32_t slice = 0; slice < t.arrayLength(); ++slice) {
            std::vector<uint8_t> texels(size_t(w) * h * 4);
            EXPECT_TRUE(t.getBytes(texels.data(), w * 4, 0, Region::make2D(0, 0, w, h), level, slice));
            out.push_back(std::move(texels));
        }
    }
    return out;
}

TEST_F(TextureViewTest, KernelsWriteOneLevelAndOneSliceThroughViews) {
    // Makes a texture that kernels can write and sets each level and slice to zero, so that a
    // later non-zero byte can only come from the kernel.
    auto storage = [&](TextureType type, uint32_t size, uint32_t levels, uint32_t slices) {
        auto d = TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, size, size, false);
        d.textureType = type;
        d.mipmapLevelCount = levels;
        d.arrayLength = slices;
        d.usage = TextureUsage::shaderRead | TextureUsage::shaderWrite;
        auto t = device->makeTexture(d);
        for (uint32_t level = 0; level < levels; ++level) {
            const uint32_t s = std::max(1u, size >> level);
            const std::vector<uint8_t> zeros(size_t(s) * s * 4, 0);
            for (uint32_t slice = 0; slice < slices; ++slice)
                t->replaceRegion(Region::make2D(0, 0, s, s), level, slice, zeros.data(), s * 4);
        }
        return t;
    };
    struct Case {
        const char* what;
        TextureType type;
        uint32_t levels, slices;
        ResourceRange levelRange, sliceRange;
        // For level 1, slice 2 of an array of 4 this is 1 * 4 + 2 = 6. The kernel must change this
        // image and no other.
        size_t changed; // index in allTexels order
    };
    const Case cases[] = {
        {"level 3 of a 64 x 64 clipmap", TextureType::type2D, 7, 1, {3, 1}, {0, 1}, 3},
        {"slice 5 of an array of 8", TextureType::type2DArray, 1, 8, {0, 1}, {5, 1}, 5},
        {"level 1, slice 2 of a mipmapped array", TextureType::type2DArray, 3, 4, {1, 1}, {2, 1}, 4 + 2},
    };
    auto imageKernel = device->makeComputePipeline(library->makeFunction("imageKernel"), "imageKernel");
    for (const Case& c : cases) {
        auto texture = storage(c.type, 64, c.levels, c.slices);
        // The view is a plain 2D texture even when its parent is an array, since it covers one
        // level and one slice.
        auto view = texture->makeTextureView(PixelFormat::rgba8Unorm, TextureType::type2D, c.levelRange, c.sliceRange);
        ASSERT_TRUE(view) << c.what;
        // The view's size is that of its first level: level 3 of 64 x 64 is 8 x 8.
        const uint32_t size = 64 >> c.levelRange.location;
        EXPECT_EQ(view->width(), size) << c.what;
        EXPECT_EQ(view->baseLevel(), c.levelRange.location) << c.what;
        EXPECT_EQ(view->baseSlice(), c.sliceRange.location) << c.what;
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeComputeCommandEncoder();
        enc->setComputePipelineState(imageKernel);
        enc->setTexture(view, 0);
        // One thread per texel in groups of 4 x 4. The sizes used here, 8, 64 and 32, divide
        // evenly by 4.
        enc->dispatchThreads({size, size, 1}, {4, 4, 1});
        enc->endEncoding();
        run(cb);
        const auto texels = allTexels(*texture);
        for (size_t i = 0; i < texels.size(); ++i) {
            const auto& image = texels[i];
            if (i != c.changed) {
                EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t v) { return v == 0; }))
                    << c.what << ": image " << i << " was written";
                continue;
            }
            for (uint32_t y = 0; y < size; ++y)
                for (uint32_t x = 0; x < size; ++x) {
                    const uint8_t* p = &image[(size_t(y) * size + x) * 4];
                    // The kernel stores its own position in red and green, so a shifted or flipped
                    // write is caught as well; positions stay below 64 and fit a byte. ASSERT
                    // stops at the first bad texel and so avoids thousands of messages.
                    ASSERT_TRUE(p[0] == x && p[1] == y && p[2] == 255 && p[3] == 255) << c.what << " at " << x << "," << y;
                }
        }
    }
}

// Ranges are a first index and a length, and must be non-empty and end within the 5 levels and 4
// slices. Levels {4, 2} would end at 6 and slices {2, 3} at 5, so both are refused.
TEST_F(TextureViewTest, RangesOutsideTheTextureOrUnfitTypesMakeNoView) {
    auto d = TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 16, 16, true); // 5 levels
    d.textureType = TextureType::type2DArray;
    d.arrayLength = 4;
    auto texture = device->makeTexture(d);
    struct Case {
        const char* what;
        TextureType type;
        ResourceRange levels, slices;
        bool made;
    };
    const Case cases[] = {
        {"the last level", TextureType::type2D, {4, 1}, {3, 1}, true},
        {"slices 1 to 3 as an array", TextureType::type2DArray, {0, 5}, {1, 3}, true},
        {"levels past the end", TextureType::type2D, {4, 2}, {0, 1}, false},
        {"slices past the end", TextureType::type2DArray, {0, 1}, {2, 3}, false},
        {"no levels", TextureType::type2D, {0, 0}, {0, 1}, false},
        {"two slices as a 2D texture", TextureType::type2D, {0, 1}, {0, 2}, false},
        {"an array as a 3D texture", TextureType::type3D, {0, 1}, {0, 1}, false},
    };
    for (const Case& c : cases) {
        auto view = texture->makeTextureView(PixelFormat::rgba8Unorm, c.type, c.levels, c.slices);
        EXPECT_EQ(view != nullptr, c.made) << c.what;
        // The view's properties are checked only if there is one, because refused cases return
        // null.
        if (view) {
            EXPECT_EQ(view->mipmapLevelCount(), c.levels.length) << c.what;
            EXPECT_EQ(view->arrayLength(), c.slices.length) << c.what;
            // Level 4 of 16 x 16 gives a width of 1.
            EXPECT_EQ(view->width(), 16u >> c.levels.location) << c.what;
        }
    }
    // A view of a view counts from the view's own first level and slice.
    auto inner = texture->makeTextureView(PixelFormat::rgba8Unorm, TextureType::type2DArray, {1, 3}, {1, 3});
    ASSERT_TRUE(inner);
    auto nested = inner->makeTextureView(PixelFormat::rgba8Unorm, TextureType::type2D, {1, 1}, {1, 1});
    ASSERT_TRUE(nested);
    // Inner starts at level 1 and nested at level 1 of inner, which makes level 2 of the original
    // texture; the slices add up the same way. The width is 16 >> 2 = 4.
    EXPECT_EQ(nested->baseLevel(), 2u);
    EXPECT_EQ(nested->baseSlice(), 2u);
    EXPECT_EQ(nested->width(), 4u);
}

} // namespace
} // namespace gpu::testing
