/*
 * Records small workloads on the fixture's device and checks the figures a command buffer reports
 * afterwards: binds, draws, barriers, copies, dispatches, shares per debug group and GPU times.
 * The usual path is to make a buffer from the shared queue, encode into it, hand it to run and
 * only then read its counters. A log sink installed around each fixture test appends what is
 * logged to a vector, so tests can compare the wording and number of misuse lines or require
 * silence. Tests of printed counters open a second device while the setting is in the defaults,
 * and one test feeds the averaging window by hand without a device.
 */
#include "GpuFixture.hpp"

#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedEnvironment.hpp"

#include <cmath>
#include <future>
#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace gpu::testing {
namespace {

// Adds log capture to the GPU fixture. The sink's callback writes to lines through this, so the
// sink must never outlive the vector. TearDown drops it early, and declaring sink_ after lines
// gives the same order on destruction.
class CounterTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Installed after the base set-up, so whatever that set-up logs is not collected and a
        // test starts with lines empty.
        sink_.emplace([this](platform::Log::Channel, const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override {
        // Removed before the base tear-down, so lines logged while the fixture shuts down no
        // longer reach the vector.
        sink_.reset();
        GpuTest::TearDown();
    }

    /// One frame: `draws` draws of a sampled texture with the same bindings.
    CommandCounters frame(const std::shared_ptr<RenderPipeline>& p, const std::shared_ptr<Texture>& colour,
                          const std::shared_ptr<Texture>& image, const std::shared_ptr<Sampler>& sampler, int draws) {
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeRenderCommandEncoder(clearPass(colour));
        enc->setRenderPipelineState(p);
        // Both bindings are set again before each draw on purpose. Five draws ask for the same
        // texture and sampler five times, which is the redundancy the caller expects to collapse
        // into at most one bind.
        for (int i = 0; i < draws; ++i) {
            enc->setFragmentTexture(image, 0);
            enc->setFragmentSamplerState(sampler, 0);
            enc->drawPrimitives(PrimitiveType::triangle, 0, 3);
        }
        enc->endEncoding();
        // The counters are read only after the run, since they describe work that has been carried
        // out and not just recorded.
        run(cb);
        return cb->counters();
    }

    // What was logged during the test, oldest first. Tests that check several phases clear it
    // between them so that indices start from 0 again.
    std::vector<std::string> lines;

private:
    std::optional<testing_support::ScopedLogSink> sink_;
};

// A storage block named through an object-like macro is judged by the declaration that uses the macro:
// read-only there, two draws reading it need no barrier between them (a barrier on a CPU rasteriser
// waits for everything drawn before it); without readonly there, the first draw counts as writing it.
TEST_F(CounterTest, ABlockNamedThroughAMacroIsReadOnlyWhereItsDeclarationSaysSo) {
    struct Case {
        const char* fragment;
        bool written;
    };
    // The target and the block are shared by both cases, so the fragment function is the only
    // thing that differs between them.
    auto colour = target();
    auto block = device->makeBuffer(16);
    for (const Case& c : {Case{"aliasedReadonlyFragment", false}, Case{"aliasedWritableFragment", true}}) {
        SCOPED_TRACE(c.fragment);
        auto p = pipeline("fullScreenVertex", c.fragment);
        ASSERT_TRUE(p);
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeRenderCommandEncoder(clearPass(colour));
        enc->setRenderPipelineState(p);
        enc->setFragmentBuffer(block, 0, 3);
        // Two draws are the least that can show a barrier: the first may write the block, and the
        // second then reads what was written. Nothing is rebound in between, so a barrier has to
        // come from how the pipeline's block is declared.
        enc->drawPrimitives(PrimitiveType::triangle, 0, 3);
        enc->drawPrimitives(PrimitiveType::triangle, 0, 3);
        enc->endEncoding();
        run(cb);
        // The writable case asks for at least one barrier and leaves the exact number open. The
        // read-only case must have none at all, because a single one would already bring back the
        // wait.
        if (c.written)
            EXPECT_GE(cb->counters().barriers, 1u) << cb->counters().describe();
        else
            EXPECT_EQ(cb->counters().barriers, 0u) << cb->counters().describe();
    }
}

TEST_F(CounterTest, RedundantStateReachesNoGLCall) {
    auto p = pipeline("fullScreenVertex", "sampleFragment");
    auto colour = target();
    auto image = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 4, 4, false));
    auto sampler = device->makeSampler({});
    const CommandCounters first = frame(p, colour, image, sampler, 5);
    EXPECT_EQ(first.draws, 5u);
    // At most one and not exactly one, so the test also passes when the object was already current
    // before this frame. The draw count above is exact because draws are never redundant.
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
        // The order is image, other, image, other. The earlier frames left image bound, so the
        // first set costs nothing and the three changes after it give the 3 binds expected below.
        // Starting with other would give 4.
        enc->setFragmentTexture(i % 2 ? other : image, 0);
        enc->drawPrimitives(PrimitiveType::triangle, 0, 3);
    }
    enc->endEncoding();
    run(cb);
    EXPECT_EQ(cb->counters().textureBinds, 3u) << "the first is still bound: " << cb->counters().describe();
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST_F(CounterTest, TheSettingPrintsEachCommitsCounters) {
    // The setting is present only while this device is made and is cleared before any work is
    // recorded. The single line expected at the end therefore shows that a device takes the
    // setting at creation and does not look it up at each commit.
    platform::Defaults::setArguments({"-gpuCounters", "1"});
    auto printing = Device::createSystemDefault();
    platform::Defaults::setArguments({});
    ASSERT_TRUE(printing);
    // Both devices do the same labelled fill, the fixture's device acting as the control. The raw
    // pointers are borrowed from shared pointers that outlive the loop.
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
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The rest of the line is left free to hold further fields.
    EXPECT_EQ(lines[0].rfind("GPU Frame: programs 0, buffer binds 0, ", 0), 0u) << lines[0];
}

