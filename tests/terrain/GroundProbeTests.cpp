#include "terrain/GroundProbe.hpp"

#include "gpu/NBFrameUniforms.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/StubShaderLibrary.hpp"
#include "render/device/PipelineFactory.hpp"
#include "support/gpu/GpuTestFixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace terrain {
namespace {

TEST(GroundProbeRules, SmoothingFollowsFallingGroundGentlyAndSnapsToRisingGroundAndLargeJumps) {
    struct Case {
        std::optional<double> previous;
        double sample;
        int refreshes;
        double expected;
    };
    const Case cases[] = {
        {std::nullopt, 42, 1, 42}, {100, 80, 1, 99.0}, {100, 80, 2, 98.05},
        {100, 130, 1, 130},        {100, -2000, 1, -2000}, {100, 100, 1, 100},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(GroundProbe::smoothed(c.previous, c.sample, c.refreshes), c.expected, 1e-9) << c.sample;
}

TEST(GroundProbeRules, ThePatternFollowsTheHeightAboveGroundAndStaysWideNearThePoles) {
    const double radius = 1737400, degPerMetre = 180 / (std::numbers::pi * radius);
    data::CameraPose camera;
    camera.altitude = 5000;
    // Before the first read-back: 1000 m above ground, so 1000 m out and cells of 20 m.
    auto p = GroundProbe::pattern(camera, std::nullopt, radius, 2);
    EXPECT_NEAR(p[0], 1000 * degPerMetre, 1e-9);
    EXPECT_NEAR(p[1], 1000 * degPerMetre, 1e-9);
    EXPECT_NEAR(p[2], 20 * degPerMetre, 1e-10);
    EXPECT_EQ(p[3], 0);
    // Low over the ground: at least 30 m out and never finer than the finest cell.
    p = GroundProbe::pattern(camera, 4990, radius, 2);
    EXPECT_NEAR(p[1], 30 * degPerMetre, 1e-10);
    EXPECT_NEAR(p[2], 2 * degPerMetre, 1e-10);
    // High above it: at most 3000 m out.
    p = GroundProbe::pattern(camera, -100000, radius, 2);
    EXPECT_NEAR(p[1], 3000 * degPerMetre, 1e-9);
    // Near a pole the longitude half-extent stops at 20 times the latitude one.
    camera.latDeg = 89.9;
    p = GroundProbe::pattern(camera, std::nullopt, radius, 2);
    EXPECT_NEAR(p[0] / p[1], 20, 1e-4);
}

class GroundProbeTest : public testing_support::GpuTest {
protected:
    void SetUp() override {
        testing_support::GpuTest::SetUp();
        if (HasFatalFailure()) return;
        probe = std::make_unique<GroundProbe>(render::PipelineFactory(device, library));
        ASSERT_TRUE(probe->pipeline);
    }

    void write(int slot, std::array<float, 9> heights) {
        std::memcpy(probe->buffers[std::size_t(slot)]->contents(), heights.data(), sizeof heights);
        probe->valid[std::size_t(slot)] = true;
    }

    std::unique_ptr<GroundProbe> probe;
};

TEST_F(GroundProbeTest, AReadTakesTheHighestFiniteSampleOfAValidSlotOnly) {
    const float nan = NAN, inf = INFINITY;
    write(1, {12.0f, nan, 15.5f, inf, 3.0f, nan, -inf, 1.0f, 2.0f});
    probe->read(0, 100); // never written
    EXPECT_FALSE(probe->smoothedHeight);
    probe->read(1, 100);
    ASSERT_TRUE(probe->smoothedHeight);
    EXPECT_EQ(*probe->smoothedHeight, 15.5);
    EXPECT_EQ(*probe->lastSample, 15.5);
    // Nothing finite: nothing changes.
    write(2, {nan, nan, nan, nan, nan, nan, nan, nan, nan});
    probe->read(2, 100);
    EXPECT_EQ(*probe->smoothedHeight, 15.5);
    // Switched off, the probe neither reads nor encodes.
    probe->enabled = false;
    write(1, {500, 500, 500, 500, 500, 500, 500, 500, 500});
    probe->read(1, 100);
    EXPECT_EQ(*probe->smoothedHeight, 15.5);
}

TEST_F(GroundProbeTest, ARestartKeepsTheHeightUntilTheNextResultReplacesIt) {
    write(0, {400, 400, 400, 400, 400, 400, 400, 400, 400});
    probe->read(0, 3000);
    // A result of the camera's earlier place, still in flight.
    write(1, {900, 900, 900, 900, 900, 900, 900, 900, 900});
    probe->restart();
    ASSERT_TRUE(probe->smoothedHeight) << "the frames between keep a ground to lay the levels for";
    EXPECT_EQ(*probe->smoothedHeight, 400);
    probe->read(1, 3000);
    EXPECT_EQ(*probe->smoothedHeight, 400) << "a result from before the restart is dropped";
    // Lower ground is taken at once after a restart, gently after that.
    write(2, {100, 100, 100, 100, 100, 100, 100, 100, 100});
    probe->read(2, 3000);
    EXPECT_EQ(*probe->smoothedHeight, 100);
    write(0, {0, 0, 0, 0, 0, 0, 0, 0, 0});
    probe->read(0, 3000);
    EXPECT_GT(*probe->smoothedHeight, 50);
}

TEST_F(GroundProbeTest, TheKernelMeasuresTheHeightOfTheLayersAroundTheCamera) {
    // A world of 1000 km radius, the camera 1000 m up at (0, 0) with no height yet: the pattern's
    // points lie 1000 m apart. A regional layer of three texels, 1000 m each, whose centres lie under
    // the pattern's middle and eastern columns and one beyond (300, 700 and 1100 m); its western column
    // lies outside it.
    const double radius = 1e6, metreDeg = 180 / (std::numbers::pi * radius);
    auto heights = device->makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::r16Unorm, 3, 1, false));
    const std::uint16_t texels[3] = {6554, 32768, 58982}; // 0.1, 0.5, 0.9
    heights->replaceRegion(gpu::Region::make2D(0, 0, 3, 1), 0, texels, 6);
    gpu::SamplerDescriptor s;
    s.minFilter = s.magFilter = gpu::SamplerMinMagFilter::linear;
    const auto sampler = device->makeSampler(s);

