// The overlay laid over a fixed frame by the GPU compositor, one quad per layer, against the golden
// images the layer tree's reference drawing makes: what the screen shows matches what the tree draws.

#include "OverlayGoldenScene.hpp"
#include "OverlayScene.hpp"

#include "overlay/LowEndOverlayView.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/ui/Layer.hpp"
#include "render/frame/OverlayCompositor.hpp"
#include "support/VirtualTime.hpp"
#include "support/golden/GoldenImage.hpp"
#include "support/gpu/GpuTestFixture.hpp"

#include <gtest/gtest.h>

using namespace overlay;

namespace {

class CompositedGolden : public overlay_tests::GoldenSceneTest {
protected:
    void SetUp() override {
        GoldenSceneTest::SetUp();
        const std::string failure = graphics.make();
        ASSERT_TRUE(failure.empty()) << failure;
    }

    /// The view's tree over the frame at half size (960 x 540 pixels), as the compositor lays it.
    platform::PNGImage composite(const OverlayView& view) {
        const auto background = overlay_tests::frame();
        const std::uint32_t w = background->pixelWidth(), h = background->pixelHeight();
        auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::bgra8Unorm, w, h, false);
        d.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
        const auto drawable = graphics.device->makeTexture(d);
        drawable->replaceRegion({{0, 0, 0}, {w, h, 1}}, 0, background->pixels().data(), background->bytesPerRow());
        render::OverlayCompositor compositor(render::PipelineFactory(graphics.device, graphics.library));
        auto cmd = graphics.queue->makeCommandBuffer();
        compositor.encode(*cmd, drawable, *view.rootLayer(), {1920, 1080}, platform::mediaTime());
        cmd->commit();
        cmd->waitUntilCompleted();
        std::vector<std::uint8_t> bytes(std::size_t(w) * h * 4);
        drawable->getBytes(bytes.data(), w * 4, 0, {{0, 0, 0}, {w, h, 1}}, 0);
        return golden::fromBGRA(bytes.data(), w, h);
    }

    testing_support::GpuSetup graphics;
};

TEST_F(CompositedGolden, TheFullStyleOverAFrame) {
    const testing_support::VirtualTime time;
    EXPECT_TRUE(golden::matchesGolden("overlay-full", composite(*fullStyleScene())));
}

TEST_F(CompositedGolden, TheLowEndStyleOverAFrame) {
    const testing_support::VirtualTime time;
    const auto view = lowEndScene();
    ASSERT_TRUE(view->lowEndOverlay()->cardLayer()->contents());
    EXPECT_TRUE(golden::matchesGolden("overlay-low-end", composite(*view)));
}

} // namespace