TEST_F(CounterTest, RealignedCopiesAndTemporaryBuffersAreCounted) {
    auto data = device->makeBuffer(64 * 4);
    auto p = device->makeComputePipeline(library->makeFunction("doubleKernel"), "doubleKernel");
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeComputeCommandEncoder();
    enc->setComputePipelineState(p);
    // The offset of 4 bytes cannot be bound directly, so the range is copied to an aligned place
    // first. The checks below expect that to count as one realigned copy and not as a temporary
    // buffer.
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
    // The size uses up the inline bytes exactly: 1536 * 1536 texels of 4 bytes are 9437184 bytes,
    // the same as 9 << 20.
    auto texture = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 1536, 1536, false));
    blit->copyFromBytes(large.data(), 1536 * 4, 0, {1536, 1536, 1}, texture, 0, 0, {});
    blit->endEncoding();
    // Byte 4 is the first channel of texel (1, 0). Changing it after recording but before the run
    // tells a copy taken at recording time, which gives 0, from a late read of the caller's
    // memory, which would give 77.
    large[4] = 77;
    run(big);
    EXPECT_EQ(big->counters().temporaryBuffers, 1u);
    uint8_t texel[4] = {};
    // A failed read stops the test here. Otherwise the zeros texel starts with would pass for the
    // expected result.
    ASSERT_TRUE(texture->getBytes(texel, 4, 0, Region::make2D(1, 0, 1, 1), 0));
    EXPECT_EQ(texel[0], 0) << "the bytes as they were when recorded";
}

