#include "terrain/GroundVertices.hpp"

#include "gpu/NBBlockInstance.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "gpu/TerrainShaders.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/StubShaderLibrary.hpp"
#include "render/device/PipelineFactory.hpp"
#include "support/Eventually.hpp"
#include "support/gpu/GpuTestFixture.hpp"
#include "terrain/Clipmap.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace terrain {
namespace {

namespace shaders = gpu::terrainShaders;

class GroundVerticesTest : public testing_support::GpuTest {
protected:
    void SetUp() override {
        testing_support::GpuTest::SetUp();
        if (HasFatalFailure()) return;
        gpu::NBFrameUniforms u{};
        u.radius = 1e6f;
        const std::vector<gpu::NBBlockInstance> blocks(Clipmap::maxInstances);
        height = device->makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::r16Unorm, 1, 1, false));
        const std::uint16_t texel = 0;
        height->replaceRegion(gpu::Region::make2D(0, 0, 1, 1), 0, &texel, 2);
        inputs = {device->makeBuffer(&u, sizeof u),
                  device->makeBuffer(blocks.data(), blocks.size() * sizeof(gpu::NBBlockInstance)),
                  0,
                  {height, height, height, height, height},
                  height,
                  height,
                  device->makeSampler({}),
                  device->makeSampler({})};
    }

    /// Encodes one frame's pass of `count` instances and runs it; the key it returned.
    std::uint32_t frame(GroundVertices& vertices, std::uint32_t count, int slot = 0, int tier = 0,
                        std::uint32_t layers = 5) {
        auto cb = queue->makeCommandBuffer();
        inputs.instanceCount = count;
        const std::uint32_t key = vertices.encode(*cb, slot, tier, layers, inputs);
        cb->commit();
        cb->waitUntilCompleted();
        EXPECT_EQ(cb->status(), gpu::CommandBufferStatus::completed);
        return key;
    }

    static bool settle(const std::function<bool()>& done) {
        return platform::RunLoop::main().runUntil(done, testing_support::hangBoundSeconds);
    }

    std::shared_ptr<gpu::Texture> height;
    GroundVertices::Inputs inputs;
};

TEST_F(GroundVerticesTest, FramesRunTheKernelOfTheirTierOnceBuiltAndNothingOutOfRange) {
    GroundVertices vertices(render::PipelineFactory(device, library), true);
    ASSERT_TRUE(settle([&] { return vertices.warm(); }));
    EXPECT_EQ(vertices.capacity(), GroundVertices::instanceStep);
    for (int tier = 0; tier < 4; ++tier) EXPECT_EQ(frame(vertices, 10, tier % 3, tier), shaders::vertexKernelKey(tier));
    // A layer count without its own kernel yet takes the one for all five layers.
    EXPECT_EQ(frame(vertices, 10, 1, 2, 2), shaders::vertexKernelKey(2));
    struct Case {
        const char* what;
        std::uint32_t count;
        int slot, tier;
    };
    const Case none[] = {{"no blocks", 0, 0, 0}, {"no such slot", 10, 3, 0}, {"no such slot", 10, -1, 0},
                         {"no such tier", 10, 0, 4}, {"no such tier", 10, 0, -1}};
    for (const Case& c : none) EXPECT_EQ(frame(vertices, c.count, c.slot, c.tier), 0u) << c.what;
}

TEST_F(GroundVerticesTest, MoreBlocksThanTheBuffersHoldWaitForBiggerOnesMadeInTheBackground) {
    GroundVertices vertices(render::PipelineFactory(device, library), true);
    ASSERT_TRUE(settle([&] { return vertices.warm(); }));
    const auto step = std::uint32_t(GroundVertices::instanceStep);
    EXPECT_EQ(frame(vertices, step + 1), 0u);
    ASSERT_TRUE(settle([&] { return frame(vertices, step + 1) != 0; }));
    EXPECT_EQ(vertices.capacity(), 2 * GroundVertices::instanceStep);
    // The clipmap's most blocks: the buffers grow to that and no further.
    const auto most = std::uint32_t(Clipmap::maxInstances);
    ASSERT_TRUE(settle([&] { return frame(vertices, most, 2) != 0; }));
    EXPECT_EQ(vertices.capacity(), Clipmap::maxInstances);
    EXPECT_EQ(frame(vertices, 10, 1), shaders::vertexKernelKey(0));
}

TEST_F(GroundVerticesTest, WithoutTheKernelOrSwitchedOffNoFrameRunsIt) {
    const auto other = render_test::stubLibrary(*device, {{"kernel", "someOtherKernel"}});
    GroundVertices missing(render::PipelineFactory(device, other), true);
    ASSERT_TRUE(settle([&] { return missing.warm(); }));
    GroundVertices off(render::PipelineFactory(device, library), false);
    EXPECT_TRUE(off.warm());
    EXPECT_EQ(off.capacity(), 0u);
    for (GroundVertices* vertices : {&missing, &off}) EXPECT_EQ(frame(*vertices, 10), 0u);
}

} // namespace
} // namespace terrain
