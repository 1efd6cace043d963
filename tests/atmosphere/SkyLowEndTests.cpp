// The low-end sky: when the cloud deck hides the ground, the grid and pixel skies, and the Venus
// aerial table.

#include "SkyTestSupport.hpp"

#include "platform/gpu/ComputeEncoder.hpp"

namespace atmosphere {
namespace {

using testing::Frame;
using testing::SkyTest;
using testing::towards;

// Checks the low-end sky at three levels: a pure decision on whether the cloud deck hides the
// terrain, images drawn to a small target, and the Venus aerial table read back from the GPU.
// Image tests go through one path: the frame's header is filled, the sky block is filled from it,
// the record is put in a buffer, and the sky is encoded, waited for and read back. That order
// matters, since each step reads what the one before wrote. The band rows here give altitude and
// extinction; no top altitude is set.
const char* const deckBands = R"("clouds": {"bands": [[48000, 0.001], [55000, 0.0005]]})";

TEST_F(SkyTest, TheDeckHidesTheGroundAboveItsOpticalDepth) {
    const auto sky = makeSky(false, true);
    ASSERT_TRUE(sky);
    const auto venus = testing::world(deckBands);
    // The depth counts haze of 0.0001 per metre from 31000 m to the first band, then each band up
    // to the camera: 1.7 + 7 + 2.5 = 11.2 at 60000 m. At 50000 m it is 1.7 + 2 = 3.7, below the
    // limit of 6.
    EXPECT_TRUE(sky->lowEndHidesTerrain(venus, 60000)) << "an optical depth of 11.2 against 6";
    EXPECT_FALSE(sky->lowEndHidesTerrain(venus, 50000)) << "3.7";
    EXPECT_FALSE(sky->lowEndHidesTerrain(testing::world(), 60000)) << "no deck";
    // Air alone does not count as a deck, however high its fog density: without a clouds block the
    // ground stays visible.
    EXPECT_FALSE(sky->lowEndHidesTerrain(testing::world(R"("atmosphere": {"height": 100000, "scaleHeight": 8000,
        "fogDensity": 0.001, "fogColor": [0.5, 0.6, 0.8], "sunColor": [1, 1, 1]})"), 60000));
    // Zero switches the rule off. Taken as an ordinary limit it would do the opposite, since a
    // depth of 11.2 exceeds it.
    sky->config.deckHidesTerrain = 0;
    EXPECT_FALSE(sky->lowEndHidesTerrain(venus, 60000)) << "0 never hides";

    const auto plain = makeSky();
    EXPECT_FALSE(plain->lowEndHidesTerrain(venus, 60000)) << "without the low-end sky";
}

// Adds to the fixture a draw that goes through the low-end entry point alone, with a colour target
// and no depth attachment.
class LowEndSky : public SkyTest {
protected:
    /// The low-end sky of a frame into a fresh 160 x 90 target: whether it handled the sky, and the image.
    std::pair<bool, std::vector<std::uint8_t>> drawLow(SkyRenderer& sky, Frame& frame) {
        // The sky block has to be filled before the uniform buffer is made below, because the
        // buffer is built from frame.uniforms. The caller must already have called header(), which
        // sets the viewProj passed here.
        sky.fill(frame.uniforms, frame.input, frame.manifest, frame.height, frame.width, frame.viewProj, frame.altitude,
                 0, std::nullopt);
        auto colour = gpu::TextureDescriptor::texture2D(testing::colourFormat, 160, 90, false);
        colour.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
        auto target = device->makeTexture(colour);
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = target;
        pass.colorAttachments[0].loadAction = gpu::LoadAction::clear;
        // One 1 x 1 texture stands in for both texture arguments of the encode call.
        auto placeholder = device->makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, 1, 1, false));
        gpu::SamplerDescriptor s;
        auto sampler = device->makeSampler(s);
        auto uniforms = device->makeBuffer(&frame.uniforms, sizeof frame.uniforms);
        auto cb = queue->makeCommandBuffer();
        auto encoder = cb->makeRenderCommandEncoder(pass);
        const bool handled =
            sky.encodeLowEndAtmosphere(*encoder, uniforms, frame.manifest, frame.altitude, placeholder, placeholder, sampler);
        // Encoding must end before the commit, and the wait must finish before the pixels are
        // read, or the image could be read before the GPU has drawn it.
        encoder->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
        return {handled, testing::pixels(*target, 160, 90)};
    }
};

const char* const thinAir = R"("atmosphere": {"height": 100000, "scaleHeight": 8000, "fogDensity": 0.00002,
                                "fogColor": [0.3, 0.5, 0.9], "sunColor": [1, 0.95, 0.9]})";