TEST_F(CounterTest, AnIndexedIndirectDrawAtAnIndexOffsetCopiesNoIndices) {
    auto p = pipeline("positionsVertex", "solidFragment");
    // The three leading 99s are padding that must be skipped: 3 indices of 2 bytes are the 6 byte
    // offset passed to the draw. An implementation that ignored the offset would fetch vertex 99
    // and not the rectangle's corners.
    const uint16_t indices[] = {99, 99, 99, 0, 1, 2, 3, 4, 5};
    auto indexBuffer = device->makeBuffer(indices, sizeof indices);
    // In the order GL defines: index count, instance count, first index, base vertex, base
    // instance. First index is 0 here, so the buffer offset has to be added to it, 6 / 2 = 3,
    // before the GPU reads the arguments.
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
    // A white pixel shows that the right indices were used. The counters alone would look the same
    // if the draws had covered nothing.
    EXPECT_EQ(pixel(colour, 5, 60), (std::array<uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(cb->counters().draws, 3u);
    EXPECT_EQ(cb->counters().temporaryBuffers, 0u) << "the indices stay where they are";
    EXPECT_EQ(cb->counters().dispatches, 3u) << "one tiny kernel per draw moves the first index";
}

TEST_F(CounterTest, ASlotReadWithNothingBoundIsLoggedOncePerPipeline) {
    // Provokes the misuse on purpose: logged, not fatal.
    const testing_support::ScopedEnvironment lenient("NIMBREL_STRICT_GPU", nullptr);
    auto p = pipeline("fullScreenVertex", "sampleFragment");
    auto sampler = device->makeSampler({});
    // Each round uses a new command buffer with the same pipeline, so the single line expected
    // afterwards shows that the report is remembered per pipeline and not per buffer or per draw.
    for (int i = 0; i < 3; ++i) {
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeRenderCommandEncoder(clearPass(target()));
        enc->setRenderPipelineState(p);
        // The sampler is bound so that the texture is the only gap and only one message can
        // result.
        enc->setFragmentSamplerState(sampler, 0);
        enc->drawPrimitives(PrimitiveType::triangle, 0, 3);
        enc->endEncoding();
        run(cb);
    }
    ASSERT_EQ(lines.size(), 1u);
    // A render pipeline is named by its vertex and fragment functions joined with a plus sign, a
    // compute pipeline by its kernel alone.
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

// Slots count from 0, so with a limit of 16 the last usable one is 15 and slot 16 is the first to
// be refused. Slot 40 lies well past the limit of 32 for textures.
TEST_F(CounterTest, SlotsPastTheLimitAreDroppedAndLoggedOnce) {
    // Provokes the misuse on purpose: logged, not fatal.
    const testing_support::ScopedEnvironment lenient("NIMBREL_STRICT_GPU", nullptr);
    auto image = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 4, 4, false));
    for (int i = 0; i < 2; ++i) {
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeRenderCommandEncoder(clearPass(target()));
        // No pipeline is set and nothing is drawn: asking for the slot is enough to be reported.
        // The second round repeats both calls and must add no lines.
        enc->setFragmentTexture(image, 40);
        enc->setVertexBuffer(device->makeBuffer(16), 0, 16);
        enc->endEncoding();
        run(cb);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Nimbrel: fragment texture slot 40 is past the limit of 32; the binding is dropped",
                         "Nimbrel: vertex buffer slot 16 is past the limit of 16; the binding is dropped"}));
}

TEST_F(CounterTest, UnderStrictModeAMisuseStopsTheProcess) {
    // In this style the child process runs the test again from its start instead of continuing
    // from a fork. That matters for a process with driver threads, which a plain fork does not
    // carry over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const testing_support::ScopedEnvironment strict("NIMBREL_STRICT_GPU", "1");
    auto image = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 4, 4, false));
    // The block ends at the offending call, with no end of encoding and no run, so the process has
    // to stop while recording. The text is matched against what the child writes to its error
    // stream.
    EXPECT_DEATH(
        {
            auto cb = queue->makeCommandBuffer();
            auto enc = cb->makeRenderCommandEncoder(clearPass(target()));
            enc->setFragmentTexture(image, 40);
        },
        "GPU misuse under NIMBREL_STRICT_GPU=1: fragment texture slot 40 is past the limit of 32");
}

/// A dispatch of `kernel` over `data` in a compute encoder of `cb`.
void dispatchOnce(CommandBuffer& cb, const std::shared_ptr<ComputePipeline>& kernel,
                  const std::shared_ptr<Buffer>& data) {
    // The encoder is opened and ended within the call, so a debug group pushed on the command
    // buffer encloses it completely. Each call adds exactly one dispatch, which lets callers count
    // by hand.
    auto enc = cb.makeComputeCommandEncoder();
    enc->setComputePipelineState(kernel);
    enc->setBuffer(data, 0, 0);
    enc->dispatchThreads({8, 1, 1}, {4, 1, 1});
    enc->endEncoding();
}

