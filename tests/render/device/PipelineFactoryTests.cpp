// The pipeline factory builds in the class it was made with, whatever the process's class is: a
// renderer configured for one class reaches every pipeline it builds with that class's constants.

#include "render/RenderTestSupport.hpp"

#include "gpu/FunctionConstants.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/device/PipelineFactory.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace render {
namespace {

/// A kernel that writes the class constants it was built with into the first words of kernel buffer 0,
/// and a vertex and fragment pair that read the low-end constant.
std::shared_ptr<gpu::Library> classLibrary(gpu::Device& device) {
    // Both constants have fallbacks, false and 0, so a function built without them compiles all
    // the same and reads as the full class. A build that loses its class constants therefore shows
    // up as a wrong value, not as a compile error.
    const std::string text = R"(
#include "include/nb_bindings.glsl"
#pragma nb_function(kernel, classKernel)
#pragma nb_function(vertex, classVertex)
#pragma nb_function(fragment, classFragment)
#ifndef NB_CONSTANT_14
#define NB_CONSTANT_14 false
#endif
#ifndef NB_CONSTANT_20
#define NB_CONSTANT_20 0u
#endif
const bool lowEnd = NB_CONSTANT_14;
const uint lowEndTerrain = NB_CONSTANT_20;
#ifdef NB_COMPUTE
layout(local_size_x = 1) in;
layout(std430, binding = NB_KERNEL_BUFFER(0)) writeonly buffer Out { uint values[]; };
void classKernel() { values[0] = lowEnd ? 1u : 0u; values[1] = lowEndTerrain; }
#endif
#ifdef NB_VERTEX
void classVertex() { gl_Position = vec4(0, 0, 0.5, 1); }
#endif
#ifdef NB_FRAGMENT
layout(location = 0) out vec4 colour;
void classFragment() { colour = vec4(lowEnd ? 1.0 : 0.0); }
#endif
)";
    return gpu::Library::fromSources(device.core(), {{"class.glsl", text}}, {gpu::resourceFolder() / "shaders"});
}

// Looks at the defines the function was built with, so vertex and fragment functions can be
// checked without drawing. A constant defined as false and one not defined at all both give false.
bool definesLowEnd(const gpu::Function& function) {
    return function.constantDefines().find("#define NB_CONSTANT_14 true") != std::string::npos;
}

class PipelineFactoryTest : public ::testing::Test {
protected:
    // A failed ASSERT in here makes the test framework skip the test body, so the tests can use
    // device, library and queue without checking them again.
    void SetUp() override {
        device = DeviceClass::device();
        ASSERT_TRUE(device);
        library = classLibrary(*device);
        ASSERT_TRUE(library);
        queue = device->makeCommandQueue();
    }
    // Traits go before the settings they were made after, and the options are reset last so that
    // nothing of this class stays behind.
    void TearDown() override {
        traits.reset();
        settings.reset();
        testing::resetPerfOptions();
    }

    /// The process plays in the low-end class or in the full one.
    void processClass(bool lowEnd) {
        // Both are cleared before either is made again: replacing the settings first would leave
        // the old traits standing over new settings.
        traits.reset();
        settings.reset();
        // The setting is given for both classes, so a terrain value of 0 can only come from the
        // class and not from a missing argument.
        settings.emplace(std::vector<std::string>{"-lowEndTerrain", "3"});
        // Starts from the high class and changes just the one flag, so the two process classes
        // differ in nothing else.
        DeviceClass::Traits t = DeviceClass::classify(DeviceClass::Override::high, device.get());
        t.lowEnd = lowEnd;
        traits.emplace(t, device);
        testing::resetPerfOptions();
    }

