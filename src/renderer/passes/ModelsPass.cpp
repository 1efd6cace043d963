/*
 * Keeps one model renderer in step with the world, the site and the options, and puts its result
 * for the frame where later drawing can find it. prepare fills the frame's models and renderer
 * pointer, and in worlds with terrain encodePrepass then encodes from the frame's heights and
 * colours. build comes before everything else, since the other methods count on the renderer being
 * there.
 */
#include "renderer/passes/ModelsPass.hpp"

#include "terrain/ModelRenderer.hpp"

namespace renderer {

using render::PerfPipelineOwner;

ModelsPass::ModelsPass(const FrameResources& resources) : resources_(resources) {}

ModelsPass::~ModelsPass() = default;

bool ModelsPass::build(const PassBuild& context) {
    models_ = std::make_unique<terrain::ModelRenderer>(context.pipelines, context.formats.color,
                                                       context.formats.depth, context.config.subsystems.terrain.models);
    models_->setDebugViews(context.config.once.debugViews);
    return true;
}

void ModelsPass::onWorld(const WorldStep& step) {
    if (step.kind == WorldStep::Kind::prewarm) models_->prewarmPipelines();
}

void ModelsPass::onSite(const SiteStep& step) {
    models_->setSite(step.site->spacecraft);
}

void ModelsPass::applyOptions(const PassOptions& options) { models_->missionTime = options.landersShown; }

void ModelsPass::prepare(Stage, FrameContext& f) {
    // Frames without terrain skip encodePrepass, while warm() waits for pending warm draws, so
    // these are cancelled before the renderer prepares the frame.
    if (!f.terrainWorld) models_->cancelWarmDraws();
    f.models = models_->prepare(f.slot, *f.input, *f.manifest, f.viewProj, f.drawableSize.height, *f.clipmap,
                                f.groundHeight);
    if (!f.terrainWorld) models_->frameWithoutGround();
    f.modelRenderer = models_.get();
}

void ModelsPass::frameCompleted(int slot, bool) { models_->frameCompleted(slot); }

void ModelsPass::encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) {
    if (f.terrainWorld)
        models_->encodePrepass(cmd, f.uniformBuffer, f.heights, f.colours, resources_.heightSampler,
                               resources_.colorSampler);
}

void ModelsPass::perfOwners(const std::shared_ptr<void>& holder, PerfOwners& owners) {
    // The entry shares the holder's ownership and merely points at the renderer, so it keeps the
    // holder alive and never deletes the renderer itself.
    owners.push_back(std::shared_ptr<PerfPipelineOwner>(holder, models_.get()));
}

bool ModelsPass::warm() { return models_->siteSettled() && !models_->warmDrawsPending(); }

// A new site's fade-in waits until one of its frames has shown its craft as they stay.
bool ModelsPass::siteSettled() {
    return models_->siteSettled() && !models_->siteWarmDrawsPending() && models_->siteCraftShown();
}

// The first list holds the frame fields a stage reads, the second those it writes.
FieldAccess ModelsPass::access(Stage stage) const {
    using enum FrameField;
    switch (stage) {
    case Stage::draw: return {{matrices, drawableSize, ground}, {models}};
    case Stage::prepass: return {{recordBuffers, encoding}, {}};
    default: return {};
    }
}

} // namespace renderer
