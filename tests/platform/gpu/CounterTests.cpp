#include "GpuFixture.hpp"

#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "support/LogCapture.hpp"

#include <optional>
#include <string>
#include <vector>

namespace gpu::testing {
namespace {

class CounterTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        sink_.emplace([this](platform::Log::Channel, const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override {
        sink_.reset();
        GpuTest::TearDown();
    }

    /// One frame: `draws` draws of a sampled texture with the same bindings.
    CommandCounters frame(const std::shared_ptr<RenderPipeline>& p, const std::shared_ptr<Texture>& colour,
                          const std::shared_ptr<Texture>& image, const std::shared_ptr<Sampler>& sampler, int draws) {
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeRenderCommandEncoder(clearPass(colour));
        enc->setRenderPipelineState(p);
        for (int i = 0; i < draws; ++i) {
            enc->setFragmentTexture(image, 0);
            enc->setFragmentSamplerState(sampler, 0);
            enc->drawPrimitives(PrimitiveType::triangle, 0, 3);
        }
        enc->endEncoding();
        run(cb);
        return cb->counters();
    }

    std::vector<std::string> lines;

private:
    std::optional<testing_support::ScopedLogSink> sink_;
};

TEST_F(CounterTest, RedundantStateReachesNoGLCall) {
    auto p = pipeline("fullScreenVertex", "sampleFragment");
    auto colour = target();
    auto image = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 4, 4, false));
    auto sampler = device->makeSampler({});
    const CommandCounters first = frame(p, colour, image, sampler, 5);
    EXPECT_EQ(first.draws, 5u);
    EXPECT_LE(first.programs, 1u);
    EXPECT_LE(first.textureBinds, 1u) << "the same texture five times";
    EXPECT_LE(first.samplerBinds, 1u);
    EXPECT_EQ(first.barriers, 0u) << "nothing written through memory";
    // The state cache outlives the command buffer: the same frame again binds nothing.
    const CommandCounters again = frame(p, colour, image, sampler, 5);
    EXPECT_EQ(again.programs, 0u) << again.describe();
    EXPECT_EQ(again.textureBinds, 0u) << again.describe();
    EXPECT_EQ(again.samplerBinds, 0u) << again.describe();
    EXPECT_EQ(again.bufferBinds, 0u) << again.describe();
    // A second texture alternating with the first binds at each change.
    auto other = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 4, 4, false));
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeRenderCommandEncoder(clearPass(colour));
    enc->setRenderPipelineState(p);
    enc->setFragmentSamplerState(sampler, 0);
    for (int i = 0; i < 4; ++i) {
        enc->setFragmentTexture(i % 2 ? other : image, 0);
        enc->drawPrimitives(PrimitiveType::triangle, 0, 3);
    }
    enc->endEncoding();
    run(cb);
    EXPECT_EQ(cb->counters().textureBinds, 3u) << "the first is still bound: " << cb->counters().describe();
    EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST_F(CounterTest, TheSettingPrintsEachCommitsCounters) {
    platform::Defaults::setArguments({"-gpuCounters", "1"});
    auto printing = Device::createSystemDefault();
    platform::Defaults::setArguments({});
    ASSERT_TRUE(printing);
    for (auto* d : {printing.get(), device.get()}) {
        auto cb = d->makeCommandQueue()->makeCommandBuffer();
        cb->setLabel("Frame");
        auto blit = cb->makeBlitCommandEncoder();
        blit->fillBuffer(d->makeBuffer(16), 0, 16, 1);
        blit->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
    }
    ASSERT_EQ(lines.size(), 1u) << "only the device made with the setting prints";
    EXPECT_EQ(lines[0].rfind("GPU Frame: programs 0, buffer binds 0, ", 0), 0u) << lines[0];
}

