/*
 * Feeds a giant renderer that may be absent: the exposure stage sets its disc gain, and `encode`
 * draws the disc and rings. `takesBranch` claims a frame only while the renderer exists, and
 * `encode` relies on that.
 */
#include "renderer/passes/GiantPass.hpp"

#include "data/resources/PlanetResources.hpp"
#include "giants/GiantRenderer.hpp"

namespace renderer {

using render::PerfPipelineOwner;

GiantPass::GiantPass() = default;

GiantPass::~GiantPass() = default;

bool GiantPass::build(const PassBuild& context) {
    lowEnd_ = context.config.lowEnd;
    giant_ = giants::GiantRenderer::make(context.pipelines, context.formats.color,
                                         context.formats.depth, context.config.subsystems.giants.giant);
    return true;
}

// The renderer held before is destroyed here. Passing null makes `takesBranch` refuse giant worlds
// from then on.
void GiantPass::use(std::unique_ptr<giants::GiantRenderer> giant) { giant_ = std::move(giant); }

void GiantPass::onWorld(const WorldStep& step) {
    // Only low-end devices load the planet ahead in this step.
    if (step.kind == WorldStep::Kind::preload && lowEnd_ && giant_) giant_->preload(*step.planet);
}

void GiantPass::prepare(Stage, FrameContext& f) {
    if (giant_) giant_->diskGain = static_cast<float>(f.diskGain);
}

void GiantPass::encode(gpu::RenderEncoder& encoder, FrameContext& f) {
    // Set on every draw, before `encode`, because the renderer keeps the value from frame to
    // frame.
    giant_->ringsHandedOver = f.ringsHandedOver;
    giant_->encode(encoder, f.uniformBuffer, *f.planet, *f.input, f.enhanced, f.drawableSize.height, f.slot,
                   f.detailTier, f.settings.giant);
}

void GiantPass::perfOwners(const std::shared_ptr<void>& holder, PerfOwners& owners) {
    if (giant_) owners.push_back(std::shared_ptr<PerfPipelineOwner>(holder, giant_.get()));
}

bool GiantPass::takesBranch(const FrameContext& f) const { return f.manifest->isGiant() && giant_; }

FieldAccess GiantPass::access(Stage stage) const {
    using enum FrameField;
    switch (stage) {
    case Stage::exposure: return {{diskGain}, {}};
    case Stage::main: return {{drawableSize, recordBuffers, ringsHandedOver}, {}};
    default: return {};
    }
}

} // namespace renderer
