/*
 * Follows command buffers from creation through encoding and commit to completion, using the
 * device, queue and helpers of the shared fixture. Commands are recorded through one open encoder
 * at a time, which has to be ended before the next begins or the buffer is committed. Completion
 * is reported on another thread, so handlers share data with the test through atomics, a mutex, or
 * plain variables read after waiting. Results are checked by reading pixels and buffers back, and
 * errors and counters through the command buffer itself.
 */
#include "GpuFixture.hpp"

#include "platform/foundation/Error.hpp"

#include <atomic>
#include <ctime>
#include <numeric>
#include <semaphore>

namespace gpu::testing {
namespace {

using CommandBufferTest = GpuTest;

// Seconds on the monotonic clock, the same base as the GPU times it is compared with.
double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

TEST_F(CommandBufferTest, CompletionHandlersRunOffTheMainThreadInOrderWithGpuTimes) {
    std::mutex lock;
    std::vector<int> order;
    std::atomic<int> onMain{0};
    // Sized up front so that a handler fills its own slot and the vector does not grow under it.
    std::vector<std::pair<double, double>> times(4);
    const double before = now();
    std::vector<std::shared_ptr<CommandBuffer>> buffers;
    for (int i = 0; i < 4; ++i) {
        auto cb = queue->makeCommandBuffer();
        cb->setLabel("frame");
        auto enc = cb->makeRenderCommandEncoder(clearPass(target()));
        enc->setLabel("Main");
        enc->endEncoding();
        // The index is captured by value because the loop moves on before the handler runs. The
        // rest is captured by reference, so these locals have to outlive the handlers.
        cb->addCompletedHandler([&, i](CommandBuffer& done) {
            if (device->isMainThread()) ++onMain;
            EXPECT_EQ(done.status(), CommandBufferStatus::completed);
            std::lock_guard guard(lock);
            order.push_back(i);
            times[size_t(i)] = {done.gpuStartTime(), done.gpuEndTime()};
        });
        cb->commit();
        buffers.push_back(cb);
    }
    // The checks below read order and times without the lock; that is sound only because waiting
    // returns after the handlers have run.
    for (auto& cb : buffers) cb->waitUntilCompleted();
    const double after = now();
    EXPECT_EQ(onMain.load(), 0);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    for (auto [start, end] : times) {
        EXPECT_GT(start, 0);
        EXPECT_GE(end, start);
        // GPU times are on the monotonic clock.
        EXPECT_GT(start, before - 1.0);
        // A second of slack on both sides tests that the clocks share a base, not how precisely
        // they agree.
        EXPECT_LT(end, after + 1.0);
    }
    EXPECT_EQ(buffers[0]->status(), CommandBufferStatus::completed);
}

TEST_F(CommandBufferTest, ThreeFramesInFlightNeverDeadlock) {
    // At most three frames are between acquire and completion. Since the main thread blocks in
    // acquire, the release has to come from another thread; a handler that needed the main thread
    // would stop the fourth frame for good.
    std::counting_semaphore<3> slots(3);
    std::atomic<int> completed{0};
    auto t = target();
    auto p = pipeline("positionsVertex", "solidFragment");
    auto quad = buffer(rectangle(-1, -1, 1, 1));
    std::shared_ptr<CommandBuffer> last;
    for (int frame = 0; frame < 30; ++frame) {
        slots.acquire(); // the main thread waits for a free slot
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeRenderCommandEncoder(clearPass(t));
        enc->setRenderPipelineState(p);
        enc->setVertexBuffer(quad, 0, 0);
        // Red climbs from 0 in frame 0 to 29/29 = 1 in the last one, so the final value of 255
        // shows that the last frame was also the last to be drawn.
        const float colour[4] = {float(frame) / 29.0f, 0, 0, 1};
        enc->setFragmentBytes(colour, 16, 0);
        enc->drawPrimitives(PrimitiveType::triangle, 0, 6);
        enc->endEncoding();
        cb->addCompletedHandler([&](CommandBuffer&) {
            ++completed;
            slots.release();
        });
        cb->commit();
        last = cb;
    }
    // Waiting for the last frame alone is enough for a count of 30 only if buffers complete in the
    // order of their commits.
    last->waitUntilCompleted();
    EXPECT_EQ(completed.load(), 30);
    EXPECT_EQ(pixel(t, 1, 1)[0], 255);
}

TEST_F(CommandBufferTest, AnOverlayUploadedEveryFrameKeepsFramesInFlightApart) {
    // One overlay texture, rewritten by every frame and sampled by it; three frames in flight. Each
    // frame must see its own overlay, neither an older nor a newer one.
    auto overlay = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 8, 8, false));
    auto p = pipeline("fullScreenVertex", "sampleFragment");
    auto sampler = device->makeSampler({});
    std::vector<std::shared_ptr<Texture>> frames;
    std::vector<std::shared_ptr<CommandBuffer>> inFlight;
    std::vector<uint8_t> pixels(8 * 8 * 4);
    for (int frame = 0; frame < 6; ++frame) {
        // Frames differ in red and green: frame 2 writes 80 and 175, frame 5 writes 200 and 55.
        // Both stay within a byte, so a stale or premature overlay is recognisable.
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = uint8_t(40 * frame);
            pixels[i + 1] = uint8_t(255 - 40 * frame);
            pixels[i + 2] = 7;
            pixels[i + 3] = 255;
        }
        auto cb = queue->makeCommandBuffer();
        auto blit = cb->makeBlitCommandEncoder();
        // The next frame overwrites these bytes while this one may still be in flight, so the
        // upload has to copy them during the call.
        blit->copyFromBytes(pixels.data(), 8 * 4, 0, {8, 8, 1}, overlay, 0, 0, {});
        blit->endEncoding();
        // A target per frame keeps the six results apart until they are compared at the end.
        frames.push_back(target(PixelFormat::rgba8Unorm, 8, 8));
        auto enc = cb->makeRenderCommandEncoder(clearPass(frames.back()));
        enc->setRenderPipelineState(p);
        enc->setFragmentTexture(overlay, 0);
        enc->setFragmentSamplerState(sampler, 0);
        enc->drawPrimitives(PrimitiveType::triangle, 0, 3);
        enc->endEncoding();
        cb->commit();
        EXPECT_EQ(cb->counters().temporaryBuffers, 0u) << "staged in the ring";
        inFlight.push_back(cb);
        // Waiting for the oldest leaves two in flight before the next frame is recorded, making
        // three again.
        if (inFlight.size() == 3) {
            inFlight.front()->waitUntilCompleted();
            inFlight.erase(inFlight.begin());
        }
    }
    for (auto& cb : inFlight) cb->waitUntilCompleted();
    for (int frame = 0; frame < 6; ++frame)
        for (uint32_t y : {0u, 7u})
            EXPECT_EQ(pixel(frames[size_t(frame)], 3, y),
                      (std::array<uint8_t, 4>{uint8_t(40 * frame), uint8_t(255 - 40 * frame), 7, 255}))
                << "frame " << frame;
}