TEST_F(CounterTest, CallsAreCountedByTheirOutermostDebugGroup) {
    auto data = device->makeBuffer(64 * 4);
    auto p = device->makeComputePipeline(library->makeFunction("doubleKernel"), "doubleKernel");
    auto cb = queue->makeCommandBuffer();
    cb->pushDebugGroup("first");
    dispatchOnce(*cb, p, data);
    cb->popDebugGroup();
    cb->pushDebugGroup("second");
    cb->pushDebugGroup("inner"); // counted as the outer group's
    dispatchOnce(*cb, p, data);
    cb->popDebugGroup();
    cb->popDebugGroup();
    dispatchOnce(*cb, p, data); // outside every group
    cb->pushDebugGroup("first"); // the same group again adds to its counts
    dispatchOnce(*cb, p, data);
    cb->popDebugGroup();
    run(cb);

    const GroupedCounters& grouped = cb->groupedCounters();
    // Four dispatches fall into two groups, listed in order of first use: first has 2, second has
    // 1, and 1 lies outside. The nested group gets no entry of its own, and asking for it yields
    // zero counts.
    ASSERT_EQ(grouped.groups.size(), 2u);
    EXPECT_EQ(grouped.groups[0].group, "first");
    EXPECT_EQ(grouped.groups[1].group, "second");
    EXPECT_EQ(grouped.of("first").dispatches, 2u);
    EXPECT_EQ(grouped.of("second").dispatches, 1u);
    EXPECT_EQ(grouped.of("inner").dispatches, 0u);
    EXPECT_EQ(grouped.outsideGroups().dispatches, 1u);
    EXPECT_EQ(grouped.total.dispatches, 4u);
    EXPECT_EQ(grouped.of("first").programs, 1u) << "the program is made current once, in the first group";
    // Every call lands in exactly one share.
    CommandCounters sum = grouped.outsideGroups();
    // Adding up the shares and comparing whole counter sets covers every field and not just
    // dispatches, so a call counted twice or left out shows up here.
    for (const GroupCounters& g : grouped.groups) sum += g.counters;
    EXPECT_EQ(sum, grouped.total);
    EXPECT_EQ(grouped.total, cb->counters());
}

TEST_F(CounterTest, TheSettingPrintsEachGroupsCountersAfterTheWhole) {
    platform::Defaults::setArguments({"-gpuCounters", "1"});
    auto printing = Device::createSystemDefault();
    platform::Defaults::setArguments({});
    ASSERT_TRUE(printing);
    auto cb = printing->makeCommandQueue()->makeCommandBuffer();
    cb->setLabel("Frame");
    cb->pushDebugGroup("fill");
    auto blit = cb->makeBlitCommandEncoder();
    blit->fillBuffer(printing->makeBuffer(16), 0, 16, 1);
    blit->endEncoding();
    cb->popDebugGroup();
    cb->commit();
    cb->waitUntilCompleted();
    // One line for the whole buffer, one for the group and one for the rest. The last is printed
    // even though the only encoder sits inside the group.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("GPU Frame: programs 0, ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("GPU Frame [fill]: programs 0, ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("GPU Frame [outside groups]: programs 0, ", 0), 0u) << lines[2];
}

