// What the GPU layer leaves out once the program is ending (a termination signal arrived): the rest of
// a committed command buffer, whose draws may have the driver compile for seconds (the command buffer
// completes and says so), and new links.

#include "GpuFixture.hpp"

#include "platform/dispatch/Termination.hpp"
#include "platform/foundation/Error.hpp"

#include <gmock/gmock.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include <unistd.h>

namespace gpu::testing {
namespace {

class EndingDeathTest : public GpuTest {
protected:
    /// Clears `t` to blue and draws a red rectangle over it; the command buffer, completed.
    std::shared_ptr<CommandBuffer> drawRed(const std::shared_ptr<Texture>& t,
                                           const std::shared_ptr<RenderPipeline>& solid) {
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeRenderCommandEncoder(clearPass(t, {0, 0, 1, 1}));
        enc->setRenderPipelineState(solid);
        enc->setVertexBuffer(buffer(rectangle(-1, -1, 1, 1)), 0, 0);
        const std::array<float, 4> red{1, 0, 0, 1};
        enc->setFragmentBytes(red.data(), sizeof red, 0);
        enc->drawPrimitives(PrimitiveType::triangle, 0, 6);
        enc->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
        return cb;
    }

    /// "completed 1, abandoned 0": whether its status is `completed` and whether its work was left out.
    static std::string ending(const CommandBuffer& cb) {
        return "completed " + std::to_string(cb.status() == CommandBufferStatus::completed) + ", abandoned " +
               std::to_string(cb.abandoned());
    }

    const char* drawn(const std::shared_ptr<Texture>& t) {
        return pixel(t, 32, 32) == std::array<uint8_t, 4>{255, 0, 0, 255} ? "drawn" : "not drawn";
    }
};

TEST_F(EndingDeathTest, NoDrawRunsAndNoLinkBeginsOnceTheProgramIsEnding) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::Termination::install(30);
            const auto solid = pipeline("positionsVertex", "solidFragment");
            const auto before = target();
            const std::string beforeEnding = ending(*drawRed(before, solid));
            ::raise(SIGTERM);
            const auto after = target();
            const std::string afterEnding = ending(*drawRed(after, solid));
            // A constant of this run only, so that the program cache holds no binary of it.
            FunctionConstantValues unique;
            unique.setUInt(31, static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
            std::string late = "built";
            try {
                device->makeComputePipeline(library->makeFunction("fillKernel", unique), "late");
            } catch (const platform::Error& error) {
                late = error.what();
            }
            std::fprintf(stderr, "before: %s (%s); after: %s (%s); late: %s\n", drawn(before), beforeEnding.c_str(),
                         drawn(after), afterEnding.c_str(), late.c_str());
            std::fflush(nullptr);
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0),
        ::testing::HasSubstr("before: drawn (completed 1, abandoned 0); after: not drawn (completed 1, abandoned 1); "
                             "late: pipeline late not linked: the program is ending"));
}

} // namespace
} // namespace gpu::testing
