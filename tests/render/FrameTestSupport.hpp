/*
 * Draws single frames into a headless 96 x 64 view so that tests can compare exact pixels. The
 * fixture's set-up forces the low-end class, configures the view and builds one pipeline; after
 * that each drawFrame call puts a fresh callback into the shared delegate and asks the view to
 * draw. The callback encodes the pattern, the frame end and the present into one command buffer,
 * waits for the GPU and hands out the drawable's texture. readBack then turns that texture into
 * pixels, which is sound only because the wait has already happened.
 */
#pragma once

// Frames drawn headless the way the renderer draws them: a view configured as the renderer configures
// its own, a test pattern drawn into the frame's pass (or the upscaler's), the frame end, and the
// present through the command buffer.

#include "RenderTestSupport.hpp"

#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/view/View.hpp"
#include "platform/view/ViewDrawable.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/frame/FrameCapture.hpp"
#include "render/frame/FrameEnd.hpp"
#include "render/frame/Snapshot.hpp"
#include "render/frame/Upscaler.hpp"
#include "support/gpu/GpuTestFixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace frame_test {

/// Bytes of a BGRA8 pixel as textures store them.
using Bgra = std::array<std::uint8_t, 4>;
/// The renderer's clear colour, linear (0.5, 0, 1), as an sRGB target stores it.
constexpr Bgra cleared{255, 0, 188, 255};
// The bytes run blue, green, red, alpha, so red fills the third. Components of 0 and 1 are
// unchanged by the sRGB encoding, which lets tests compare these two exactly.
constexpr Bgra red{0, 0, 255, 255};
constexpr Bgra green{0, 255, 0, 255};

// Passes each draw on to a replaceable function. Calling an empty std::function throws, so onDraw
// must be set before the view draws.
struct Delegate final : platform::ViewDelegate {
    std::function<void(platform::View&)> onDraw;
    void drawableSizeWillChange(platform::View&, platform::Size) override {}
    void draw(platform::View& view) override { onDraw(view); }
};

/// The BGRA8 pixels of a region of a texture, row 0 (the top) first.
inline std::vector<Bgra> readBack(const gpu::Texture& texture, std::uint32_t width, std::uint32_t height) {
    std::vector<Bgra> out(std::size_t(width) * height);
    // Rows are packed without padding, 4 bytes a pixel, so 96 pixels give a stride of 384. A
    // failed read is reported but does not stop the test; the vector is returned all the same.
    EXPECT_TRUE(texture.getBytes(out.data(), width * 4, 0, gpu::Region::make2D(0, 0, width, height), 0));
    return out;
}
inline std::vector<Bgra> readBack(const gpu::Texture& texture) {
    return readBack(texture, texture.width(), texture.height());
}

class FrameTest : public testing_support::GpuTest {
protected:
    // Used both for the view's size and for its drawable size, so one point is one pixel here.
    static constexpr std::uint32_t screenWidth = 96, screenHeight = 64;

    FrameTest() : testing_support::GpuTest({.debug = true, .failOnGLErrors = true}) {}

    void SetUp() override {
        testing_support::GpuTest::SetUp();
        // A fatal failure in the base set-up only returns from that function, so it has to be
        // checked before the device is used.
        if (HasFatalFailure()) return;
        std::string failure;
        testLibrary = device->makeLibrary(NIMBREL_TEST_SHADERS, {gpu::resourceFolder() / "shaders"}, &failure);
        ASSERT_TRUE(testLibrary) << failure;
        // The upscaler exists on low-end devices only.
        traits = std::make_unique<render::DeviceClass::testing::ScopedTraits>(
            render::DeviceClass::classify(render::DeviceClass::Override::low, device.get()), device);
        render::testing::resetPerfOptions();

        view = platform::View::makeHeadless({double(screenWidth), double(screenHeight)});
        view->setDevice(device);
        view->setColorPixelFormat(gpu::PixelFormat::bgra8Unorm_sRGB);
        view->setDepthStencilPixelFormat(gpu::PixelFormat::depth32Float);
        view->setClearDepth(0);
        view->setClearColor({0.5, 0, 1, 1});
        // Paused and with a fixed drawable size, so that frames come from the explicit draw() in
        // drawFrame and keep the size the tests compute with.
        view->setPaused(true);
        view->setAutoResizeDrawable(false);
        view->setDrawableSize({double(screenWidth), double(screenHeight)});
        view->setDelegate(delegate);

        gpu::RenderPipelineDescriptor d;
        d.label = "test pattern";
        d.vertexFunction = testLibrary->makeFunction("positionsVertex");
        d.fragmentFunction = testLibrary->makeFunction("solidFragment");
        // These formats match both the view's and those makeUpscaler passes on, because the one
        // pipeline draws into either pass.
        d.colorAttachments[0].pixelFormat = gpu::PixelFormat::bgra8Unorm_sRGB;
        d.depthAttachmentPixelFormat = gpu::PixelFormat::depth32Float;
        pattern = device->makeRenderPipeline(d);
    }

