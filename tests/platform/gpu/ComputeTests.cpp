/*
 * Exercises compute work from shader function to result: kernels are looked up in a library, built
 * into pipelines, dispatched through an encoder and checked by reading buffers or images back.
 * Most expected values follow from simple arithmetic on the element's index, and untouched
 * elements keep a marker, so both missing and surplus threads show. Other tests cover barriers,
 * function constants, lookup and compile failures, and builds on other threads. The two death
 * tests look at builds that are still waiting or running when the process exits, and therefore run
 * in a child process.
 */
#include "GpuFixture.hpp"

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BackgroundBuild.hpp"
#include "support/Eventually.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedEnvironment.hpp"

#include <optional>
#include <gmock/gmock.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <semaphore>
#include <thread>

namespace gpu::testing {
namespace {

using ComputeTest = GpuTest;

// The name must exist in the library, as a plain lookup yields null for an unknown one; it is also
// passed on as the pipeline's own name.
std::shared_ptr<ComputePipeline> kernel(Device& device, Library& library, const char* name) {
    return device.makeComputePipeline(library.makeFunction(name), name);
}

TEST_F(ComputeTest, DispatchesRunExactlyTheThreadsAskedFor) {
    // Provokes the misuse on purpose: logged, not fatal.
    const testing_support::ScopedEnvironment lenient("NIMBREL_STRICT_GPU", nullptr);
    auto p = kernel(*device, *library, "fillKernel");
    EXPECT_EQ(p->threadExecutionWidth(), 8u);
    EXPECT_EQ(p->maxTotalThreadsPerThreadgroup(), 8u);
    // The threads field is the number of leading elements the kernel should write, whichever way
    // the dispatch states its size.
    struct Case {
        const char* what;
        bool threadgroups; // dispatchThreadgroups, else dispatchThreads
        Size size;
        Size perGroup;
        uint32_t threads;
    };
    // The kernel declares groups of 8. Thirteen threads need two groups, 16 invocations, of which
    // the last three must write nothing. Two groups of 16 are 32 invocations, run as four groups
    // of 8. The last case repeats the mismatched size to show that it is not logged again.
    const Case cases[] = {
        {"13 threads in groups of 8: two groups run, the kernel stops at the grid", false, {13, 1, 1}, {8, 1, 1}, 13},
        {"two groups of the declared 8", true, {2, 1, 1}, {8, 1, 1}, 16},
        {"two groups of 16, run as four groups of the declared 8", true, {2, 1, 1}, {16, 1, 1}, 32},
        {"the other size again", true, {1, 1, 1}, {16, 1, 1}, 16},
    };
    // Held in an optional so that the capture can end before the test does, once its text has been
    // copied.
    std::optional<testing_support::LogCapture> log(std::in_place);
    for (const Case& c : cases) {
        // Forty elements exceed the largest case of 32, so at least eight must stay untouched in
        // each case.
        auto out = device->makeBuffer(40 * sizeof(uint32_t));
        // The marker cannot be mistaken for a result: the largest value written is 31 * 3 + 100 =
        // 193.
        std::fill_n(static_cast<uint32_t*>(out->contents()), 40, 0xffffffffu);
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeComputeCommandEncoder();
        enc->setComputePipelineState(p);
        enc->setBuffer(out, 0, 0);
        const uint32_t add = 100;
        enc->setBytes(&add, sizeof add, 1);
        if (c.threadgroups)
            enc->dispatchThreadgroups(c.size, c.perGroup);
        else
            enc->dispatchThreads(c.size, c.perGroup);
        enc->endEncoding();
        run(cb);
        const auto* v = static_cast<const uint32_t*>(out->contents());
        for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(v[i], i < c.threads ? i * 3 + 100 : 0xffffffffu) << c.what << ": " << i;
    }
    const std::vector<std::string> lines = log->lines();
    log.reset();
    // Two of the dispatches ask for groups of 16, yet they share one line.
    ASSERT_EQ(lines.size(), 1u) << "one line per kernel, not per dispatch";
    EXPECT_NE(lines[0].find("kernel fillKernel declares threadgroups of 8x1x1; dispatched with 16x1x1"),
              std::string::npos)
        << lines[0];
}

TEST_F(ComputeTest, AChainWithScopedBarriersMatchesFullBarriersWithFewerBits) {
    constexpr int links = 20;
    // 37 is no multiple of 8, so the fifth group is only partly used and the kernel has to respect
    // the grid's end.
    constexpr uint32_t n = 37;
    // `links` shiftKernel dispatches ping-ponging between two buffers, with a barrier of `scope`
    // between the links (none when 0).
    auto runChain = [&](uint32_t scope) {
        std::vector<uint32_t> start(n);
        for (uint32_t i = 0; i < n; ++i) start[i] = i * 7 + 1;
        std::shared_ptr<Buffer> buffers[2] = {device->makeBuffer(start.data(), n * 4), device->makeBuffer(n * 4)};
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeComputeCommandEncoder();
        enc->setComputePipelineState(kernel(*device, *library, "shiftKernel"));
        for (int link = 0; link < links; ++link) {
            // Even links read the first buffer and write the second, odd links the reverse, so
            // each link after the first depends on the one before it.
            enc->setBuffer(buffers[link % 2], 0, 0);
            enc->setBuffer(buffers[(link + 1) % 2], 0, 1);
            enc->dispatchThreads({n, 1, 1}, {8, 1, 1});
            if (scope) enc->memoryBarrier(scope);
        }
        enc->endEncoding();
        run(cb);
        // Link 19 writes to buffers[20 % 2], so after an even number of links the result is back
        // in the first buffer.
        const auto* v = static_cast<const uint32_t*>(buffers[links % 2]->contents());
        // Values and counters are copied out because the buffers and the command buffer end with
        // this call.
        return std::pair{std::vector<uint32_t>(v, v + n), cb->counters()};
    };
    // The same chain on the CPU.
    std::vector<uint32_t> expected(n);
    for (uint32_t i = 0; i < n; ++i) expected[i] = i * 7 + 1;
    for (int link = 0; link < links; ++link) {
        std::vector<uint32_t> next(n);
        // Each element takes its right neighbour, the last one wrapping to the first. The start
        // values 1, 8, 15 give 8 * 3 + 0 = 24 and 15 * 3 + 1 = 46. A link that ran before its
        // predecessor's writes were visible would therefore spoil the result. The growing values
        // wrap modulo 2^32, and the kernel has to agree with that.
        for (uint32_t i = 0; i < n; ++i) next[i] = expected[(i + 1) % n] * 3 + i;
        // The new values go to a separate vector first, since updating in place would hand the
        // last element an already changed first one.
        expected = next;
    }
    const uint32_t everything = BarrierScope::buffers | BarrierScope::textures | BarrierScope::renderTargets;
    auto [byUse, byUseCounters] = runChain(0);
    auto [scoped, scopedCounters] = runChain(BarrierScope::buffers);
    auto [full, fullCounters] = runChain(everything);
    EXPECT_EQ(byUse, expected) << "the layer's own barriers";
    EXPECT_EQ(scoped, expected);
    EXPECT_EQ(full, expected);
    EXPECT_EQ(byUseCounters.dispatches, uint32_t(links));
    // By use: one storage-buffer barrier before each link that reads the one before, and the
    // commit's barrier of what is still pending.
    EXPECT_EQ(byUseCounters.barriers, uint32_t(links));
    // The 19 barriers between the links carry one bit each and the commit's carries nine, 28 bits
    // in total.
    EXPECT_EQ(byUseCounters.barrierBits, uint32_t(links - 1 + 9)) << byUseCounters.describe();
    // Equal results do not show that a narrow scope was used; the bit counts do. Naming buffers
    // alone must set fewer bits than naming everything, and the automatic barriers fewer still.
    EXPECT_LT(scopedCounters.barrierBits, fullCounters.barrierBits);
    EXPECT_LT(byUseCounters.barrierBits, scopedCounters.barrierBits);
}

TEST_F(ComputeTest, AnIndirectDispatchTakesItsGroupCountFromAKernel) {
    // Private storage means that the CPU cannot supply the group counts; they have to come from
    // the first dispatch.
    auto arguments = device->makeBuffer(16, StorageMode::gpuPrivate);
    auto out = device->makeBuffer(64 * sizeof(uint32_t));
    std::fill_n(static_cast<uint32_t*>(out->contents()), 64, 0xffffffffu);
    const uint32_t groups = 3, add = 5;
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeComputeCommandEncoder();
    enc->setComputePipelineState(kernel(*device, *library, "groupsKernel"));
    // An indirect dispatch reads three 32-bit counts, 12 bytes. Bound at offset 4 they fill bytes
    // 4 to 15, the rest of the buffer, and the second dispatch has to name the same offset.
    enc->setBuffer(arguments, 4, 0);
    enc->setBytes(&groups, sizeof groups, 1);
    enc->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
    enc->setComputePipelineState(kernel(*device, *library, "fillKernel"));
    enc->setBuffer(out, 0, 0);
    enc->setBytes(&add, sizeof add, 1);
    // The test asks for no barrier here, so the layer itself must make the counts written by the
    // first kernel visible to the command that reads them.
    enc->dispatchThreadgroups(arguments, 4, {8, 1, 1});
    enc->endEncoding();
    run(cb);
    const auto* v = static_cast<const uint32_t*>(out->contents());
    // Three groups write elements 0 to 23, the last as 23 * 3 + 5 = 74; from 24 on the marker
    // remains.
    for (uint32_t i = 0; i < 64; ++i)
        ASSERT_EQ(v[i], i < groups * 8 ? i * 3 + add : 0xffffffffu) << "three whole groups of 8 run: " << i;
    // The indirect dispatch is counted like the direct one.
    EXPECT_EQ(cb->counters().dispatches, 2u);
}

TEST_F(ComputeTest, KernelWritesAnImageThatReadsBack) {
    auto d = TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 10, 6, false);
    // Writing from a shader has to be declared when the texture is made.
    d.usage = TextureUsage::shaderRead | TextureUsage::shaderWrite;
    auto image = device->makeTexture(d);
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeComputeCommandEncoder();
    enc->setComputePipelineState(kernel(*device, *library, "imageKernel"));
    enc->setTexture(image, 0);
    // Groups of 4 x 4 need 3 x 2 groups, covering 12 x 8 threads, for a 10 x 6 image; the threads
    // beyond its edges have no texel.
    enc->dispatchThreads({10, 6, 1}, {4, 4, 1});
    enc->endEncoding();
    run(cb);
    std::vector<std::array<uint8_t, 4>> texels(60);
    // A row is 10 * 4 = 40 bytes, which makes the 60 texels contiguous.
    ASSERT_TRUE(image->getBytes(texels.data(), 40, 0, Region::make2D(0, 0, 10, 6), 0));
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 10; ++x)
            EXPECT_EQ(texels[y * 10 + x], (std::array<uint8_t, 4>{uint8_t(x), uint8_t(y), 255, 255})) << x << "," << y;
}