    /// The two words the class kernel writes: its low-end flag and its `lowEndTerrain`.
    std::pair<std::uint32_t, std::uint32_t> runKernel(const std::shared_ptr<gpu::ComputePipeline>& kernel) {
        const auto out = device->makeBuffer(2 * sizeof(std::uint32_t));
        // A word the kernel fails to write stays 4294967295, which matches none of the expected
        // values 0, 1 and 3.
        std::memset(out->contents(), 0xff, 2 * sizeof(std::uint32_t));
        const auto cb = queue->makeCommandBuffer();
        const auto encoder = cb->makeComputeCommandEncoder();
        encoder->setComputePipelineState(kernel);
        encoder->setBuffer(out, 0, 0);
        // One group of one thread, matching the local size in the shader, so the two words are
        // written once.
        encoder->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
        encoder->endEncoding();
        cb->commit();
        // The buffer may be read only after the work has completed; before that it could still
        // hold the fill pattern.
        cb->waitUntilCompleted();
        const auto* values = static_cast<const std::uint32_t*>(out->contents());
        return {values[0], values[1]};
    }

    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Library> library;
    std::shared_ptr<gpu::CommandQueue> queue;
    std::optional<render_test::Settings> settings;
    std::optional<DeviceClass::testing::ScopedTraits> traits;
};

// Runs all four pairings of process class and factory class. The mixed ones carry the weight: a
// low factory in a full process must give 1 and 3, a full factory in a low process 0 and 0.
TEST_F(PipelineFactoryTest, EveryRoadOfAFactoryBuildsInItsClassWhateverTheProcesssClass) {
    for (bool processLowEnd : {false, true}) {
        for (bool factoryLowEnd : {false, true}) {
            SCOPED_TRACE(std::string("process ") + (processLowEnd ? "low" : "full") + ", factory " +
                         (factoryLowEnd ? "low" : "full"));
            processClass(processLowEnd);
            // The explicit class in the third argument takes the place of the process's class,
            // which was set just before.
            const PipelineFactory factory(device, library, {factoryLowEnd, false});

            gpu::FunctionConstantValues kernelConstants;
            const auto [lowEnd, terrain] = runKernel(factory.computePipeline("classKernel", &kernelConstants));
            EXPECT_EQ(lowEnd, factoryLowEnd ? 1u : 0u) << "a kernel";
            EXPECT_EQ(terrain, factoryLowEnd ? 3u : 0u) << "the lowEndTerrain setting goes with the class";

            // A fresh set for each way of building, so that class constants can't reach this one
            // through the values used for the kernel.
            gpu::FunctionConstantValues constants;
            gpu::RenderPipelineDescriptor descriptor;
            descriptor.label = "class";
            descriptor.colorAttachments[0].pixelFormat = gpu::PixelFormat::rgba8Unorm;
            // Besides building, the call fills in the descriptor's vertex and fragment functions,
            // which are dereferenced next; hence the ASSERT.
            ASSERT_TRUE(factory.renderPipeline(descriptor, "classVertex", std::string("classFragment"), &constants,
                                               true));
            EXPECT_EQ(definesLowEnd(*descriptor.vertexFunction), factoryLowEnd) << "a render pipeline's vertex";
            EXPECT_EQ(definesLowEnd(*descriptor.fragmentFunction), factoryLowEnd) << "a render pipeline's fragment";

            // A descriptor put together of the factory's functions and built as it is.
            gpu::FunctionConstantValues own;
            // The copy keeps the vertex function filled in above, and only the fragment is
            // replaced by one fetched on its own.
            gpu::RenderPipelineDescriptor assembled = descriptor;
            assembled.fragmentFunction = factory.function("classFragment", &own);
            EXPECT_EQ(definesLowEnd(*assembled.fragmentFunction), factoryLowEnd) << "a function of the factory";
            EXPECT_TRUE(factory.build(assembled));
        }
    }
}

TEST_F(PipelineFactoryTest, TheProcesssFactoryTakesTheProcesssClassWhenItIsMade) {
    processClass(true);
    // Without a class argument the factory takes the process's class at this moment and keeps it.
    const PipelineFactory low(device, library);
    processClass(false);
    const PipelineFactory full(device, library);
    EXPECT_TRUE(low.lowEnd()) << "kept after the process's class changed";
    EXPECT_FALSE(full.lowEnd());
    gpu::FunctionConstantValues constants;
    // The process is in the full class by now, yet the kernel built here still reports low-end:
    // the kept class reaches the pipelines, not just the getter.
    EXPECT_EQ(runKernel(low.computePipeline("classKernel", &constants)).first, 1u);
}

} // namespace
} // namespace render
