#include "terrain/GroundVertices.hpp"

#include "gpu/NBBlockInstance.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "gpu/TerrainShaders.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/gpu/BlitEncoder.hpp"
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

#include <glm/packing.hpp>
#include <glm/vec3.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

/// The normal the kernel packed into a vertex's fourth float (octahedral, two signed 16-bit numbers).
glm::vec3 unpackedNormal(float packed) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &packed, sizeof bits);
    const glm::vec2 o = glm::unpackSnorm2x16(bits);
    glm::vec3 n(o, 1.0f - std::abs(o.x) - std::abs(o.y));
    if (n.z < 0) {
        const glm::vec2 folded = (1.0f - glm::abs(glm::vec2(n.y, n.x))) *
                                 glm::vec2(n.x >= 0 ? 1.0f : -1.0f, n.y >= 0 ? 1.0f : -1.0f);
        n = glm::vec3(folded, n.z);
    }
    return glm::normalize(n);
}

// A vertex's normal is the ground's slope at the vertex. Over a ridge one texel wide, as the cliffs of a
// canyon's height layer are, it is level on the crest and turns alike to either side; taken from the
// vertex and its neighbours east and north alone, it was the slope half a cell east: the crest's vertex
// faced east like the slope beyond it and the one west of it like a face twice as steep, and along a
// wall whose cliffs fell now on the vertices and now between them the light broke into a row of teeth.
TEST_F(GroundVerticesTest, AVertexsNormalIsTheSlopeAtTheVertexNotHalfACellAway) {
    // A global layer of 64 x 32 texels, high along the column of texel 32 and low elsewhere; the camera
    // over the crest, on the equator, and one block whose vertices lie on the texels' centres.
    constexpr int columns = 64, rows = 32, crest = 32;
    std::vector<std::uint16_t> texels(std::size_t(columns) * rows, 0);
    for (int y = 0; y < rows; ++y) texels[std::size_t(y) * columns + crest] = 65535;
    auto ridge =
        device->makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::r16Unorm, columns, rows, false));
    ridge->replaceRegion(gpu::Region::make2D(0, 0, columns, rows), 0, texels.data(), columns * 2);
    const double texelDeg = 360.0 / columns, crestLonDeg = (crest + 0.5) * texelDeg - 180;
    gpu::NBFrameUniforms u{};
    u.radius = 1e6f;
    u.cosLat = 1;
    u.cameraAltitude = 1000;
    u.cameraLonDeg = float(crestLonDeg);
    u.layerCount = 1;
    gpu::NBLayer& layer = u.layers[0];
    layer.originDeg = {-180, 90};
    layer.sizeDeg = {360, 180};
    layer.texelDeg = glm::vec2(float(texelDeg));
    layer.heightScale = 20000; // a rise of a fifth of a texel's width
    layer.flags = gpu::NBLayerFlags::height | gpu::NBLayerFlags::global;
    layer.originRelDeg = {float(-180 - crestLonDeg), 90};
    gpu::NBBlockInstance block;
    const double spacingRad = texelDeg * M_PI / 180;
    block.spacingDeg = float(texelDeg);
    block.spacingRad = float(spacingRad);
    block.blockCellOffset = {112, 112};
    block.levelOriginRad = glm::vec2(float(-128 * spacingRad)); // the block's vertex (16, 16) under the camera
    block.holeMin = block.holeMax = glm::ivec2(gpu::NBBlockInstance::holeNone);
    block.halfCells = 128;
    inputs.frameUniforms = device->makeBuffer(&u, sizeof u);
    inputs.instances = device->makeBuffer(&block, sizeof block);
    inputs.heights = {ridge, height, height, height, height};

    GroundVertices vertices(render::PipelineFactory(device, library), true);
    ASSERT_TRUE(settle([&] { return vertices.warm(); }));
    ASSERT_NE(frame(vertices, 1, 0, 0, 1), 0u);
    // The slot's vertices live on the GPU alone: a copy of them comes back.
    const std::size_t bytes = 33 * 33 * sizeof(glm::vec4);
    const auto copy = device->makeBuffer(bytes, gpu::StorageMode::shared);
    auto cb = queue->makeCommandBuffer();
    auto blit = cb->makeBlitCommandEncoder();
    blit->copyFromBuffer(vertices.buffer(0), 0, copy, 0, bytes);
    blit->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    const auto* out = static_cast<const glm::vec4*>(copy->contents());
    const auto normalAt = [&](int column) { return unpackedNormal(out[16 * 33 + column].w); };
    const glm::vec3 west = normalAt(15), top = normalAt(16), east = normalAt(17);
    EXPECT_NEAR(top.x, 0.0f, 1e-3f) << "the crest's normal, east";
    EXPECT_NEAR(top.z, 1.0f, 1e-3f) << "the crest's normal, up";
    // The vertices either side of it, each in its own place's frame turned to the camera's: mirror images.
    EXPECT_GT(-west.x, 0.1f) << "the western slope faces west";
    EXPECT_NEAR(west.x, -east.x, 2e-3f);
    EXPECT_NEAR(west.z, east.z, 2e-3f);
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