// A driver may demand a coarser alignment for storage buffer offsets than the 4 bytes used here.
// However the layer bridges that, the results must end up in the caller's own buffer.
TEST_F(ComputeTest, WritesThroughAMisalignedOffsetLandInTheBuffer) {
    std::vector<uint32_t> values = {7, 1, 2, 3, 4, 9};
    auto data = device->makeBuffer(values.data(), values.size() * 4);
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeComputeCommandEncoder();
    enc->setComputePipelineState(kernel(*device, *library, "doubleKernel"));
    enc->setBuffer(data, 4, 0);
    enc->dispatchThreads({4, 1, 1}, {4, 1, 1});
    enc->endEncoding();
    run(cb);
    const auto* v = static_cast<const uint32_t*>(data->contents());
    // The 7 and the 9 are guards outside the four threads' range; only 1 to 4 between them are
    // doubled.
    EXPECT_EQ(std::vector<uint32_t>(v, v + 6), (std::vector<uint32_t>{7, 2, 4, 6, 8, 9}));
}

TEST_F(ComputeTest, FunctionConstantsChangeTheOutput) {
    struct Case {
        std::optional<bool> redConstant;
        std::optional<uint32_t> level;
        std::array<uint8_t, 4> expected;
    };
    // With the red constant off, green follows the level in quarters: 4 gives 255, and 2 gives
    // 127.5, stored as 128. With it on, the output is red.
    const Case cases[] = {
        {std::nullopt, std::nullopt, {0, 64, 0, 255}}, // the shader's defaults
        {true, std::nullopt, {255, 0, 0, 255}},
        {false, 4u, {0, 255, 0, 255}},
        {false, 2u, {0, 128, 0, 255}},
    };
    for (const Case& c : cases) {
        FunctionConstantValues constants;
        // An absent constant is left unset rather than set to zero, so that the shader's own
        // default applies.
        if (c.redConstant) constants.setBool(3, *c.redConstant);
        if (c.level) constants.setUInt(1, *c.level);
        RenderPipelineDescriptor d;
        d.vertexFunction = library->makeFunction("fullScreenVertex");
        d.fragmentFunction = library->makeFunction("constantFragment", constants);
        d.colorAttachments[0].pixelFormat = PixelFormat::rgba8Unorm;
        auto t = target();
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeRenderCommandEncoder(clearPass(t));
        enc->setRenderPipelineState(device->makeRenderPipeline(d));
        enc->drawPrimitives(PrimitiveType::triangle, 0, 3);
        enc->endEncoding();
        run(cb);
        const auto p = pixel(t, 5, 5);
        // The tolerance of one step covers rounding, as with 127.5.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(p[size_t(i)], c.expected[size_t(i)], 1);
    }
    FunctionConstantValues all;
    all.setBool(0, true);
    all.setUInt(1, 7);
    all.setInt(2, -3);
    all.setFloat(4, 0.5f);
    // The constants reach the shader as preprocessor lines ordered by index, with each value in
    // the form GLSL expects, such as the u suffix on an unsigned one.
    EXPECT_EQ(all.defines(), "#define NB_CONSTANT_0 true\n#define NB_CONSTANT_1 7u\n#define NB_CONSTANT_2 -3\n"
                             "#define NB_CONSTANT_4 0.5\n");
}

