// The device class on real devices of several capability profiles and the pipeline factory's attempts
// against small shader libraries that have or lack the twins (llvmpipe).

#include "render/RenderTestSupport.hpp"
#include "render/StubShaderLibrary.hpp"

#include "gpu/FunctionConstants.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/CpuRasterizers.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/diagnostics/HitchLog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace render {
namespace {

using ::testing::ElementsAreArray;

// Without a profile the device is opened with the default options. A failure is reported but null
// is still returned, since gtest's fatal assertions need a void function; callers therefore assert
// on the result themselves.
std::shared_ptr<gpu::Device> openDevice(std::optional<gpu::CapabilityProfile> profile = std::nullopt) {
    gpu::DeviceOptions options;
    options.profile = profile;
    std::string failure;
    auto device = gpu::Device::createSystemDefault(options, &failure);
    EXPECT_TRUE(device) << failure;
    return device;
}

TEST(DeviceClassOnDevices, FamiliesAndTheOverrideDecideTheClass) {
    using Override = DeviceClass::Override;
    gpu::CapabilityProfile family3;
    family3.maxFamily = 3;
    // Only indirect drawing is switched off here. The table expects that alone to make the device
    // low-end, bring in static binding and lower the texture limit to 8192.
    gpu::CapabilityProfile family2;
    family2.indirectDraw = false;
    struct Case {
        const char* what;
        std::optional<gpu::CapabilityProfile> profile;
        Override forced;
        bool lowEnd, nonUniform, indirect, staticBinding;
        int maxTexture;
    };
    // Forcing low takes the capabilities away, but forcing high grants none the profile lacks:
    // family 3 forced high is no longer low-end and still has no non-uniform threadgroups.
    const Case cases[] = {
        {"full profile", std::nullopt, Override::automatic, false, true, true, false, 16384},
        {"full profile forced low", std::nullopt, Override::low, true, false, false, true, 16384},
        {"family 3", family3, Override::automatic, true, false, true, false, 16384},
        {"family 3 forced high", family3, Override::high, false, false, true, false, 16384},
        {"no indirect draws", family2, Override::automatic, true, false, false, true, 8192},
    };
    // The family the log line shows: 2 to 7, or "?" (0) below family 2.
    const std::pair<int, int> families[] = {{7, 7}, {3, 3}, {2, 2}, {1, 0}, {0, 0}};
    // A highest family of 1 must be shown as 0, not as 1.
    for (const auto& [highest, shown] : families) {
        gpu::CapabilityProfile profile;
        profile.maxFamily = highest;
        const auto device = openDevice(profile);
        ASSERT_TRUE(device);
        EXPECT_EQ(DeviceClass::classify(Override::automatic, device.get()).family, shown) << highest;
    }
    for (const Case& c : cases) {
        const auto device = openDevice(c.profile);
        ASSERT_TRUE(device);
        const auto t = DeviceClass::classify(c.forced, device.get());
        SCOPED_TRACE(c.what);
        // A CPU rasteriser (this machine's llvmpipe) is low-end under the automatic rule, with the flags
        // of its profile.
        const bool cpu = c.forced == Override::automatic && DeviceClass::cpuRasterizer(device->name());
        // On a CPU rasteriser the automatic "full profile" row thus expects low-end although the
        // table says false; the forced rows hold on any machine.
        EXPECT_EQ(t.lowEnd, c.lowEnd || cpu);
        EXPECT_EQ(t.nonUniformThreadgroups, c.nonUniform);
        EXPECT_EQ(t.indirectDraw, c.indirect);
        // Base instance and counting occlusion have no column of their own, because in these
        // profiles they go along with indirect drawing.
        EXPECT_EQ(t.baseInstance, c.indirect);
        EXPECT_EQ(t.countingOcclusion, c.indirect);
        EXPECT_EQ(t.staticTextureBinding, c.staticBinding);
        // The table gives the profile's limit, and the machine's device may offer less, so the
        // smaller of the two is expected.
        EXPECT_EQ(t.maxTextureSize, std::min<int>(c.maxTexture, int(device->maxTextureSize())));
        EXPECT_EQ(t.gpuName, device->name());
    }
}

// The GPU layer and the device class decide from one list of names whether a renderer draws on the
// CPU: a renderer one of them counted and the other did not would keep its anisotropic filtering, or
// its waits, while playing by the CPU rasteriser's rules (or the other way round).
TEST(DeviceClassOnDevices, TheGpuLayerAndTheClassAgreeOnCpuRasterizers) {
    // The name may stand anywhere in the renderer string: the zink row has llvmpipe nested inside
    // a Vulkan description. "LLVM" alone, as in the Radeon row, does not count, and neither does
    // an empty name.
    const struct {
        const char* renderer;
        bool cpu;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"Gallium 0.4 on softpipe", true},
        {"swrast", true},
        {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gpu::namesCpuRasterizer(c.renderer), c.cpu) << c.renderer;
        EXPECT_EQ(DeviceClass::cpuRasterizer(c.renderer), c.cpu) << c.renderer;
    }
    // Goes through the shared list itself, so a name added there is checked against the device
    // class without a new row above.
    for (const std::string_view name : gpu::cpuRasterizerNames)
        EXPECT_TRUE(DeviceClass::cpuRasterizer(std::string(name) + " (Mesa)")) << name;
    // This machine's device, whatever it is: the layer's flag and the class's traits.
    const auto device = openDevice();
    ASSERT_TRUE(device);
    // Compares the two answers instead of expecting a particular one, so the test holds on
    // hardware and on a CPU rasteriser alike.
    EXPECT_EQ(device->cpuRasterizer(), DeviceClass::cpuRasterizer(device->name())) << device->name();
    const auto traits = DeviceClass::classify(DeviceClass::Override::automatic, device.get());
    EXPECT_EQ(device->cpuRasterizer(), traits.cpuRasterizer);
}

