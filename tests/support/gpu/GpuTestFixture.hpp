#pragma once

#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace testing_support {

/// How a test's device and shader library are made.
struct GpuOptions {
    /// A debug context: the driver's GL errors are logged and counted.
    bool debug = false;
    /// The test fails at its end when the driver reported a GL error (counted by a debug context).
    bool failOnGLErrors = false;
    /// Whether a shader library is made: the program's, or the one in `shaderFolder` (with the program's
    /// shaders as its include folder) when one is given.
    bool library = true;
    std::optional<std::filesystem::path> shaderFolder;
};

/// The device on the system's default GPU (llvmpipe, headless), the shader library and the queue a test
/// on the GPU draws with, for a fixture that has another base.
struct GpuSetup {
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Library> library;
    std::shared_ptr<gpu::CommandQueue> queue;

    /// Makes the members; an empty text on success, else what failed.
    std::string make(const GpuOptions& options = {}) {
        std::string failure;
        gpu::DeviceOptions deviceOptions;
        deviceOptions.debug = options.debug;
        device = gpu::Device::createSystemDefault(deviceOptions, &failure);
        if (!device) return "no device: " + failure;
        if (options.library) {
            library = options.shaderFolder
                          ? device->makeLibrary(*options.shaderFolder, {gpu::resourceFolder() / "shaders"}, &failure)
                          : device->makeDefaultLibrary(&failure);
            if (!library) return "no shader library: " + failure;
        }
        queue = device->makeCommandQueue();
        return {};
    }
};

/// A test on the GPU: `device`, `library` and `queue` are made before the test's body runs.
class GpuTest : public ::testing::Test, protected GpuSetup {
protected:
    explicit GpuTest(GpuOptions options = {}) : options_(std::move(options)) {}

    void SetUp() override {
        const std::string failure = make(options_);
        ASSERT_TRUE(failure.empty()) << failure;
    }

    void TearDown() override {
        if (options_.failOnGLErrors && device) {
            EXPECT_EQ(device->glErrorCount(), 0u);
        }
    }

private:
    GpuOptions options_;
};

} // namespace testing_support
