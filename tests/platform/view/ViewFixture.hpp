#pragma once

#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/view/View.hpp"
#include "platform/view/ViewDrawable.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace view_test {

/// Bytes of a BGRA8 pixel as the drawable stores them.
using Bgra = std::array<uint8_t, 4>;

/// A delegate whose callbacks the test sets.
struct TestDelegate final : platform::ViewDelegate {
    std::function<void(platform::View&)> onDraw;
    std::vector<platform::Size> sizes;
    int draws = 0;

    void drawableSizeWillChange(platform::View&, platform::Size size) override { sizes.push_back(size); }
    void draw(platform::View& view) override {
        ++draws;
        if (onDraw) onDraw(view);
    }
};

/// Draws frames into views the way the renderer does: the view's pass (cleared), a solid rectangle
/// over the top half of the drawable, then the present through the command buffer.
class FrameDrawer {
public:
    explicit FrameDrawer(std::shared_ptr<gpu::Device> device) : device_(std::move(device)) {
        std::string failure;
        library_ = device_->makeLibrary(NIMBREL_TEST_SHADERS, {gpu::resourceFolder() / "shaders"}, &failure);
        EXPECT_TRUE(library_) << failure;
        queue_ = device_->makeCommandQueue();
    }

    /// Encodes one frame of `view` (inside its draw); `present` presents the command buffer's drawable.
    /// Returns the command buffer, committed, or nullptr when the view had no drawable.
    std::shared_ptr<gpu::CommandBuffer> encode(platform::View& view, const std::function<void(gpu::CommandBuffer&,
                                                                                           const std::shared_ptr<platform::ViewDrawable>&)>& present) {
        auto pass = view.currentRenderPassDescriptor();
        auto drawable = view.currentDrawable();
        if (!pass || !drawable) return nullptr;
        auto cb = queue_->makeCommandBuffer();
        auto encoder = cb->makeRenderCommandEncoder(*pass);
        EXPECT_TRUE(encoder);
        if (!encoder) return nullptr;
        encoder->setRenderPipelineState(pipeline(view));
        const std::vector<float> topHalf = {-1, 0, 0.5f, 1, 1, 0, 0.5f, 1, -1, 1, 0.5f, 1,
                                            1,  0, 0.5f, 1, 1, 1, 0.5f, 1, -1, 1, 0.5f, 1};
        encoder->setVertexBuffer(device_->makeBuffer(topHalf.data(), topHalf.size() * sizeof(float)), 0, 0);
        encoder->setFragmentBytes(shape.data(), sizeof shape, 0);
        encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 6);
        encoder->endEncoding();
        present(*cb, drawable);
        return cb;
    }

    /// One frame presented at once through the command buffer.
    void drawPresenting(platform::View& view) {
        if (auto cb = encode(view, [](gpu::CommandBuffer& c, const auto& d) { c.present(d); })) {
            cb->commit();
            cb->waitUntilCompleted();
        }
    }

    /// The colour of the rectangle (linear; written sRGB-encoded into an sRGB drawable).
    std::array<float, 4> shape = {1, 0, 0, 1};

private:
    std::shared_ptr<gpu::RenderPipeline> pipeline(const platform::View& view) {
        if (pipeline_ && colour_ == view.colorPixelFormat() && depth_ == view.depthStencilPixelFormat()) return pipeline_;
        gpu::RenderPipelineDescriptor d;
        d.label = "view test shape";
        d.vertexFunction = library_->makeFunction("positionsVertex");
        d.fragmentFunction = library_->makeFunction("solidFragment");
        d.colorAttachments[0].pixelFormat = colour_ = view.colorPixelFormat();
        d.depthAttachmentPixelFormat = depth_ = view.depthStencilPixelFormat();
        pipeline_ = device_->makeRenderPipeline(d);
        return pipeline_;
    }

    std::shared_ptr<gpu::Device> device_;
    std::shared_ptr<gpu::Library> library_;
    std::shared_ptr<gpu::CommandQueue> queue_;
    std::shared_ptr<gpu::RenderPipeline> pipeline_;
    gpu::PixelFormat colour_ = gpu::PixelFormat::invalid, depth_ = gpu::PixelFormat::invalid;
};

/// Configures a view as the renderer does: sRGB BGRA8 colour, 32-bit float depth cleared to 0, and
/// a clear colour of linear (0.5, 0, 1), which the sRGB drawable stores as (188, 0, 255).
inline void configure(platform::View& view, std::shared_ptr<gpu::Device> device) {
    view.setDevice(std::move(device));
    view.setColorPixelFormat(gpu::PixelFormat::bgra8Unorm_sRGB);
    view.setDepthStencilPixelFormat(gpu::PixelFormat::depth32Float);
    view.setClearDepth(0);
    view.setClearColor({0.5, 0, 1, 1});
    view.setPaused(true);
}

constexpr Bgra cleared{255, 0, 188, 255}; // blue, green, red, alpha
constexpr Bgra red{0, 0, 255, 255};

/// The BGRA8 pixels of a 2D texture, row 0 first.
inline std::vector<Bgra> readBack(const gpu::Texture& texture) {
    std::vector<Bgra> out(size_t(texture.width()) * texture.height());
    EXPECT_TRUE(texture.getBytes(out.data(), texture.width() * 4, 0,
                                 gpu::Region::make2D(0, 0, texture.width(), texture.height()), 0));
    return out;
}

} // namespace view_test