    void TearDown() override {
        // The traits were built with the device, so they go before the base class tears down.
        traits.reset();
        render::testing::resetPerfOptions();
        testing_support::GpuTest::TearDown();
    }

    std::unique_ptr<render::Upscaler> makeUpscaler(std::uint32_t filter, bool atNative = false) {
        render::Upscaler::Settings s;
        s.filter = filter;
        s.atNative = atNative;
        // Filter 4 runs with sharpness 0 and every other filter with 0.5.
        s.sharpness = filter == 4 ? 0.0f : 0.5f;
        return std::make_unique<render::Upscaler>(render::PipelineFactory(device, library),
                                                  gpu::PixelFormat::bgra8Unorm_sRGB, gpu::PixelFormat::depth32Float, s);
    }

    /// The test pattern over the pass's viewport: the left half red, the top right quarter green, the
    /// rest left at the clear colour.
    void drawPattern(gpu::RenderEncoder& encoder) {
        encoder.setRenderPipelineState(pattern);
        // Two triangles from opposite corners in clip space: 6 vertices of 4 floats (x, y, depth
        // 0.5, w 1), 96 bytes in all.
        const auto rect = [&](float x0, float y0, float x1, float y1, std::array<float, 4> colour) {
            const std::vector<float> v = {x0, y0, 0.5f, 1, x1, y0, 0.5f, 1, x0, y1, 0.5f, 1,
                                          x1, y0, 0.5f, 1, x1, y1, 0.5f, 1, x0, y1, 0.5f, 1};
            encoder.setVertexBytes(v.data(), v.size() * sizeof(float), 0);
            encoder.setFragmentBytes(colour.data(), sizeof colour, 0);
            encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 6);
        };
        rect(-1, -1, 0, 1, {1, 0, 0, 1});
        // Clip space y points up, so this is the top. On a 96 x 64 viewport green covers columns
        // 48 to 95 of rows 0 to 31, and red columns 0 to 47 of all rows.
        rect(0, 0, 1, 1, {0, 1, 0, 1});
    }

    /// Draws one frame through `view->draw()` as the renderer does, waits for the GPU, and returns the
    /// drawable's texture.
    std::shared_ptr<gpu::Texture> drawFrame(render::Upscaler* upscaler, render::FrameCapture& capture,
                                            render::Snapshot& snapshot) {
        std::shared_ptr<gpu::Texture> drawn;
        // The callback borrows this call's locals and arguments, so it is valid only until
        // drawFrame returns; the next call replaces it before drawing.
        delegate->onDraw = [&](platform::View& v) {
            auto cmd = queue->makeCommandBuffer();
            const gpu::RenderPassDescriptor* scene = upscaler ? upscaler->scenePass() : nullptr;
            const auto pass = scene ? std::optional(*scene) : v.currentRenderPassDescriptor();
            const auto drawable = v.currentDrawable();
            // An assertion in here leaves only the callback. drawn is assigned last, so after a
            // failure drawFrame returns null.
            ASSERT_TRUE(pass && drawable);
            auto encoder = cmd->makeRenderCommandEncoder(*pass);
            ASSERT_TRUE(encoder);
            // The pattern fills whatever viewport is set, so the upscaler's has to be in place
            // before it is drawn.
            if (upscaler) upscaler->setViewport(*encoder);
            drawPattern(*encoder);
            encoder->endEncoding();
            // Encoded after the scene's encoder has ended and before the present, so that the
            // drawable holds the finished picture when it is shown.
            render::encodeFrameEnd(*cmd, *device, drawable->texture(), upscaler, capture, snapshot);
            cmd->present(drawable);
            cmd->commit();
            cmd->waitUntilCompleted();
            ASSERT_EQ(cmd->status(), gpu::CommandBufferStatus::completed);
            drawn = drawable->texture();
        };
        view->draw();
        return drawn;
    }

    std::shared_ptr<gpu::Library> testLibrary;
    std::shared_ptr<platform::View> view;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<gpu::RenderPipeline> pattern;
    std::unique_ptr<render::DeviceClass::testing::ScopedTraits> traits;
    render::FrameCapture noCapture{{{}, {}, [] { return 0.0; }}};
    render::Snapshot noSnapshot{{}};
};

} // namespace frame_test