TEST_F(ComputeTest, MissingFunctionsAreLookupFailures) {
    // The two lookups fail differently: the plain one returns null, while the one with constants
    // throws.
    EXPECT_EQ(library->makeFunction("noSuchFunction"), nullptr);
    try {
        library->makeFunction("noSuchFunction", FunctionConstantValues{});
        FAIL() << "no error";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.description(), "no function noSuchFunction");
    }
    const auto names = library->functionNames();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "fillKernel"), names.end());
    EXPECT_EQ(library->makeFunction("fillKernel")->functionType(), FunctionType::kernel);
    EXPECT_EQ(library->makeFunction("solidFragment")->functionType(), FunctionType::fragment);
}

TEST_F(ComputeTest, CompileErrorsCarryTheDriversLog) {
    // The message has to name both the kernel and its source file, or the driver's log could not
    // be traced back to the shader.
    try {
        device->makeComputePipeline(library->makeFunction("brokenKernel"), "broken");
        FAIL() << "no error";
    } catch (const platform::Error& e) {
        EXPECT_NE(e.description().find("brokenKernel does not compile"), std::string::npos) << e.description();
        EXPECT_NE(e.description().find("compute.glsl"), std::string::npos) << e.description();
    }
}

TEST_F(ComputeTest, AsynchronousBuildsCompleteOffTheMainThread) {
    std::mutex lock;
    std::condition_variable done;
    std::shared_ptr<ComputePipeline> built;
    std::string failure;
    // Starts as true so that the later check passes only if the handler really set it to false.
    bool finished = false, onMain = true;
    device->makeComputePipeline(library->makeFunction("fillKernel"), "async fill",
                                [&](std::shared_ptr<ComputePipeline> p, const platform::Error* error) {
                                    // The handler runs on another thread while the test waits, so
                                    // both results and flags are changed under the lock.
                                    std::lock_guard guard(lock);
                                    built = std::move(p);
                                    if (error) failure = error->description();
                                    onMain = device->isMainThread();
                                    finished = true;
                                    done.notify_all();
                                });
    bool brokenFinished = false;
    // A failed asynchronous build does not throw to the caller; it calls the handler with no
    // pipeline and an error.
    device->makeComputePipeline(library->makeFunction("brokenKernel"), "async broken",
                                [&](std::shared_ptr<ComputePipeline> p, const platform::Error* error) {
                                    std::lock_guard guard(lock);
                                    EXPECT_FALSE(p);
                                    EXPECT_TRUE(error);
                                    brokenFinished = true;
                                    done.notify_all();
                                });
    {
        std::unique_lock guard(lock);
        // The time limit turns a lost callback into a failure instead of a hang. The predicate
        // covers builds that finish before the wait begins, as well as spurious wakeups.
        ASSERT_TRUE(done.wait_for(guard, std::chrono::duration<double>(testing_support::hangBoundSeconds),
                                  [&] { return finished && brokenFinished; }));
    }
    // Reading without the lock is fine from here on, as both handlers have set their flags.
    ASSERT_TRUE(built) << failure;
    EXPECT_FALSE(onMain);
    // The pipeline made on the build thread works on the main context.
    auto out = device->makeBuffer(8 * sizeof(uint32_t));
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeComputeCommandEncoder();
    enc->setComputePipelineState(built);
    enc->setBuffer(out, 0, 0);
    const uint32_t add = 1;
    enc->setBytes(&add, 4, 1);
    enc->dispatchThreads({8, 1, 1}, {8, 1, 1});
    enc->endEncoding();
    run(cb);
    // Element 7 is 7 * 3 + 1 = 22.
    EXPECT_EQ(static_cast<const uint32_t*>(out->contents())[7], 22u);
}

