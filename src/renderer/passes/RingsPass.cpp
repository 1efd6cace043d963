/*
 * Lets a giant's rings adjust the frame before they are drawn. The near plane comes first, then
 * the exposure and the disc gain that depends on it, then a pre-pass whose outcome decides whether
 * encode draws. ringWorld is the gate for the per-frame preparation: it gives no renderer for a
 * world that is not a giant.
 */
#include "renderer/passes/RingsPass.hpp"

#include "data/resources/PlanetResources.hpp"
#include "giants/RingRenderer.hpp"
#include "render/frame/FrameUniforms.hpp"

namespace renderer {

namespace FrameUniforms = render::FrameUniforms;
using render::FrameInput;
using render::PerfPipelineOwner;

RingsPass::RingsPass() = default;

RingsPass::~RingsPass() = default;

bool RingsPass::build(const PassBuild& context) {
    lowEnd_ = context.config.lowEnd;
    rings_ = giants::RingRenderer::make(context.pipelines, context.formats.color,
                                        context.formats.depth, context.config.subsystems.giants.rings);
    return true;
}

void RingsPass::onWorld(const WorldStep& step) {
    // Loads ahead on low-end configurations alone; the planet is read just for preload steps.
    if (step.kind == WorldStep::Kind::preload && lowEnd_ && rings_) rings_->preload(*step.planet);
}

void RingsPass::prepare(Stage stage, FrameContext& f) {
    giants::RingRenderer* rings = ringWorld(f);
    if (!rings) return;
    const FrameInput& in = *f.input;
    if (stage == Stage::nearPlane) {
        f.ownedNearPlane = rings->nearPlane(in, f.planet.get());
        return;
    }
    // The scale goes in before the disc gain is worked out, because diskGain reads the exposure
    // already changed: with an exposure of 2 and a scale of 0.5 it sees 1. Without a gain from the
    // rings the value is 1, which changes nothing.
    if (const auto scale = rings->exposureScale(in, f.planet.get())) FrameUniforms::multiplyExposure(f.uniforms, *scale);
    // Only a giant's disc takes the gain.
    f.diskGain = rings->diskGain(in, f.planet.get(), f.uniforms.exposure, f.settings.ringDiskExposure).value_or(1);
}

void RingsPass::encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) {
    giants::RingRenderer* rings = ringWorld(f);
    // The giant leaves the near part of its rings to these when they own the frame.
    f.ringsHandedOver = rings && rings->owns(*f.input, f.planet.get());
    // Assigned in every pre-pass, so a frame without rings clears the last frame's result and
    // encode stays idle.
    drawn_ = rings && rings->encodePrepass(cmd, *f.input, *f.planet, f.uniformBuffer, f.enhanced,
                                           f.drawableSize.height, f.slot);
}

void RingsPass::encode(gpu::RenderEncoder& encoder, FrameContext& f) {
    if (drawn_ && rings_) rings_->encode(encoder, f.uniformBuffer, f.slot);
}

void RingsPass::perfOwners(const std::shared_ptr<void>& holder, PerfOwners& owners) {
    if (rings_) owners.push_back(std::shared_ptr<PerfPipelineOwner>(holder, rings_.get()));
}

// Null has two causes, a world that is not a giant or a renderer that make did not deliver;
// callers treat both alike.
giants::RingRenderer* RingsPass::ringWorld(const FrameContext& f) const {
    return f.manifest->isGiant() ? rings_.get() : nullptr;
}

FieldAccess RingsPass::access(Stage stage) const {
    using enum FrameField;
    switch (stage) {
    case Stage::nearPlane: return {{}, {ownedNearPlane}};
    case Stage::exposure: return {{exposure}, {exposure, diskGain}};
    case Stage::prepass: return {{drawableSize, recordBuffers}, {ringsHandedOver}};
    case Stage::main: return {{recordBuffers}, {}};
    default: return {};
    }
}

} // namespace renderer
