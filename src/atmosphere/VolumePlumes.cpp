// The plumes' passes: splats into the accumulation target and its composite, or one full-screen march.

#include "atmosphere/VolumeEffects.hpp"

#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Texture.hpp"

namespace atmosphere {

// Reuses the current texture while its size still equals plumeTargetSize(), so a resized view gets
// a new one at its next splat pass. The member is overwritten even when makeTexture() returns
// null, which makes the following call try again.
bool VolumeEffects::makeAccumulation() {
    const auto [w, h] = plumeTargetSize();
    if (plumeAccum_ && int(plumeAccum_->width()) == w && int(plumeAccum_->height()) == h) return true;
    auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, std::uint32_t(w), std::uint32_t(h), false);
    // The splat pass renders into this texture and the composite in encodePlumes() samples it, so
    // both usages are needed.
    d.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget;
    d.storageMode = gpu::StorageMode::gpuPrivate;
    plumeAccum_ = device_.makeTexture(d);
    if (plumeAccum_) plumeAccum_->setLabel("Plume accumulation");
    return plumeAccum_ != nullptr;
}

// Encodes the splats in a render pass of their own, so it has to come before encodePlumes(), which
// draws into an encoder that is already open. An early return leaves plumeAccumReady_ unset for
// this frame, and the composite is then skipped.
void VolumeEffects::encodeSplats(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms) {
    if (!splatPlumes_ || !frame_.plumes || failed()) return;
    auto splat = [&] {
        std::lock_guard guard(lock);
        return splatPipeline_;
    };
    // Waits for the prewarm first and looks again, so the pipeline is built here only if it is
    // still absent and no failure is recorded. The lambda releases the lock on return, so it is
    // not held during the wait or the build.
    if (!splat()) {
        waitForPrewarm();
        if (!splat() && !failed()) buildLowPlumes();
    }
    const Pipeline pipeline = splat();
    if (!pipeline || viewPixels_.first == 0 || viewPixels_.second == 0 || plumeCount_ == 0) return;
    if (!makeAccumulation()) return;
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = plumeAccum_;
    pass.colorAttachments[0].loadAction = gpu::LoadAction::clear;
    // The contents must outlive this pass because the composite reads them in a later one; the
    // clear to zero keeps earlier splats from adding up.
    pass.colorAttachments[0].storeAction = gpu::StoreAction::store;
    pass.colorAttachments[0].clearColor = {0, 0, 0, 0};
    auto encoder = cmd.makeRenderCommandEncoder(pass);
    if (!encoder) return;
    encoder->setLabel("Plume splats");
    encoder->setRenderPipelineState(pipeline);
    encoder->setCullMode(gpu::CullMode::none);
    encoder->setVertexBuffer(frameUniforms, 0, 0);
    encoder->setFragmentBuffer(frameUniforms, 0, 0);
    encoder->setVertexBuffer(buffer, 0, 6);
    encoder->setFragmentBuffer(buffer, 0, 6);
    // Copied as raw bytes to vertex index 1, so the order and size of the fields must match what
    // the shader reads there.
    struct {
        std::uint32_t segments;
        float cutoff;
    } bytes{settings_.plumeSegments, settings_.plumeCutoff};
    encoder->setVertexBytes(&bytes, sizeof bytes, 1);
    // One four-vertex strip per segment of each plume: 16 segments and 3 plumes give 48 instances.
    encoder->drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, settings_.plumeSegments * plumeCount_);
    encoder->endEncoding();
    plumeAccumReady_ = true;
}

void VolumeEffects::encodePlumes(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& frameUniforms) {
    if (!frame_.plumes || failed()) return;
    if (splatPlumes_) {
        std::shared_ptr<gpu::RenderPipeline> composite;
        std::shared_ptr<gpu::DepthStencilState> depth;
        {
            std::lock_guard guard(lock);
            composite = compositePipeline_;
            depth = plumeDepth_;
        }
        if (!plumeAccumReady_ || !composite || !depth || !plumeAccum_) return;
        // Each splat pass is composited at most once; otherwise a frame that skipped its splats
        // would show the previous accumulation again.
        plumeAccumReady_ = false;
        encoder.setRenderPipelineState(composite);
        encoder.setDepthStencilState(depth);
        encoder.setCullMode(gpu::CullMode::none);
        encoder.setFragmentBuffer(frameUniforms, 0, 0);
        encoder.setFragmentBuffer(buffer, 0, 6);
        encoder.setFragmentTexture(plumeAccum_, 0);
        encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
        return;
    }
    auto march = [&] {
        std::lock_guard guard(lock);
        return plumePipeline_;
    };
    if (!march()) {
        waitForPrewarm();
        if (!march() && !failed()) buildPlume();
    }
    std::shared_ptr<gpu::RenderPipeline> pipeline = march();
    std::shared_ptr<gpu::DepthStencilState> depth;
    {
        // Read after the possible wait and build, so that a depth state set during them is seen.
        std::lock_guard guard(lock);
        depth = plumeDepth_;
    }
    if (!pipeline || !depth) return;
    encoder.setRenderPipelineState(pipeline);
    encoder.setDepthStencilState(depth);
    encoder.setCullMode(gpu::CullMode::none);
    encoder.setFragmentBuffer(frameUniforms, 0, 0);
    encoder.setFragmentBuffer(buffer, 0, 6);
    encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
}

} // namespace atmosphere