    gpu::NBFrameUniforms u{};
    u.layerCount = 1;
    gpu::NBLayer& layer = u.layers[0];
    layer.originDeg = layer.originRelDeg = glm::vec2(float(-500 * metreDeg), float(1500 * metreDeg));
    layer.sizeDeg = glm::vec2(float(3000 * metreDeg));
    layer.texelDeg = glm::vec2(float(1000 * metreDeg), float(3000 * metreDeg));
    layer.heightScale = 1000;
    layer.heightOffset = 200;
    layer.blendMargin = 1e-4f;
    layer.flags = gpu::NBLayerFlags::height;
    const auto uniforms = device->makeBuffer(&u, sizeof u);

    data::CameraPose camera;
    camera.altitude = 1000;
    auto cb = queue->makeCommandBuffer();
    probe->encode(*cb, 0, uniforms, {heights, heights, heights, heights, heights}, sampler, camera, radius, 2);
    cb->commit();
    cb->waitUntilCompleted();
    ASSERT_TRUE(probe->valid[0]);

    const auto* out = static_cast<const float*>(probe->buffers[0]->contents());
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(std::isnan(out[row * 3])); // west of the layer
        EXPECT_NEAR(out[row * 3 + 1], 300, 1.0);
        EXPECT_NEAR(out[row * 3 + 2], 700, 1.0);
    }
    probe->read(0, camera.altitude);
    ASSERT_TRUE(probe->smoothedHeight);
    EXPECT_NEAR(*probe->smoothedHeight, 700, 1.0);
}

TEST_F(GroundProbeTest, ALibraryWithoutTheKernelLeavesTheProbeOff) {
    const auto other = render_test::stubLibrary(*device, {{"kernel", "someOtherKernel"}});
    GroundProbe off(render::PipelineFactory(device, other));
    EXPECT_FALSE(off.pipeline);
    auto cb = queue->makeCommandBuffer();
    data::CameraPose camera;
    off.encode(*cb, 0, device->makeBuffer(sizeof(gpu::NBFrameUniforms)), {}, nullptr, camera, 1e6, 2);
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_FALSE(off.valid[0]);
    off.read(0, 1000);
    EXPECT_FALSE(off.smoothedHeight);
}

} // namespace
} // namespace terrain