TEST_F(LowEndSky, AnAirlessWorldKeepsItsClearSky) {
    const auto sky = makeSky(false, true);
    ASSERT_TRUE(sky);
    Frame frame(90, 10, towards(90, 30));
    frame.header(1);
    const auto [handled, image] = drawLow(*sky, frame);
    // An airless world still counts as handled: the return value says who is responsible for the
    // sky, not whether anything was lit.
    EXPECT_TRUE(handled);
    // The three bytes are added as int, so the sum cannot wrap and is 0 only when red, green and
    // blue are all 0. Alpha is left out.
    for (std::size_t i = 0; i < image.size(); i += 4) ASSERT_EQ(image[i] + image[i + 1] + image[i + 2], 0) << i / 4;
}

TEST_F(LowEndSky, TheGridSkyFollowsThePixelSky) {
    auto grid = makeSky(false, true);
    ASSERT_TRUE(grid);
    auto pixel = makeSky(false, true);
    // The mode belongs to a renderer's config, so two renderers draw the same frame, each
    // refilling its sky block.
    grid->config.skyLowMode = "grid";
    pixel->config.skyLowMode = "pixel";
    Frame frame(90, 10, towards(90, 30));
    frame.manifest = testing::world(thinAir);
    frame.header(1);
    const auto [gridHandled, gridImage] = drawLow(*grid, frame);
    const auto [pixelHandled, pixelImage] = drawLow(*pixel, frame);
    ASSERT_TRUE(gridHandled && pixelHandled);
    int lit = 0;
    for (std::size_t i = 0; i < gridImage.size(); i += 4) {
        // The two skies may differ by 12 of 255 levels per channel, which leaves room for the
        // grid's coarser sampling.
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(gridImage[i + c], pixelImage[i + c], 12) << "pixel " << i / 4;
        // Counts pixels whose blue exceeds 20. More than 7200 of the 14400 must pass, so two black
        // images cannot agree their way through the test.
        lit += gridImage[i + 2] > 20;
    }
    EXPECT_GT(lit, 160 * 90 / 2) << "a blue day sky";

    const auto plain = makeSky();
    EXPECT_FALSE(drawLow(*plain, frame).first) << "without the low-end sky the renderer draws its own";
}

TEST_F(SkyTest, TheVenusAerialTableIsWrittenBelowTheTopAndItsUpperRowsStayClear) {
    const auto sky = makeSky(false, true);
    ASSERT_TRUE(sky && sky->aerialTexture);
    Frame frame(90, 10, towards(90, 30));
    frame.manifest = testing::world(R"("clouds": {"topAltitude": 70000, "baseAltitude": 48000,
                                        "cloudExtinction": 0.0001, "insideColor": [0.9, 0.8, 0.6]})");
    // 50000 m lies between the deck's base at 48000 m and its top at 70000 m, so the table is
    // active and the camera counts as inside the deck.
    frame.altitude = 50000;
    frame.header(1);
    sky->fill(frame.uniforms, frame.input, frame.manifest, frame.height, frame.width, frame.viewProj, frame.altitude, 0,
              std::nullopt);
    ASSERT_TRUE(sky->aerialActive);
    EXPECT_TRUE(sky->aerialInDeck);
    // Both bits 4 and 5 must be set; the mask ignores the other texture flags.
    EXPECT_EQ(frame.uniforms.clouds.textureFlags & 0x30u, 0x30u);
    ASSERT_TRUE(sky->venusAerialTexture());

    const auto rows = [&] {
        // Starting from 0xffff keeps a read that wrote nothing from passing as a cleared texture.
        // A texel is four 16-bit channels, so a row of 64 takes 512 bytes.
        std::vector<std::uint16_t> texels(std::size_t(64) * 132 * 4, 0xffff);
        EXPECT_TRUE(sky->aerialTexture->getBytes(texels.data(), 64 * 8, 0, gpu::Region::make2D(0, 0, 64, 132), 0));
        return texels;
    };
    const auto before = rows();
    for (std::uint16_t half : before) ASSERT_EQ(half, 0) << "cleared at creation";
    auto uniforms = device->makeBuffer(&frame.uniforms, sizeof frame.uniforms);
    auto cb = queue->makeCommandBuffer();
    sky->encodeVenusAerial(*cb, uniforms);
    cb->commit();
    cb->waitUntilCompleted();
    const auto after = rows();
    for (std::size_t row = 0; row < 132; ++row) {
        // Samples the alpha of column 10 in each row; for row 1 the index is (64 + 10) * 4 + 3 =
        // 299. Rows 0 to 63 must be written, and rows 64 to 131 must keep the zeros checked before
        // the pass.
        const std::uint16_t alpha = after[(row * 64 + 10) * 4 + 3];
        if (row < 64) EXPECT_NE(alpha, 0) << row;
        else ASSERT_EQ(alpha, 0) << row;
    }

    // Moving the same renderer above the 70000 m top must undo the active state on the next fill,
    // so that the table from the earlier altitude is no longer handed out.
    frame.altitude = 75000; // above the deck
    frame.header(1);
    sky->fill(frame.uniforms, frame.input, frame.manifest, frame.height, frame.width, frame.viewProj, frame.altitude, 0,
              std::nullopt);
    EXPECT_FALSE(sky->aerialActive);
    EXPECT_FALSE(sky->venusAerialTexture());
}

} // namespace
} // namespace atmosphere