TEST_F(CommandBufferTest, BlitsCopyFillAndMipmap) {
    // Buffer -> texture -> texture -> buffer with pitches, then a fill and a buffer copy.
    constexpr uint32_t w = 4, h = 4, pitch = 32;
    // A row holds 16 bytes of texels in a pitch of 32; the rest keeps 0xee, so a copy that mistook
    // the padding for texels would show.
    std::vector<uint8_t> source(pitch * h, 0xee);
    // Bytes run from 0 to 3 * 16 + 15 = 63 without repeats, so a shifted row or column cannot
    // match by chance.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w * 4; ++x) source[y * pitch + x] = uint8_t(y * 16 + x);
    auto upload = device->makeBuffer(source.data(), source.size());
    auto a = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, w, h, false));
    auto d = TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, w, h, false);
    d.textureType = TextureType::type2DArray;
    // The copies go through slice 1 of the two, which reveals a slice index that is dropped along
    // the way.
    d.arrayLength = 2;
    auto b = device->makeTexture(d);
    auto readback = device->makeBuffer(pitch * h);
    auto tight = device->makeBuffer(w * 4 * h);
    auto filled = device->makeBuffer(64);
    auto copy = device->makeBuffer(64);
    // The final check expects zeros outside the filled range.
    std::memset(filled->contents(), 0, 64);

    auto cb = queue->makeCommandBuffer();
    auto blit = cb->makeBlitCommandEncoder();
    blit->setLabel("copies");
    // Each copy from here to the readback takes the result of an earlier one in the same encoder,
    // so their order matters.
    blit->copyFromBuffer(upload, 0, pitch, 0, {w, h, 1}, a, 0, 0, {0, 0, 0});
    blit->copyFromTexture(a, 0, 0, {0, 0, 0}, {w, h, 1}, b, 1, 0, {0, 0, 0});
    blit->copyFromTexture(b, 1, 0, {0, 0, 0}, {w, h, 1}, readback, 0, pitch, pitch * h);
    blit->copyFromTexture(a, 0, 0, {0, 0, 0}, {w, h, 1}, tight, 0, 0, w * 4 * h); // row pitch 0: tight rows
    // Fills 16 bytes from offset 8, that is bytes 8 to 23; the buffer copy after it must already
    // see them.
    blit->fillBuffer(filled, 8, 16, 0xab);
    blit->copyFromBuffer(filled, 0, copy, 0, 64);
    blit->endEncoding();
    run(cb);
    const auto* back = static_cast<const uint8_t*>(readback->contents());
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w * 4; ++x) ASSERT_EQ(back[y * pitch + x], source[y * pitch + x]) << x << "," << y;
    const auto* packed = static_cast<const uint8_t*>(tight->contents());
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w * 4; ++x) ASSERT_EQ(packed[y * w * 4 + x], source[y * pitch + x]) << x << "," << y;
    const auto* c = static_cast<const uint8_t*>(copy->contents());
    for (int i = 0; i < 64; ++i) EXPECT_EQ(c[i], i >= 8 && i < 24 ? 0xab : 0) << i;

    // Mipmaps of a 4 x 4 texture of one colour are that colour.
    auto mipped = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 4, 4, true));
    std::vector<uint8_t> texels(64);
    // Only red and alpha are set; green and blue stay zero.
    for (size_t i = 0; i < 64; i += 4) texels[i] = 200, texels[i + 3] = 255;
    mipped->replaceRegion(Region::make2D(0, 0, 4, 4), 0, texels.data(), 16);
    auto cb2 = queue->makeCommandBuffer();
    auto blit2 = cb2->makeBlitCommandEncoder();
    blit2->generateMipmaps(mipped);
    blit2->endEncoding();
    run(cb2);
    uint8_t smallest[4] = {};
    // Level 2 is the smallest, 4 to 2 to 1 texels wide, and averaging equal texels leaves 200 and
    // 255 unchanged.
    ASSERT_TRUE(mipped->getBytes(smallest, 4, 0, Region::make2D(0, 0, 1, 1), 2));
    EXPECT_EQ(smallest[0], 200);
    EXPECT_EQ(smallest[3], 255);
}

