/*
 * Carries a frame through the comet renderer: the comets' light goes into the eye's background
 * first, then the record stage prepares them with the finished exposure and eye, and `encode`
 * draws them.
 */
#include "renderer/passes/CometsPass.hpp"

#include "giants/CometRenderer.hpp"

namespace render {

CometsPass::CometsPass() = default;

CometsPass::~CometsPass() = default;

bool CometsPass::build(const PassBuild& context) {
    comets_ = giants::CometRenderer::make(*context.device, *context.library, context.formats.color,
                                          context.formats.depth);
    // Succeeds even when `make` gave no renderer; the later methods check `comets_` and then do
    // nothing.
    return true;
}

void CometsPass::onSite(const SiteStep&) {
    if (comets_) comets_->beginSite();
}

void CometsPass::prepare(Stage stage, FrameContext& f) {
    if (!comets_) return;
    // The exposure and `f.eye` are read only in the other branch, because the eye stage comes
    // before they are settled.
    if (stage == Stage::eye)
        comets_->addEyeBackground(f.eyeFrame, *f.input, f.aspect);
    else
        comets_->prepare(*f.input, *f.manifest, f.uniforms.exposure, f.uniforms.skyExtinction, f.eye);
}

void CometsPass::encode(gpu::RenderEncoder& encoder, FrameContext& f) {
    if (comets_) comets_->encode(encoder, f.uniformBuffer);
}

FieldAccess CometsPass::access(Stage stage) const {
    using enum FrameField;
    switch (stage) {
    case Stage::eye: return {{eyeFrame}, {eyeFrame}}; // adds its light to the eye's background
    case Stage::record: return {{exposure, sky, eye}, {}};
    case Stage::main: return {{recordBuffers}, {}};
    default: return {};
    }
}

} // namespace render
