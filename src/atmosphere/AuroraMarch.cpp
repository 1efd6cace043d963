/*
 * Encodes the aurora's GPU work for one frame: a probe of the sky's light for the eye model, and
 * the march that fills the offscreen target. The march has a compute path, which alternates
 * between target_ and history_, and a fragment path, which draws into target_ in place. The paths
 * share the record in buffers_[slot_] and the step in lastStep_, so both must be set for the frame
 * before these methods are called.
 */
#include "atmosphere/AuroraRenderer.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BlitEncoder.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/DeviceClass.hpp"

#include <utility>

namespace atmosphere {

namespace {

// One float for each of the 576 threads that the probe dispatches, 2304 bytes in all.
constexpr std::size_t auroraEyeBytes = 576 * sizeof(float);

// Division rounded up, so a partial block at the edge still gets a thread: 5 pixels in blocks of 2
// make 3 blocks.
std::uint32_t blocksOf(std::uint32_t v, std::uint32_t d) { return (v + d - 1) / d; }

/// The grid of the march kernel: one thread per block of 1 x 1, 1 x 2, 2 x 2 or 2 x 4 pixels.
gpu::Size marchGrid(int lanes, std::uint32_t w, std::uint32_t h) {
    // For a target of 480 x 270, 8 lanes give 240 x 68 threads: 270 / 4 is 67.5 and rounds up. A
    // lane count without a case gets one thread per pixel.
    switch (lanes) {
    case 2: return {w, blocksOf(h, 2), 1};
    case 4: return {blocksOf(w, 2), blocksOf(h, 2), 1};
    case 8: return {blocksOf(w, 2), blocksOf(h, 4), 1};
    default: return {w, h, 1};
    }
}

} // namespace

// Creates its buffers and kernel on first use, so a renderer without an eye never pays for them. A
// failure here skips the probe and leaves the march unaffected.
void AuroraRenderer::encodeEyeProbe(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& uniforms,
                                    const std::shared_ptr<gpu::Texture>& texture) {
    if (!eye) return;
    if (!eyeBuffers_[0]) {
        // Filled locally and moved in as a whole, so testing eyeBuffers_[0] is enough to know that
        // all three exist. If one allocation fails, the next call starts over.
        decltype(eyeBuffers_) made;
        for (int i = 0; i < 3; ++i) {
            made[std::size_t(i)] = device_.makeBuffer(auroraEyeBytes);
            if (!made[std::size_t(i)]) return;
            made[std::size_t(i)]->setLabel("Aurora eye probe " + std::to_string(i));
        }
        eyeBuffers_ = std::move(made);
    }
    if (!eyeKernel_) {
        if (eyeKernelFailed_) return;
        try {
            gpu::FunctionConstantValues constants;
            constants.setBool(14, render::DeviceClass::lowEnd());
            eyeKernel_ = render::DeviceClass::computePipeline(device_, library_, "auroraEyeKernel", &constants);
        } catch (const std::exception& error) {
            // Remembered so that a kernel that cannot be built is neither retried nor logged again
            // on later frames.
            eyeKernelFailed_ = true;
            platform::Log::system(platform::stringf("aurora eye kernel failed: %s", error.what()));
            return;
        }
    }
    auto encoder = cmd.makeComputeCommandEncoder();
    if (!encoder) return;
    // The same slot picks the record read and the buffer written, which keeps the probe's output
    // paired with its frame.
    const auto slot = std::size_t(slot_);
    encoder->setLabel("Aurora eye probe");
    encoder->setComputePipelineState(eyeKernel_);
    encoder->setBuffer(uniforms, 0, 0);
    encoder->setBuffer(buffers_[slot], 0, 1);
    encoder->setBuffer(eyeBuffers_[slot], 0, 2);
    encoder->setTexture(texture, 0);
    encoder->setTexture(noiseOr(texture), 1);
    encoder->setSamplerState(mapSampler_, 0);
    encoder->setSamplerState(noiseSampler_, 1);
    encoder->dispatchThreads({576, 1, 1}, {64, 1, 1});
    encoder->endEncoding();
    // Set only once the pass has been encoded; the early returns above leave the slot's earlier
    // value in place.
    eyeWritten_[slot] = platform::mediaTime();
}

bool AuroraRenderer::encodeComputeMarch(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& uniforms,
                                        const std::shared_ptr<gpu::Texture>& texture) {
    // The texture marched into now is the one written two frames ago; `history_` holds the last result.
    std::swap(target_, history_);
    // An interleaved step marches one pixel per block and a blend below 1 mixes with the old
    // result, so the last result is copied in first. Without the copy, unmarched pixels would show
    // the frame before last. A full step with blend 1 skips the cost.
    if (lastStep_.lanes > 1 || lastStep_.blend < 1.0) {
        if (auto blit = cmd.makeBlitCommandEncoder()) {
            blit->setLabel("Aurora march copy");
            blit->copyFromTexture(history_, 0, 0, {}, {history_->width(), history_->height(), 1}, target_, 0, 0, {});
            blit->endEncoding();
        }
    }
    auto encoder = cmd.makeComputeCommandEncoder();
    if (!encoder) return false;
    encoder->setLabel("Aurora march");
    encoder->setComputePipelineState(marchCompute_);
    encoder->setBuffer(uniforms, 0, 0);
    encoder->setBuffer(buffers_[std::size_t(slot_)], 0, 1);
    encoder->setTexture(texture, 0);
    encoder->setTexture(noiseOr(texture), 1);
    encoder->setTexture(target_, 2);
    encoder->setTexture(history_, 3);
    encoder->setSamplerState(mapSampler_, 0);
    encoder->setSamplerState(noiseSampler_, 1);
    // The thread count shrinks with the lanes, which is where interleaving saves time: 4 lanes
    // need about a quarter of the threads.
    encoder->dispatchThreads(marchGrid(lastStep_.lanes, target_->width(), target_->height()), {8, 8, 1});
    encoder->endEncoding();
    return true;
}

// Draws into target_ without swapping, so the previous result is still in the texture when the
// pass begins.
bool AuroraRenderer::encodeFragmentMarch(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& uniforms,
                                         const std::shared_ptr<gpu::Texture>& texture) {
    gpu::RenderPassDescriptor pass;
    auto& colour = pass.colorAttachments[0];
    colour.texture = target_;
    // Interleaved steps leave most pixels untouched and need the old contents loaded; a full step
    // replaces them, so loading would be wasted work.
    colour.loadAction = lastStep_.lanes > 1 ? gpu::LoadAction::load : gpu::LoadAction::dontCare;
    colour.storeAction = gpu::StoreAction::store;
    auto encoder = cmd.makeRenderCommandEncoder(pass);
    if (!encoder) return false;
    encoder->setLabel("Aurora march");
    encoder->setRenderPipelineState(march_);
    encoder->setFragmentBuffer(uniforms, 0, 0);
    encoder->setFragmentBuffer(buffers_[std::size_t(slot_)], 0, 1);
    encoder->setFragmentTexture(texture, 0);
    encoder->setFragmentTexture(noiseOr(texture), 1);
    encoder->setFragmentSamplerState(mapSampler_, 0);
    encoder->setFragmentSamplerState(noiseSampler_, 1);
    // Three vertices with no vertex buffer bound: the vertex shader has to derive the positions
    // from the vertex index.
    encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
    encoder->endEncoding();
    return true;
}

} // namespace atmosphere