TEST_F(CommandBufferTest, PrivateBuffersPassDataThroughBlits) {
    const uint32_t values[4] = {1, 2, 3, 4};
    auto source = device->makeBuffer(values, sizeof values);
    auto hidden = device->makeBuffer(sizeof values, StorageMode::gpuPrivate);
    auto back = device->makeBuffer(sizeof values);
    // Private storage has no CPU address, so its contents can be seen only by copying them to
    // another buffer.
    EXPECT_EQ(hidden->contents(), nullptr);
    auto cb = queue->makeCommandBuffer();
    auto blit = cb->makeBlitCommandEncoder();
    blit->copyFromBuffer(source, 0, hidden, 0, sizeof values);
    // Starts one value in: 12 bytes from offset 4 are 2, 3 and 4, which land at indices 0 to 2.
    blit->copyFromBuffer(hidden, 4, back, 0, 12);
    blit->endEncoding();
    run(cb);
    EXPECT_EQ(static_cast<const uint32_t*>(back->contents())[0], 2u);
    EXPECT_EQ(static_cast<const uint32_t*>(back->contents())[2], 4u);
}

TEST_F(CommandBufferTest, FailedCommandsReportAnError) {
    auto texture = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 4, 4, false));
    auto out = device->makeBuffer(256);
    auto cb = queue->makeCommandBuffer();
    auto blit = cb->makeBlitCommandEncoder();
    // A row needs 4 * 4 = 16 bytes, so a pitch of 18 is long enough and breaks only the rule of
    // whole 4-byte pixels.
    blit->copyFromTexture(texture, 0, 0, {0, 0, 0}, {4, 4, 1}, out, 0, 18, 0); // not whole pixels
    blit->endEncoding();
    bool called = false;
    // The handler runs for a failed buffer too, and the error status is already set by then.
    cb->addCompletedHandler([&](CommandBuffer& done) { called = done.status() == CommandBufferStatus::error; });
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_TRUE(called);
    ASSERT_TRUE(cb->error());
    EXPECT_NE(cb->error()->description().find("row pitch"), std::string::npos);
}

TEST_F(CommandBufferTest, OneEncoderAtATimeAndOneCommit) {
    auto cb = queue->makeCommandBuffer();
    auto compute = cb->makeComputeCommandEncoder();
    ASSERT_TRUE(compute);
    EXPECT_FALSE(cb->makeBlitCommandEncoder()) << "the compute encoder is still open";
    compute->endEncoding();
    EXPECT_TRUE(cb->makeBlitCommandEncoder());
    EXPECT_EQ(cb->status(), CommandBufferStatus::notEnqueued);
    int calls = 0;
    cb->addCompletedHandler([&](CommandBuffer&) { ++calls; });
    cb->commit();
    // The repeated commit has no effect: a second submission would run the handler twice.
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_EQ(calls, 1);
    auto never = queue->makeCommandBuffer();
    never->waitUntilCompleted(); // not committed: returns at once
}

} // namespace
} // namespace gpu::testing
