// The encoding half of a frame: one command buffer with the passes' pre-passes in their fixed order, one
// main render encoder with exactly one branch by world kind, the frame end and the presentation. Also
// the low-end test stall.

#include "renderer/Renderer.hpp"

#include "data/resources/PlanetResources.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Drawable.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/view/ViewDrawable.hpp"
#include "render/DeviceClass.hpp"
#include "render/HitchLog.hpp"
#include "render/Settings.hpp"
#include "render/Upscaler.hpp"
#include "renderer/FramePass.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace render {

namespace {

using Textures = std::array<std::shared_ptr<gpu::Texture>, 5>;

/// Per layer slot: the active layer's texture, or the placeholder.
Textures layerTextures(const data::PlanetResources& planet, std::shared_ptr<gpu::Texture> data::LoadedLayer::*texture,
                       const std::shared_ptr<gpu::Texture>& placeholder) {
    Textures textures;
    const auto& layers = planet.activeLayers();
    for (std::size_t i = 0; i < textures.size(); ++i) {
        const auto* found = i < layers.size() ? (layers[i].*texture).get() : nullptr;
        textures[i] = found ? layers[i].*texture : placeholder;
    }
    return textures;
}

} // namespace

void Renderer::encodeFrame(platform::View& view, FrameContext& frame) {
    // Acquisitions: a frame that cannot have its command buffer, pass or drawable gives its slot back.
    const double t1 = platform::mediaTime();
    auto cmd = queue->makeCommandBuffer();
    // While upscaling the scene is drawn into the upscaler's targets, not into the drawable.
    const gpu::RenderPassDescriptor* scene = upscaler ? upscaler->scenePass() : nullptr;
    std::optional<gpu::RenderPassDescriptor> pass =
        !cmd ? std::nullopt : scene ? std::optional(*scene) : view.currentRenderPassDescriptor();
    std::shared_ptr<platform::ViewDrawable> drawable = pass ? view.currentDrawable() : nullptr;
    if (!drawable) {
        inflight.signal();
        return;
    }
    const double drawableWait = platform::mediaTime() - t1;
    cpuEncodeStart += drawableWait; // waiting for the drawable is not encoding
    if (HitchLog::enabled()) hitchWaits.drawable = drawableWait;
    cmd->setLabel("Frame");

    if (config_.once.testStallPeriod > 0) encodeTestStall(*cmd);

    frame.heights = layerTextures(*frame.planet, &data::LoadedLayer::height, resources_.placeholderHeight);
    frame.colours = layerTextures(*frame.planet, &data::LoadedLayer::color, resources_.placeholderColor);
    frame.pass = &*pass;
    // The passes after the labels see the size of the drawable the frame draws into.
    frame.preparedDrawableSize = frame.drawableSize;
    const auto& target = drawable->texture();
    lastDrawableSize = scene ? renderSize(view) : platform::Size{double(target->width()), double(target->height())};
    frame.drawableSize = lastDrawableSize;

    passes_->encodePrepasses(*cmd, frame);

    const bool drewSun = (frame.uniforms.skyFlags & gpu::NBSkyFlags::sunDisc) != 0;
    cmd->addCompletedHandler([weak = weak_from_this(), slot = frame.slot, drewSun](gpu::CommandBuffer& done) {
        if (auto renderer = weak.lock()) {
            renderer->frameCompleted(done, slot, drewSun);
            releaseHeldRenderer(std::move(renderer));
        }
    });

    auto encoder = cmd->makeRenderCommandEncoder(*pass);
    if (!encoder) {
        // Nothing can be drawn, but the frame's slot must come back: the completion handler gives it
        // back once the pre-passes ran. The drawable is not shown.
        cmd->commit();
        return;
    }
    encoder->setLabel("Main");
    if (upscaler) upscaler->setViewport(*encoder);
    encodeMainPass(*encoder, frame);
    encoder->endEncoding();
    encodeFrameEnd(*cmd, *drawable);
    cpuEncodeEnd();
    presentFrame(cmd, drawable, view);
}

void Renderer::encodeMainPass(gpu::RenderEncoder& encoder, FrameContext& frame) {
    lastBranch = passes_->chooseBranch(frame);
    passes_->encode(lastBranch, encoder, frame);
}

bool Renderer::testStallDue(std::vector<double>& stallAt, double now, double period) {
    if (stallAt.empty()) stallAt = {now + period, now + period + 0.17};
    if (now < stallAt.front()) return false;
    stallAt.erase(stallAt.begin());
    if (stallAt.empty()) stallAt = {now + period - 0.17, now + period};
    return true;
}

void Renderer::encodeTestStall(gpu::CommandBuffer& cmd) {
    if (!testStallDue(testStallAt, platform::mediaTime(), config_.once.testStallPeriod)) return;
    if (!testSpin) {
        if (testSpinFailed_) return;
        try {
            testSpin = DeviceClass::computePipeline(*device, *library, "testSpinKernel");
            testSpinOut = device->makeBuffer(64);
        } catch (const platform::Error&) {
        }
        if (!testSpin || !testSpinOut) {
            testSpinFailed_ = true; // no stalls without the kernel
            testSpin = nullptr;
            return;
        }
    }
    const auto iterations = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(intSetting("testStallIters", 20'000'000), 1, std::numeric_limits<std::uint32_t>::max()));
    auto compute = cmd.makeComputeCommandEncoder();
    if (!compute) return;
    compute->setComputePipelineState(testSpin);
    compute->setBytes(&iterations, sizeof iterations, 0);
    compute->setBuffer(testSpinOut, 0, 1);
    compute->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
    compute->endEncoding();
    if (HitchLog::enabled()) HitchLog::note(platform::stringf("testStall spin %u", iterations));
}

} // namespace render