// Builds pipelines from stub libraries in which chosen entry points are absent, so that a lookup
// fails exactly where a case wants it to. A test calls use() first, since the class it installs
// decides which attempts the factory makes and in which order.
class FactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = openDevice();
        ASSERT_TRUE(device);
        render::testing::resetPipelineNames();
        // Has half twins for vertex functions but no fragment function at all, so a render
        // pipeline gets past its vertex lookup and fails at the fragment. A kernel needs only one
        // function, so groundProbeKernel can be built from here in half precision.
        halfVertexOnly = render_test::stubLibrary(*device, {{"vertex", "terrainVertexStaticHalf"},
                                                            {"vertex", "skyVertexStaticHalf"},
                                                            {"kernel", "groundProbeKernelStaticHalf"}});
        // Not without functions, but its only one is never asked for, so every lookup the tests
        // make in it fails.
        empty = render_test::stubLibrary(*device, {{"vertex", "unrelatedVertex"}});
        staticOnly = render_test::stubLibrary(*device, {{"vertex", "terrainVertexStatic"},
                                                        {"fragment", "terrainFragmentStatic"}});
        // Holds the plain and the static entry points, so the first attempt succeeds on either
        // kind of device.
        full = render_test::stubLibrary(*device, {{"vertex", "terrainVertex"},
                                                  {"fragment", "terrainFragment"},
                                                  {"vertex", "terrainVertexStatic"},
                                                  {"fragment", "terrainFragmentStatic"},
                                                  {"kernel", "gridKernel"}});
    }
    // The perf options are reset last, when neither the test's traits nor its launch arguments are
    // in force any more.
    void TearDown() override {
        traits.reset();
        settings.reset();
        testing::resetPerfOptions();
    }

    // The two low classes get identical traits and differ only in the half precision setting that
    // use() passes as a launch argument.
    enum class Class { high, forcedLow, lowWithHalf };
    // Installs a device class for the builds that follow and may be called several times in one
    // test. Settings come first, then traits, and the perf options are reset once both are in
    // place.
    void use(Class c) {
        traits.reset();
        // The old settings must be gone before new ones are made. Assigning over them would
        // construct the new object first and then run the old destructor, which clears the launch
        // arguments just set.
        settings.reset();
        settings = std::make_unique<render_test::Settings>(
            c == Class::forcedLow ? std::vector<std::string>{"-perf.halfPrecision", "0", "-lowEndTerrain", "3"}
                                  : std::vector<std::string>{"-lowEndTerrain", "3"});
        DeviceClass::Traits t;
        t.lowEnd = c != Class::high;
        t.staticTextureBinding = c != Class::high;
        t.nonUniformThreadgroups = c == Class::high;
        traits = std::make_unique<DeviceClass::testing::ScopedTraits>(t, device);
        testing::resetPerfOptions();
        render::testing::resetPipelineNames();
    }

    // The label "t" is what the expected log lines and the hitch event show. The factory may add
    // to the constants, hence a pointer to the caller's own object. The library must be owned by a
    // shared_ptr for shared_from_this to work.
    std::shared_ptr<gpu::RenderPipeline> build(const gpu::Library& lib, const std::string& vertex,
                                               const std::string& fragment, gpu::FunctionConstantValues* constants = nullptr) {
        gpu::RenderPipelineDescriptor descriptor;
        descriptor.label = "t";
        descriptor.colorAttachments[0].pixelFormat = gpu::PixelFormat::rgba8Unorm;
        return PipelineFactory(device, lib.shared_from_this()).renderPipeline(descriptor, vertex, fragment, constants);
    }

    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Library> halfVertexOnly, empty, staticOnly, full;
    std::unique_ptr<render_test::Settings> settings;
    std::unique_ptr<DeviceClass::testing::ScopedTraits> traits;
};

