/*
 * Prepares a mesh body in the pre-pass and draws it in its branch. The pre-pass leaves its outcome
 * in `drawn_` for `encode` and in `f.coma` for the coma's pass, so it must run before both in each
 * frame.
 */
#include "renderer/passes/MeshBodyPass.hpp"

#include "data/resources/PlanetResources.hpp"
#include "renderer/passes/ComaPass.hpp"
#include "terrain/MeshBodyRenderer.hpp"

namespace renderer {

MeshBodyPass::MeshBodyPass() = default;

MeshBodyPass::~MeshBodyPass() = default;

bool MeshBodyPass::build(const PassBuild& context) {
    meshBody_ = std::make_unique<terrain::MeshBodyRenderer>(context.pipelines, context.formats.color,
                                                            context.formats.depth, context.config.subsystems.terrain.meshBody);
    return true;
}

void MeshBodyPass::onWorld(const WorldStep& step) {
    if (step.kind == WorldStep::Kind::preload) meshBody_->preload(*step.planet);
}

// Null until `build` has run, so sharing has to come after it.
void MeshBodyPass::share(PassShares& shares) const { shares.meshBody = meshBody_.get(); }

std::unique_ptr<FramePass> MeshBodyPass::comaSlot(const FrameResources& resources) const {
    // The coma's pass refers to the `meshBody_` pointer itself, so it sees a renderer built later,
    // and this pass must outlive it.
    return std::make_unique<ComaPass>(meshBody_, resources);
}

void MeshBodyPass::encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) {
    // Cleared before the early return, so a frame of another world does not inherit the last
    // result.
    drawn_ = f.coma = false;
    if (!f.manifest->isMeshBody()) return;
    const terrain::MeshBodyRenderer::FrameContext context{*f.input,   *f.manifest, f.proj,         f.view,
                                                          f.uniforms.exposure, f.enhanced, f.drawableSize, f.slot};
    drawn_ = meshBody_->prepare(cmd, *f.planet, context);
    f.coma = drawn_ && meshBody_->wantsComa(f.enhanced);
}

void MeshBodyPass::encode(gpu::RenderEncoder& encoder, FrameContext& f) {
    if (drawn_ && !(f.debugFlags & gpu::NBDebugFlags::hideGeometry)) meshBody_->encodeMesh(encoder, f.wireframe);
}

bool MeshBodyPass::warm() { return meshBody_->isWarm(); }

bool MeshBodyPass::takesBranch(const FrameContext& f) const { return f.manifest->isMeshBody(); }

FieldAccess MeshBodyPass::access(Stage stage) const {
    using enum FrameField;
    return stage == Stage::prepass ? FieldAccess{{matrices, drawableSize, exposure}, {coma}} : FieldAccess{};
}

} // namespace renderer
