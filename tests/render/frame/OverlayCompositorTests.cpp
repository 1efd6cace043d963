// The overlay's layer tree laid over a finished frame on llvmpipe: where and how strongly it covers the
// frame, that only layers whose drawing changed are uploaded, and the tree's opacity and clipping.

#include "platform/draw/Image.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/Transaction.hpp"
#include "render/frame/OverlayCompositor.hpp"
#include "support/gpu/GpuTestFixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

namespace render {
namespace {

// Fixes the scale the tests rely on: the drawable is 64 x 32 pixels and the canvas 32 x 16 points,
// so one point is two pixels each way. Layers are placed in points and probed in pixels. The
// panel's 16 x 8 points therefore cover pixels 0..31 by 0..15.
class OverlayCompositorTest : public testing_support::GpuTest {
protected:
    static constexpr std::uint32_t w = 64, h = 32;

    OverlayCompositorTest() : testing_support::GpuTest({.debug = true}) {}

    void SetUp() override {
        testing_support::GpuTest::SetUp();
        // A fatal failure in the base set-up only returns from that function, so it has to be
        // checked here before device and library are used.
        if (HasFatalFailure()) return;
        auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::bgra8Unorm, w, h, false);
        d.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
        drawable = device->makeTexture(d);
        compositor = std::make_unique<OverlayCompositor>(render::PipelineFactory(device, library));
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
        // The encoder draws nothing; beginning and ending the pass is enough to carry out the
        // clear and the store.
        cmd->makeRenderCommandEncoder(pass)->endEncoding();
        // Encoded into the same command buffer after the clear pass. The other way round, the
        // clear would wipe out the overlay.
        compositor->encode(*cmd, drawable, *root, {32, 16}, now);
        cmd->commit();
        // The bytes are read by the CPU, so the GPU has to be done with the drawable first.
        cmd->waitUntilCompleted();
        std::vector<std::uint8_t> bytes(std::size_t(w) * h * 4);
        drawable->getBytes(bytes.data(), w * 4, 0, {{0, 0, 0}, {w, h, 1}}, 0);
        return bytes;
    }

    // Channels come back in memory order, blue first, so the blue frame reads {255, 0, 0, 255}.
    // Pixel (2, 17) starts at byte (17 * 64 + 2) * 4 = 4360.
    static std::array<int, 4> at(const std::vector<std::uint8_t>& bytes, std::uint32_t x, std::uint32_t y) {
        const std::size_t i = (std::size_t(y) * w + x) * 4;
        return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
    }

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
    // Half white over blue: blue stays 0.5 + 0.5 = 1, while green and red become 0.5 + 0, or about
    // 128. The tolerance leaves room for rounding.
    const auto half = at(bytes, 2, 2);
    EXPECT_NEAR(half[0], 255, 1);
    EXPECT_NEAR(half[1], 128, 2);
    EXPECT_NEAR(half[2], 128, 2);
}

TEST_F(OverlayCompositorTest, OnlyLayersWhoseDrawingChangedAreUploaded) {
    // One image object, 4 x 4 pixels of opaque white in 64 bytes, is handed to three layers, so
    // sharing can be told from three separate uploads.
    auto dot = std::make_shared<const platform::Image>(std::vector<std::uint8_t>(4 * 4 * 4, 255), 4, 4, 16, 1);
    std::vector<std::shared_ptr<platform::ui::Layer>> dots;
    for (int i = 0; i < 3; ++i) {
        dots.push_back(platform::ui::Layer::make());
        // The dots start at x = 20, 23 and 26, clear of the panel, which ends at 16.
        dots.back()->setFrame({20.0 + 3 * i, 10, 2, 2});
        dots.back()->setContents(dot);
        root->addSublayer(dots.back());
    }
    // The counters run on across frames, so the later checks compare totals, not the work of a
    // single frame. The image is uploaded without being rasterised, which leaves the panel's
    // background as the only rasterisation.
    frame(0);
    EXPECT_EQ(compositor->uploads(), 2u) << "the panel's drawing and the one image the three dots share";
    EXPECT_EQ(compositor->rasterisations(), 1u);

    // Moving, fading and animating layers draw the same textures elsewhere.
    panel->setPosition({10, 6});
    dots[0]->setOpacity(0.5);
    dots[1]->setTransform(platform::ui::AffineTransform::scale(2, 2));
    panel->addAnimation({0, 1, 1, 0, false, platform::ui::TimingFunction::linear}, "fade", 1);
    for (double t : {0.5, 1.25, 1.5, 2.5}) frame(t);
    EXPECT_EQ(compositor->uploads(), 2u);

    panel->setBackgroundColor(platform::Color::black());
    frame(3);
    EXPECT_EQ(compositor->uploads(), 3u) << "the panel alone";
    EXPECT_EQ(compositor->rasterisations(), 2u);
    // The panel is 32 x 16 pixels, or 34 x 18 with its border, which makes 2448 bytes. It went up
    // twice, white and then black, and the image added 64: 4960 in all. One upload of the
    // drawable's size would already be 8192.
    EXPECT_EQ(compositor->uploadedBytes(), 2 * (34u * 18 * 4) + 4 * 4 * 4)
        << "layer-sized (a pixel around), never the drawable's size";
}

TEST_F(OverlayCompositorTest, LayersKeepTheirPlacesOpacitiesAndClips) {
    const auto white = platform::Color::white(), black = platform::Color::black();
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::uint32_t x, y;
        std::array<int, 4> bgra;
    } cases[] = {
        {"a moved panel", [&] { panel->setPosition({24, 12}); }, 40, 20, {255, 255, 255, 255}},
        {"where it was", [&] { panel->setPosition({24, 12}); }, 2, 2, {255, 0, 0, 255}},
        {"hidden", [&] { panel->setHidden(true); }, 2, 2, {255, 0, 0, 255}},
        {"scaled up twice about its centre",
         [&] { panel->setTransform(platform::ui::AffineTransform::scale(2, 2)); }, 24, 12, {255, 255, 255, 255}},
        {"a translucent parent lays its children down as one: the black child hides the white one",
         [&] {
             // Blended as a group, black covers white first and the result is laid at half
             // strength over blue: {128, 0, 0}. Fading each child by itself would leave about 64
             // in green and red.
             root->setOpacity(0.5);
             auto over = platform::ui::Layer::make();
             over->setFrame({0, 0, 16, 8});
             over->setBackgroundColor(black);
             root->addSublayer(over);
         },
         2, 2, {128, 0, 0, 255}},
        {"a clipping parent cuts its child off at its bounds",
         [&] {
             // The child spans points 8 to 24 across, but the panel ends at 16, which is pixel 32.
             // The probe at pixel 34 is inside the child and outside the panel, so blue there
             // shows the cut. The panel has no background, so it clips without any drawing of its
             // own.
             panel->setBackgroundColor(std::nullopt);
             panel->setMasksToBounds(true);
             auto child = platform::ui::Layer::make();
             child->setFrame({8, 0, 16, 8});
             child->setBackgroundColor(white);
             panel->addSublayer(child);
         },
         34, 2, {255, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets new layers, since the arrangements would otherwise pile up. They must be
        // assigned before SetUp, which sizes and joins them and also makes a new drawable and
        // compositor. The lambdas reach root and panel through the fixture, so they act on the new
        // ones.
        root = platform::ui::Layer::make();
        panel = platform::ui::Layer::make();
        SetUp();
        c.arrange();
        const auto got = at(frame(0), c.x, c.y);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[std::size_t(k)], c.bgra[std::size_t(k)], 2) << k;
    }
}

} // namespace
} // namespace render
