// The overlay's layer tree laid over a finished frame on llvmpipe: where and how strongly it covers the
// frame, and that the tree is drawn again only when it changed or animates.

#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/Transaction.hpp"
#include "render/OverlayCompositor.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace render {
namespace {

// The 32 x 16 point canvas lies on a 64 x 32 pixel drawable, so a point is 2 x 2 pixels and the 16
// x 8 panel covers the top left quarter. One compositor serves all frames of a test, which is what
// makes its rasterisation count meaningful.
class OverlayCompositorTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t w = 64, h = 32;

    void SetUp() override {
        std::string failure;
        gpu::DeviceOptions options;
        options.debug = true;
        device = gpu::Device::createSystemDefault(options, &failure);
        ASSERT_TRUE(device) << failure;
        library = device->makeDefaultLibrary(&failure);
        ASSERT_TRUE(library) << failure;
        queue = device->makeCommandQueue();
        auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::bgra8Unorm, w, h, false);
        d.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
        drawable = device->makeTexture(d);
        compositor = std::make_unique<OverlayCompositor>(device, library);
        root->setFrame({0, 0, 32, 16});
        panel->setFrame({0, 0, 16, 8});
        panel->setBackgroundColor(platform::Color::white());
        root->addSublayer(panel);
    }

    /// A frame cleared to blue with the overlay over it; returns the drawable's BGRA bytes.
    std::vector<std::uint8_t> frame(double now) {
        auto cmd = queue->makeCommandBuffer();
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = drawable;
        pass.colorAttachments[0].loadAction = gpu::LoadAction::clear;
        pass.colorAttachments[0].clearColor = {0, 0, 1, 1};
        pass.colorAttachments[0].storeAction = gpu::StoreAction::store;
        // An encoder that draws nothing still carries out the load and store actions, and that
        // alone paints the frame blue.
        cmd->makeRenderCommandEncoder(pass)->endEncoding();
        compositor->encode(*cmd, drawable, *root, {32, 16}, now);
        cmd->commit();
        // The bytes may be read only once the GPU has finished both the clear and the overlay.
        cmd->waitUntilCompleted();
        std::vector<std::uint8_t> bytes(std::size_t(w) * h * 4);
        drawable->getBytes(bytes.data(), w * 4, 0, {{0, 0, 0}, {w, h, 1}}, 0);
        return bytes;
    }

    // Pixel (2, 17) starts at byte (17 * 64 + 2) * 4 = 4360. Widening to int makes gtest print
    // numbers instead of characters.
    static std::array<int, 4> at(const std::vector<std::uint8_t>& bytes, std::uint32_t x, std::uint32_t y) {
        const std::size_t i = (std::size_t(y) * w + x) * 4;
        return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
    }

    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Library> library;
    std::shared_ptr<gpu::CommandQueue> queue;
    std::shared_ptr<gpu::Texture> drawable;
    std::unique_ptr<OverlayCompositor> compositor;
    std::shared_ptr<platform::ui::Layer> root = platform::ui::Layer::make();
    std::shared_ptr<platform::ui::Layer> panel = platform::ui::Layer::make();
};

TEST_F(OverlayCompositorTest, TheCanvasIsScaledToTheDrawableAndBlendedOverTheFrame) {
    auto bytes = frame(0);
    EXPECT_EQ(at(bytes, 2, 2), (std::array<int, 4>{255, 255, 255, 255})) << "the panel, top-left";
    EXPECT_EQ(at(bytes, 31, 15), (std::array<int, 4>{255, 255, 255, 255})) << "16 x 8 points are 32 x 16 pixels";
    EXPECT_EQ(at(bytes, 33, 2), (std::array<int, 4>{255, 0, 0, 255})) << "the frame beside it (blue)";
    EXPECT_EQ(at(bytes, 2, 17), (std::array<int, 4>{255, 0, 0, 255})) << "and below it";

    panel->setOpacity(0.5);
    bytes = frame(0);
    const auto half = at(bytes, 2, 2);
    // White at half strength over blue: the blue channel stays 255 from both sides, while green
    // and red become 0.5 * 255 = 127.5. The target is not sRGB, so the mix is made on the stored
    // values; the tolerances absorb rounding.
    EXPECT_NEAR(half[0], 255, 1);
    EXPECT_NEAR(half[1], 128, 2);
    EXPECT_NEAR(half[2], 128, 2);
}

TEST_F(OverlayCompositorTest, TheTreeIsDrawnAgainOnlyWhenItChangedOrAnimates) {
    frame(0);
    // Only the time differs from the first frame, and without an animation that must not cause
    // another rasterisation.
    frame(0.1);
    EXPECT_EQ(compositor->rasterisations(), 1u);
    panel->setBackgroundColor(platform::Color::black());
    frame(0.2);
    EXPECT_EQ(compositor->rasterisations(), 2u);

    panel->setOpacity(1);
    panel->addAnimation({0, 1, 1, 0, false, platform::ui::TimingFunction::linear}, "fade", 1);
    // Read before any frame sees the animation, so the changes just made are drawn together with
    // the first animated step and not counted apart. Frames 1.25 and 1.5 each count once, 2.5 once
    // more, and 2.75 finds nothing to do: three in all.
    const auto start = compositor->rasterisations();
    frame(1.25);
    frame(1.5);
    frame(2.5); // ended: drawn once more with the final value
    frame(2.75);
    EXPECT_EQ(compositor->rasterisations(), start + 3);
}

} // namespace
} // namespace render