/// The milliseconds of the ", gpu <ms> ms" field ending `line`, when it has one.
std::optional<double> gpuMilliseconds(const std::string& line) {
    // The last occurrence is taken because the field ends the line, and a label earlier in it
    // could contain the same text.
    const auto at = line.rfind(", gpu ");
    // The length is checked before 3 is subtracted from it, since the subtraction is unsigned and
    // would wrap on a shorter line.
    if (at == std::string::npos || line.size() < 3 || line.compare(line.size() - 3, 3, " ms") != 0) return std::nullopt;
    try {
        // The 6 skips the marker itself, and parsing stops at the first character that is no part
        // of the number, so ", gpu 0.25 ms" gives 0.25. Text such as nan also parses, which is why
        // the caller still checks that the value is finite.
        return std::stod(line.substr(at + 6));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

TEST_F(CounterTest, EachGroupsGPUTimeIsMeasuredAndPrintedOnceAFrameCompleted) {
    platform::Defaults::setArguments({"-gpuCounters", "1"});
    auto printing = Device::createSystemDefault();
    platform::Defaults::setArguments({});
    ASSERT_TRUE(printing);
    ASSERT_TRUE(printing->profile().timerQuery);
    // Library, kernel, buffer and queue all come from the printing device, because the fixture's
    // own objects belong to another one.
    auto lib = printing->makeLibrary(NIMBREL_TEST_SHADERS, {resourceFolder() / "shaders"});
    auto kernel = printing->makeComputePipeline(lib->makeFunction("doubleKernel"), "doubleKernel");
    auto data = printing->makeBuffer(64 * 4);
    auto q = printing->makeCommandQueue();
    const auto frame = [&] {
        auto cb = q->makeCommandBuffer();
        cb->setLabel("Frame");
        // The first group is entered twice, so its two dispatches must be merged into one entry.
        for (const char* group : {"first", "second", "first"}) {
            cb->pushDebugGroup(group);
            dispatchOnce(*cb, kernel, data);
            cb->popDebugGroup();
        }
        dispatchOnce(*cb, kernel, data); // outside every group
        cb->commit();
        // Waiting here lets this frame complete before the next one is committed. The second frame
        // depends on it, as its lines can only show times that have already been measured.
        cb->waitUntilCompleted();
        return cb;
    };
    const auto measured = frame();
    const std::vector<GroupTime> times = measured->groupTimes();
    // Work outside the groups has no entry in this list, although it does get a printed line.
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0].group, "first");
    EXPECT_EQ(times[1].group, "second");
    for (const GroupTime& t : times) EXPECT_TRUE(std::isfinite(t.seconds) && t.seconds >= 0) << t.group;
    // Nothing had completed when the first frame printed: its lines carry no time.
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string& line : lines) EXPECT_FALSE(gpuMilliseconds(line)) << line;

    lines.clear();
    frame();
    // The same four lines as before: the whole, first, second and the rest. This time each must
    // carry the time field.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].rfind("GPU Frame [first]: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[3].rfind("GPU Frame [outside groups]: ", 0), 0u) << lines[3];
    for (const std::string& line : lines) {
        const auto ms = gpuMilliseconds(line);
        ASSERT_TRUE(ms) << line;
        EXPECT_TRUE(std::isfinite(*ms) && *ms >= 0) << line;
    }
}

TEST(GroupTimeWindowTest, AveragesPerCommandBufferOverTheLastFullWindow) {
    // The window is 1.0 long, in the same unit as the last argument of add, which is the moment a
    // command buffer is reported. The test supplies those moments itself, so no real clock is
    // involved.
    GroupTimeWindow window(1.0);
    EXPECT_TRUE(window.averages().empty());
    EXPECT_EQ(window.averageWhole(), 0);
    // The running window shows until the first one ends; a group missing from a command buffer
    // counts as 0 for it, and a time that is not finite is left out.
    window.add({{"terrain", 0.010}, {"sky", 0.004}}, 0.020, 100.0);
    window.add({{"terrain", 0.030}, {"sky", std::nan("")}}, 0.040, 100.5);
    auto averages = window.averages();
    ASSERT_EQ(averages.size(), 2u);
    EXPECT_EQ(averages[0].group, "terrain");
    // Terrain averages (0.010 + 0.030) / 2 = 0.020. Sky has one usable time but is still divided
    // by both command buffers, 0.004 / 2 = 0.002, and the whole gives (0.020 + 0.040) / 2 = 0.030.
    EXPECT_DOUBLE_EQ(averages[0].seconds, 0.020);
    EXPECT_EQ(averages[1].group, "sky");
    EXPECT_DOUBLE_EQ(averages[1].seconds, 0.002);
    EXPECT_DOUBLE_EQ(window.averageWhole(), 0.030);
    // A command buffer after the window's length closes it: the full window is what shows while the
    // next one runs.
    window.add({{"earth", 0.100}}, 0.100, 101.2);
    // 101.2 is 1.2 past the first report, so that window is closed and its averages stay on show.
    // Earth belongs to the new window and is not visible yet.
    averages = window.averages();
    ASSERT_EQ(averages.size(), 2u);
    EXPECT_DOUBLE_EQ(averages[0].seconds, 0.020);
    // 102.3 is 1.1 after 101.2 and closes the second window. Earth then shows 0.100 and not 0.200,
    // because the report that closes a window counts towards the next one.
    window.add({{"earth", 0.300}}, 0.300, 102.3);
    averages = window.averages();
    ASSERT_EQ(averages.size(), 1u);
    EXPECT_EQ(averages[0].group, "earth");
    EXPECT_DOUBLE_EQ(averages[0].seconds, 0.100);
    window.reset();
    EXPECT_TRUE(window.averages().empty());
}

