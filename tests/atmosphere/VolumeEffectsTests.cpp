// The volume effects' frame for worlds other than the Earth: the slot's volume block with the haze,
// the exposure from the haze's curve and the haze above the camera in the sky terms.

#include "SkyTestSupport.hpp"

#include "atmosphere/HazeLayers.hpp"
#include "atmosphere/VolumeEffects.hpp"
#include "gpu/NBVolumeUniforms.hpp"

#include <cmath>
#include <cstring>

namespace atmosphere {
namespace {

class VolumeTest : public testing::SkyTest {
protected:
    static gpu::NBVolumeUniforms blockOf(const gpu::Buffer& buffer) {
        gpu::NBVolumeUniforms block;
        std::memcpy(&block, buffer.contents(), sizeof block);
        return block;
    }
};

TEST_F(VolumeTest, AHazeWorldFillsItsSlotAndDimsTheSkyAboveTheCamera) {
    const auto manifest = testing::world(R"("haze": {"layers": [{"extinction": [1e-6, 2e-6, 4e-6], "scaleHeight": 10000}],
        "top": 100000, "exposureCurve": [[0, 1], [100000, 4]]})");
    VolumeEffects volume(*device, *library, testing::colourFormat, testing::depthFormat);
    render::FrameInput input;
    input.sunDirection = testing::towards(90, -10); // below the horizon: the path counts at 0.05
    const double altitude = 50000;

    const VolumeEffects::Frame frame = volume.prepare(1, manifest, input, altitude, true, {});
    EXPECT_TRUE(frame.haze);
    EXPECT_FALSE(frame.plumes);
    EXPECT_NEAR(frame.exposure, 2, 1e-9) << "halfway up the curve, in its logarithm";
    ASSERT_TRUE(volume.buffer);
    EXPECT_EQ(volume.buffer->label(), "Volume 1");
    const gpu::NBVolumeUniforms block = blockOf(*volume.buffer);
    const double tau = HazeLayers::tauUpGreen(*manifest.haze, altitude);
    EXPECT_EQ(block.flags, gpu::NBVolumeFlags::haze);
    EXPECT_EQ(block.layerCount, 1u);
    EXPECT_FLOAT_EQ(block.layers[0].extinction.y, 2e-6f);
    EXPECT_FLOAT_EQ(block.sunTransmittance, float(std::exp(-tau / 0.05)));
    EXPECT_FLOAT_EQ(block.groundTransmittance, float(std::exp(-HazeLayers::tauUpGreen(*manifest.haze, 0))));

    gpu::NBFrameUniforms uniforms{};
    uniforms.sunENU = glm::vec4(0, 0.9f, 0.3f, 0);
    uniforms.sun = glm::vec4(0.01f, 1, 1, 1);
    uniforms.skyFlags = gpu::NBSkyFlags::stars | gpu::NBSkyFlags::sunDisc | gpu::NBSkyFlags::sunGlare;
    volume.adjustSky(uniforms, manifest, altitude);
    EXPECT_FLOAT_EQ(uniforms.skyExtinction.y, float(tau));
    EXPECT_FLOAT_EQ(uniforms.sun.w, float(std::exp(-tau / 0.3)));
}

TEST_F(VolumeTest, WithoutHazeOrEnhancedDetailTheFrameIsInactive) {
    VolumeEffects volume(*device, *library, testing::colourFormat, testing::depthFormat);
    const auto hazy = testing::world(R"("haze": {"layers": [{"extinction": [1e-6]}]})");
    render::FrameInput input;
    input.sunDirection = testing::towards(0, 30);

    volume.prepare(0, hazy, input, 0, true, {});
    ASSERT_TRUE(volume.buffer);
    EXPECT_EQ(blockOf(*volume.buffer).flags, gpu::NBVolumeFlags::haze);
    const VolumeEffects::Frame plain = volume.prepare(0, hazy, input, 0, false, {});
    EXPECT_FALSE(plain.active());
    EXPECT_EQ(blockOf(*volume.buffer).flags, gpu::NBVolumeFlags::haze) << "the real detail leaves the block alone";

    const VolumeEffects::Frame clear = volume.prepare(0, testing::world(), input, 0, true, {});
    EXPECT_FALSE(clear.active());
    const gpu::NBVolumeUniforms block = blockOf(*volume.buffer);
    EXPECT_EQ(block.flags, 0u);
    EXPECT_EQ(block.layerCount, 0u);
    EXPECT_EQ(block.sunTransmittance, 0.0f);
}

} // namespace
} // namespace atmosphere