TEST_F(CounterTest, RealignedCopiesAndTemporaryBuffersAreCounted) {
    auto data = device->makeBuffer(64 * 4);
    auto p = device->makeComputePipeline(library->makeFunction("doubleKernel"), "doubleKernel");
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeComputeCommandEncoder();
    enc->setComputePipelineState(p);
    enc->setBuffer(data, 4, 0); // below the storage offset alignment
    enc->dispatchThreads({8, 1, 1}, {4, 1, 1});
    enc->endEncoding();
    run(cb);
    EXPECT_EQ(cb->counters().realignedCopies, 1u);
    EXPECT_EQ(cb->counters().temporaryBuffers, 0u);
    EXPECT_EQ(cb->counters().dispatches, 1u);

    // More inline bytes than the upload ring holds go to a buffer of their own.
    std::vector<uint8_t> large(9u << 20, 0);
    auto big = queue->makeCommandBuffer();
    auto blit = big->makeBlitCommandEncoder();
    auto texture = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 1536, 1536, false));
    blit->copyFromBytes(large.data(), 1536 * 4, 0, {1536, 1536, 1}, texture, 0, 0, {});
    blit->endEncoding();
    large[4] = 77;
    run(big);
    EXPECT_EQ(big->counters().temporaryBuffers, 1u);
    uint8_t texel[4] = {};
    ASSERT_TRUE(texture->getBytes(texel, 4, 0, Region::make2D(1, 0, 1, 1), 0));
    EXPECT_EQ(texel[0], 0) << "the bytes as they were when recorded";
}

TEST_F(CounterTest, AnIndexedIndirectDrawAtAnIndexOffsetCopiesNoIndices) {
    auto p = pipeline("positionsVertex", "solidFragment");
    const uint16_t indices[] = {99, 99, 99, 0, 1, 2, 3, 4, 5};
    auto indexBuffer = device->makeBuffer(indices, sizeof indices);
    const uint32_t arguments[5] = {6, 1, 0, 0, 0};
    auto argumentBuffer = device->makeBuffer(arguments, sizeof arguments);
    auto colour = target();
    const float white[4] = {1, 1, 1, 1};
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeRenderCommandEncoder(clearPass(colour));
    enc->setRenderPipelineState(p);
    enc->setVertexBuffer(buffer(rectangle(-1, -1, 1, 1)), 0, 0);
    enc->setFragmentBytes(white, 16, 0);
    for (int i = 0; i < 3; ++i)
        enc->drawIndexedPrimitives(PrimitiveType::triangle, IndexType::uint16, indexBuffer, 6, argumentBuffer, 0);
    enc->endEncoding();
    run(cb);
    EXPECT_EQ(pixel(colour, 5, 60), (std::array<uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(cb->counters().draws, 3u);
    EXPECT_EQ(cb->counters().temporaryBuffers, 0u) << "the indices stay where they are";
    EXPECT_EQ(cb->counters().dispatches, 3u) << "one tiny kernel per draw moves the first index";
}

TEST_F(CounterTest, ASlotReadWithNothingBoundIsLoggedOncePerPipeline) {
    auto p = pipeline("fullScreenVertex", "sampleFragment");
    auto sampler = device->makeSampler({});
    for (int i = 0; i < 3; ++i) {
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeRenderCommandEncoder(clearPass(target()));
        enc->setRenderPipelineState(p);
        enc->setFragmentSamplerState(sampler, 0);
        enc->drawPrimitives(PrimitiveType::triangle, 0, 3);
        enc->endEncoding();
        run(cb);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Nimbrel: pipeline fullScreenVertex+sampleFragment reads fragment texture 0, nothing bound");
    // Another pipeline is told on its own.
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeComputeCommandEncoder();
    enc->setComputePipelineState(device->makeComputePipeline(library->makeFunction("imageKernel"), "imageKernel"));
    enc->dispatchThreads({4, 4, 1}, {4, 4, 1});
    enc->endEncoding();
    run(cb);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Nimbrel: pipeline imageKernel reads kernel texture 0, nothing bound");
}

TEST_F(CounterTest, SlotsPastTheLimitAreDroppedAndLoggedOnce) {
    auto image = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 4, 4, false));
    for (int i = 0; i < 2; ++i) {
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeRenderCommandEncoder(clearPass(target()));
        enc->setFragmentTexture(image, 40);
        enc->setVertexBuffer(device->makeBuffer(16), 0, 16);
        enc->endEncoding();
        run(cb);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Nimbrel: fragment texture slot 40 is past the limit of 32; the binding is dropped",
                         "Nimbrel: vertex buffer slot 16 is past the limit of 16; the binding is dropped"}));
}

} // namespace
} // namespace gpu::testing