TEST_F(CounterTest, ATextureReplacedOffTheMainThreadWhileAFrameMaySampleItIsTold) {
    // Provokes the misuse on purpose: logged, not fatal.
    const testing_support::ScopedEnvironment lenient("NIMBREL_STRICT_GPU", nullptr);
    auto d = TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 4, 4, false);
    d.label = "sampled";
    auto sampled = device->makeTexture(d);
    d.label = "other";
    auto other = device->makeTexture(d);
    const std::vector<uint8_t> texels(64, 9);
    auto replaceOnWorker = [&](const std::shared_ptr<Texture>& t) {
        // Joining at once means that any line the worker logs is in the vector before the test
        // thread reads it, so the two never touch it together. The 64 bytes are 4 rows of 16.
        std::thread([&] { t->replaceRegion(Region::make2D(0, 0, 4, 4), 0, texels.data(), 16); }).join();
    };
    // A command buffer whose completion handler waits keeps every later one from completing.
    std::promise<void> release;
    auto hold = queue->makeCommandBuffer();
    // The handler blocks on a shared future, so the buffers committed after this one stay in
    // flight until the test decides otherwise. This makes the overlap certain instead of a matter
    // of timing.
    hold->addCompletedHandler([released = release.get_future().share()](CommandBuffer&) { released.wait(); });
    hold->commit();

    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeRenderCommandEncoder(clearPass(target()));
    enc->setRenderPipelineState(pipeline("fullScreenVertex", "sampleFragment"));
    enc->setFragmentTexture(sampled, 0);
    enc->setFragmentSamplerState(device->makeSampler({}), 0);
    enc->drawPrimitives(PrimitiveType::triangle, 0, 3);
    enc->endEncoding();
    cb->commit();
    replaceOnWorker(other); // no frame reads it
    sampled->replaceRegion(Region::make2D(0, 0, 4, 4), 0, texels.data(), 16); // ordered on the main context
    EXPECT_TRUE(lines.empty()) << lines.front();
    // The only replacement that meets both conditions: it runs off the main thread, and the held
    // frame samples this very texture.
    replaceOnWorker(sampled);
    // The release has to come before the wait below. In the other order the handler would never
    // return and the test would hang.
    release.set_value();
    cb->waitUntilCompleted();
    EXPECT_EQ(lines, (std::vector<std::string>{"Nimbrel: texture sampled was replaced off the main thread while a "
                                               "frame in flight may still sample it"}));
    lines.clear();
    d.label = "later";
    auto later = device->makeTexture(d);
    auto after = queue->makeCommandBuffer();
    auto again = after->makeRenderCommandEncoder(clearPass(target()));
    // Nothing is drawn with this texture. Binding it in a frame that has finished must not count
    // as a use still in flight.
    again->setFragmentTexture(later, 0);
    again->endEncoding();
    run(after);
    replaceOnWorker(later); // the frame that read it has completed
    EXPECT_TRUE(lines.empty()) << lines.front();
}

} // namespace
} // namespace gpu::testing