// The two busy handlers occupy the build threads while twenty more builds queue up. Both signals
// are awaited before the exit, so no thread is free to take a queued build earlier. Once the exit
// begins, a new BackgroundBuild tests false, the busy handlers return, and the queued builds must
// be dropped without calling theirs.
TEST(PipelineBuildDeathTest, BuildsNotStartedWhenTheProcessExitsAreDropped) {
    // This style runs the test afresh in a new process instead of continuing from a fork, which
    // matters because a forked child would lack the parent's other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child must leave with code 0, and its error output must lack the queued handlers' text.
    EXPECT_EXIT(
        {
            auto device = Device::createSystemDefault();
            auto library = device->makeLibrary(NIMBREL_TEST_SHADERS, {resourceFolder() / "shaders"});
            auto fill = library->makeFunction("fillKernel");
            // The first builds hold both build threads until the exit has begun (no new background
            // build may start then), so that the rest cannot start before it, however slowly the exit
            // follows on a busy machine.
            std::counting_semaphore<2> started(0);
            for (int i = 0; i < 2; ++i)
                device->makeComputePipeline(fill, "busy", [&](std::shared_ptr<ComputePipeline>, const platform::Error*) {
                    // Signals that this thread is occupied, before it starts to poll for the exit.
                    started.release();
                    for (;;) {
                        if (const gpu::BackgroundBuild probe; !probe) break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                });
            for (int i = 0; i < 20; ++i)
                device->makeComputePipeline(fill, "queued", [](std::shared_ptr<ComputePipeline>, const platform::Error*) {
                    std::fputs("a queued build ran at exit\n", stderr);
                });
            started.acquire();
            started.acquire();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("queued build ran")));
}

// The order in the child is what counts: exit handler, worker pool, device, then a build on a
// worker that takes its token before the main thread exits. Passing needs a clean exit code and
// one of two messages, from the finished build or from the full ten-second wait.
TEST(PipelineBuildDeathTest, ABuildOnAWorkerWhenTheProcessExitsEndsBeforeTheDriverIsTornDown) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit waits for the build's token for at most ten seconds, which a compile on a busy machine
    // under a sanitizer may take: the build ends first, or the exit has waited those ten seconds.
    static std::chrono::steady_clock::time_point exitAt;
    EXPECT_EXIT(
        {
            // Registered before the device's exit handlers, so it runs after their wait.
            std::atexit([] {
                // atexit takes a plain function pointer, so this lambda can capture nothing; that
                // is why the exit time is static.
                if (std::chrono::steady_clock::now() - exitAt >= std::chrono::seconds(10))
                    std::fputs("the exit waited ten seconds\n", stderr);
            });
            // The worker pool starts before the device, as in a program whose queues run first.
            platform::DispatchQueue::global(platform::QualityOfService::userInitiated).async([] {});
            auto device = Device::createSystemDefault();
            auto library = device->makeLibrary(NIMBREL_TEST_SHADERS, {resourceFolder() / "shaders"});
            // A constant of this run only, so that neither the program cache nor the driver's own
            // cache spares the compile and the link.
            FunctionConstantValues unique;
            unique.setUInt(31, static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
            std::binary_semaphore started(0);
            platform::DispatchQueue::global(platform::QualityOfService::userInitiated).async([&] {
                // As the program's builds on its own queues do, the build holds a token that the exit
                // waits for, taken before the main thread goes on to the exit.
                const gpu::BackgroundBuild build;
                // Signalled after the token is taken but before the compile, so the exit overlaps
                // the build and still finds a token to wait for.
                started.release();
                // The library and the constants are locals of the main thread used by reference.
                // They remain valid during the exit because std::exit does not unwind the stack.
                device->makeComputePipeline(library->makeFunction("fillKernel", unique), "at exit");
                // Reached only when the build has returned, so the text shows that it got to its
                // end.
                std::fputs("the build ended\n", stderr);
            });
            started.acquire();
            exitAt = std::chrono::steady_clock::now();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::AnyOf(::testing::HasSubstr("the build ended"), ::testing::HasSubstr("the exit waited ten seconds")));
}

// Creates and fills objects on a thread other than the one that draws, so they must be shared
// between the contexts and their contents must have arrived by the time of the draw.
TEST_F(ComputeTest, ObjectsMadeOnAWorkerThreadAreUsableOnTheMainContext) {
    std::shared_ptr<Texture> texture;
    std::shared_ptr<Buffer> positions;
    std::thread worker([&] {
        auto d = TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 2, 2, false);
        d.label = "worker texture";
        texture = device->makeTexture(d);
        std::vector<uint8_t> texels(16, 200);
        // Two texels of four bytes give a row pitch of 8.
        texture->replaceRegion(Region::make2D(0, 0, 2, 2), 0, texels.data(), 8);
        positions = buffer(rectangle(-1, -1, 1, 1));
    });
    // Joining makes the worker's assignments to the two pointers visible here.
    worker.join();
    ASSERT_TRUE(texture && positions);
    auto t = target();
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeRenderCommandEncoder(clearPass(t));
    enc->setRenderPipelineState(pipeline("fullScreenVertex", "sampleFragment"));
    enc->setFragmentTexture(texture, 0);
    enc->setFragmentSamplerState(device->makeSampler({}), 0);
    enc->drawPrimitives(PrimitiveType::triangle, 0, 3);
    enc->endEncoding();
    run(cb);
    // All 16 texel bytes are 200, alpha included, so the result does not depend on where or how
    // the texture is sampled.
    EXPECT_EQ(pixel(t, 30, 30), (std::array<uint8_t, 4>{200, 200, 200, 200}));
}

} // namespace
} // namespace gpu::testing