// No case here can be built. Each attempt must leave its log line in order, and the error thrown
// at the end must be that of the first attempt, not of the last.
TEST_F(FactoryTest, AttemptsFollowTheDeviceClassAndTheTwins) {
    struct Case {
        const char* what;
        Class deviceClass;
        gpu::Library* lib;
        std::string vertex, fragment; // fragment empty: a kernel named by `vertex`
        std::vector<std::string> lines;
        std::string firstError;
    };
    const std::string t = "Nimbrel: pipeline \"t\"";
    const std::string k = "Nimbrel: kernel groundProbeKernel";
    // Half precision is chosen function by function. In the low-end case terrainVertexStaticHalf
    // is found and logged, the fragment has no half twin, so the lookup falls back to
    // terrainFragmentStatic and fails there. The sky pipeline has no static attempt, yet its half
    // attempt still takes skyVertexStaticHalf and looks for the plain skyFragment beside it. Where
    // the library has no half twin for either function, the half attempt is left out and no line
    // mentions it.
    const Case cases[] = {
        {"capable device", Class::high, halfVertexOnly.get(), "terrainVertex", "terrainFragment",
         {t + " failed: no function terrainVertex", t + " (static binding) failed: no function terrainVertexStatic"},
         "no function terrainVertex"},
        {"forced low", Class::forcedLow, halfVertexOnly.get(), "terrainVertex", "terrainFragment",
         {t + " (static binding) failed: no function terrainVertexStatic", t + " failed: no function terrainVertex"},
         "no function terrainVertexStatic"},
        {"low-end with half precision", Class::lowWithHalf, halfVertexOnly.get(), "terrainVertex", "terrainFragment",
         {"Nimbrel: PERFOPT half twin terrainVertexStaticHalf",
          t + " (static binding) (half) failed: no function terrainFragmentStatic",
          t + " (static binding) failed: no function terrainVertexStatic", t + " failed: no function terrainVertex"},
         "no function terrainFragmentStatic"},
        {"no twins", Class::high, halfVertexOnly.get(), "skyVertex", "skyFragment",
         {t + " failed: no function skyVertex"}, "no function skyVertex"},
        {"no static twins, half precision", Class::lowWithHalf, halfVertexOnly.get(), "skyVertex", "skyFragment",
         {"Nimbrel: PERFOPT half twin skyVertexStaticHalf", t + " (half) failed: no function skyFragment",
          t + " failed: no function skyVertex"},
         "no function skyFragment"},
        {"half precision without half twins", Class::lowWithHalf, empty.get(), "terrainVertex", "terrainFragment",
         {t + " (static binding) failed: no function terrainVertexStatic", t + " failed: no function terrainVertex"},
         "no function terrainVertexStatic"},
        {"kernel on a capable device", Class::high, halfVertexOnly.get(), "groundProbeKernel", "",
         {k + " failed: no function groundProbeKernel", k + " (static binding) failed: no function groundProbeKernelStatic"},
         "no function groundProbeKernel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The class is installed before the capture starts, so the log holds only what the build
        // itself writes.
        use(c.deviceClass);
        render_test::LogCapture log;
        try {
            if (c.fragment.empty())
                PipelineFactory(device, c.lib->shared_from_this()).computePipeline(c.vertex);
            else
                build(*c.lib, c.vertex, c.fragment);
            // Reached only if nothing was thrown, which would mean the stub library has a function
            // the case relies on being absent.
            ADD_FAILURE() << "built";
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.domain(), "Nimbrel");
            EXPECT_EQ(error.code(), 2);
            // In the low-end case with half precision the last attempt fails on terrainVertex, but
            // the message must still name terrainFragmentStatic.
            EXPECT_EQ(error.description(), c.firstError);
        }
        // Compares the whole list in order, so an extra attempt fails the case as surely as a
        // missing one.
        EXPECT_THAT(log.system(), ElementsAreArray(c.lines));
    }
}

