/*
 * Blends a layer tree over a finished drawable in two stages: the tree is rasterised on the CPU
 * into a bitmap and uploaded to a texture, then one triangle draws that texture with the pipeline
 * for the drawable's pixel format. The first stage is skipped while the transaction revision, the
 * canvas and the bitmap size stay the same and no animation runs; the second runs for each frame.
 * Bitmap, texture and pipelines are kept between calls, and a step that yields nothing ends the
 * call with the drawable as it was.
 */
#include "render/OverlayCompositor.hpp"

#include "platform/draw/Image.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BlitEncoder.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/LayerRenderer.hpp"
#include "platform/ui/Transaction.hpp"
#include "render/DeviceClass.hpp"

namespace render {

OverlayCompositor::OverlayCompositor(std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Library> library)
    : device_(std::move(device)), library_(std::move(library)) {}

OverlayCompositor::~OverlayCompositor() = default;

std::shared_ptr<gpu::RenderPipeline> OverlayCompositor::pipelineFor(std::uint32_t format) {
    // A format whose build failed is found here too, as a null pointer, so the build is tried and
    // logged once per format and not on each frame.
    if (const auto found = pipelines_.find(format); found != pipelines_.end()) return found->second;
    gpu::RenderPipelineDescriptor d;
    d.label = "Overlay";
    auto& colour = d.colorAttachments[0];
    colour.pixelFormat = gpu::PixelFormat(format);
    colour.blendingEnabled = true;
    // The factors fit colours already multiplied by their alpha: a half-transparent white (0.5,
    // alpha 0.5) over 0.2 gives 0.5 + 0.2 × 0.5 = 0.6. The alpha factors below keep the drawable's
    // own alpha.
    colour.sourceRGBBlendFactor = gpu::BlendFactor::one;
    colour.destinationRGBBlendFactor = gpu::BlendFactor::oneMinusSourceAlpha;
    colour.sourceAlphaBlendFactor = gpu::BlendFactor::zero;
    colour.destinationAlphaBlendFactor = gpu::BlendFactor::one;
    std::shared_ptr<gpu::RenderPipeline> pipeline;
    try {
        pipeline = DeviceClass::renderPipeline(*device_, *library_, d, "overlayVertex", std::string("overlayFragment"));
    } catch (const std::exception& error) {
        platform::Log::system(platform::stringf("Nimbrel: overlay pipeline failed: %s", error.what()));
    }
    pipelines_[format] = pipeline;
    return pipeline;
}

bool OverlayCompositor::needsDrawing(const platform::ui::Layer& root, platform::Size pixels, platform::Size canvas,
                                     double now) const {
    // The revision is an empty optional before the first drawing, so it differs from any real one.
    if (!image_ || drawnRevision_ != platform::ui::Transaction::revision() || drawnCanvas_ != canvas) return true;
    if (image_->pixelWidth() != pixels.width || image_->pixelHeight() != pixels.height) return true;
    // One more drawing after the last animation ends leaves the final values on screen.
    return drawnAnimating_ || root.isAnimating(now);
}

void OverlayCompositor::encode(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Texture>& drawable,
                               const platform::ui::Layer& root, platform::Size canvas, double now) {
    if (!drawable || !(canvas.width > 0) || !(canvas.height > 0)) return;
    const platform::Size pixels{double(drawable->width()), double(drawable->height())};
    const auto pipeline = pipelineFor(std::uint32_t(drawable->pixelFormat()));
    if (!pipeline) return;

    if (needsDrawing(root, pixels, canvas, now)) {
        // The state is noted before drawing; drawnAnimating_ keeps the answer for this `now`,
        // which is what earns an ended animation its last drawing.
        drawnRevision_ = platform::ui::Transaction::revision();
        drawnCanvas_ = canvas;
        drawnAnimating_ = root.isAnimating(now);
        ++rasterisations_;
        // The canvas fills the drawable's width; its points become the drawable's pixels.
        const double scale = pixels.width / canvas.width;
        // The width alone sets the scale, and the height follows the drawable: for 2560 × 1440
        // pixels and a canvas of 1280 × 800, the scale is 2 and the tree gets 1280 × 720 points.
        image_ = platform::ui::renderLayerTree(root, {pixels.width / scale, pixels.height / scale}, scale, now);
        if (!image_ || image_->pixelWidth() != pixels.width || image_->pixelHeight() != pixels.height) {
            // Without a bitmap, needsDrawing answers true on the next frame, so the drawing is
            // tried again.
            image_.reset();
            return;
        }
        // An sRGB drawable takes linear values: the bitmap's encoded values are then read through an sRGB
        // format, so that the drawable encodes them back.
        const bool srgb = drawable->pixelFormat() == gpu::PixelFormat::bgra8Unorm_sRGB ||
                          drawable->pixelFormat() == gpu::PixelFormat::rgba8Unorm_sRGB;
        const auto format = srgb ? gpu::PixelFormat::bgra8Unorm_sRGB : gpu::PixelFormat::bgra8Unorm;
        if (!texture_ || texture_->width() != image_->pixelWidth() || texture_->height() != image_->pixelHeight() ||
            texture_->pixelFormat() != format) {
            auto d = gpu::TextureDescriptor::texture2D(format, image_->pixelWidth(),
                                                       image_->pixelHeight(), false);
            d.usage = gpu::TextureUsage::shaderRead;
            d.label = "Overlay";
            texture_ = device_->makeTexture(d);
        }
        if (!texture_) return;
        auto blit = cmd.makeBlitCommandEncoder();
        if (!blit) return;
        blit->setLabel("Overlay upload");
        // The copy is recorded in the frame's own command buffer, ahead of the pass that samples
        // the texture; a CPU write into the reused texture could change it under an earlier frame
        // still on the GPU.
        blit->copyFromBytes(image_->pixels().data(), image_->bytesPerRow(), 0,
                            {image_->pixelWidth(), image_->pixelHeight(), 1}, texture_, 0, 0, {0, 0, 0});
        blit->endEncoding();
    }
    if (!texture_ || !image_) return;

    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = drawable;
    // Loading keeps the finished frame under the overlay; a clear would wipe it.
    pass.colorAttachments[0].loadAction = gpu::LoadAction::load;
    pass.colorAttachments[0].storeAction = gpu::StoreAction::store;
    auto encoder = cmd.makeRenderCommandEncoder(pass);
    if (!encoder) return;
    encoder->setLabel("Overlay");
    encoder->setRenderPipelineState(pipeline);
    encoder->setFragmentTexture(texture_, 0);
    encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
    encoder->endEncoding();
}

} // namespace render