TEST_F(FactoryTest, AFallbackIsLoggedAndTheHalfTwinOnlyOnce) {
    use(Class::high);
    {
        render_test::LogCapture log;
        // A capable device tries the plain entry points first. This library has only the static
        // ones, so the first attempt fails, the second succeeds and both facts are logged.
        EXPECT_TRUE(build(*staticOnly, "terrainVertex", "terrainFragment"));
        EXPECT_THAT(log.system(), ElementsAreArray({"Nimbrel: pipeline \"t\" failed: no function terrainVertex",
                                                    "Nimbrel: pipeline \"t\" built with the static-binding entry points"}));
    }
    use(Class::lowWithHalf);
    render_test::LogCapture log;
    // Built twice through two separate factories, yet one line is expected, so the record of twins
    // already logged has to outlive a factory. Success at the first attempt adds no line about a
    // fallback.
    EXPECT_TRUE(PipelineFactory(device, halfVertexOnly).computePipeline("groundProbeKernel"));
    EXPECT_TRUE(PipelineFactory(device, halfVertexOnly).computePipeline("groundProbeKernel"));
    EXPECT_THAT(log.system(), ElementsAreArray({"Nimbrel: PERFOPT half twin groundProbeKernelStaticHalf"}));
}

TEST_F(FactoryTest, LowEndConstantsAndHitchEvents) {
    use(Class::forcedLow);
    HitchLog::testing::reset(true);
    gpu::FunctionConstantValues constants;
    constants.setBool(gpu::constant::detailTiles, true);
    EXPECT_TRUE(build(*full, "terrainVertex", "terrainFragment", &constants));
    // Taken before recording is reset on the next line. The assertions come after that reset, so a
    // failing one cannot leave recording switched on for later tests.
    const auto events = HitchLog::testing::events();
    HitchLog::testing::reset(false);
    // The static entry points are in this library, so the first attempt succeeds and one build
    // gives one event.
    ASSERT_EQ(events.size(), 1u);
    // The pattern has to match the whole text; the duration varies from run to run, so only its
    // form is checked, with one decimal.
    EXPECT_THAT(events[0], ::testing::MatchesRegex("m pipeline t [0-9]+\\.[0-9]ms"));
    const auto& values = constants.values();
    // The test set one constant itself, so the factory has added three more to the caller's
    // object.
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values.at(14).bits, 1u);
    EXPECT_EQ(values.at(20).bits, 3u);
    EXPECT_EQ(values.at(23).bits, 7u); // halfPrecision has no shader bit of its own
}

// Runs a real dispatch and lets the kernel report the grid width and the group count it saw. The
// device is the same both times; only the class installed by use() differs.
TEST_F(FactoryTest, GridsAreDispatchedAsWholeThreadgroupsWithoutNonUniformGroups) {
    const auto queue = device->makeCommandQueue();
    for (bool nonUniform : {false, true}) {
        use(nonUniform ? Class::high : Class::forcedLow);
        const auto kernel = PipelineFactory(device, full).computePipeline("gridKernel");
        // Room for the two words the stub kernel writes: the grid width, then the number of
        // groups.
        const auto out = device->makeBuffer(2 * sizeof(std::uint32_t));
        const auto cb = queue->makeCommandBuffer();
        const auto encoder = cb->makeComputeCommandEncoder();
        encoder->setComputePipelineState(kernel);
        encoder->setBuffer(out, 0, 0);
        nb_dispatchThreads(*encoder, {100, 1, 1}, {64, 1, 1});
        encoder->endEncoding();
        cb->commit();
        // The buffer's contents are valid for the CPU only after the dispatch has finished.
        cb->waitUntilCompleted();
        const auto* values = static_cast<const std::uint32_t*>(out->contents());
        // With non-uniform groups the kernel sees the 100 threads asked for. Without them the grid
        // is rounded up to whole groups of 64, so it sees 2 * 64 = 128.
        EXPECT_EQ(values[0], nonUniform ? 100u : 128u);
        // The count is the same either way: 100 / 64 rounds up to 2, and only the size of the last
        // group differs.
        EXPECT_EQ(values[1], 2u);
    }
}

} // namespace
} // namespace render
