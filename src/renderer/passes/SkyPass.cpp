/*
 * Feeds the sky renderer from the frame and passes its findings on to other users. The Sun's
 * visibility is settled first, the record stage then fills the sky's uniforms, the pre-pass starts
 * the renderer's frame, and encode draws with the flags in the record. The loaded stars also go to
 * the eye adaptation. Without a sky renderer the steps do nothing, apart from clearing the frame's
 * pointer to it.
 */
#include "renderer/passes/SkyPass.hpp"

#include "atmosphere/EyeAdaptation.hpp"
#include "atmosphere/EyeStars.hpp"
#include "atmosphere/SkyPlanets.hpp"
#include "atmosphere/SkyRenderer.hpp"
#include "renderer/passes/CloudDeckPass.hpp"

namespace renderer {

using render::PerfPipelineOwner;

SkyPass::SkyPass(atmosphere::EyeAdaptation& eye) : eye_(eye) {}

SkyPass::~SkyPass() = default;

bool SkyPass::build(const PassBuild& context) {
    sky_ = atmosphere::SkyRenderer::make(context.pipelines, context.formats.color,
                                         context.formats.depth, context.config.subsystems.atmosphere.sky);
    return true;
}

// The slot is given the owning pointer by reference, as a unique_ptr cannot be copied; the
// renderer still belongs to this pass.
std::unique_ptr<FramePass> SkyPass::cloudDeckSlot() const { return std::make_unique<CloudDeckPass>(sky_); }

void SkyPass::connect(const PassShares&) {
    // The eye counts the stars the sky loaded, without reading the catalogue again.
    eye_.setStarSource([this] {
        // sky_ is looked up at each call, so without a sky the eye gets an empty list. The
        // callback captures this pass and may be called only while the pass lives.
        std::vector<atmosphere::EyeStar> stars;
        if (sky_)
            for (const gpu::NBStar& s : sky_->stars()) stars.push_back({s.x, s.y, s.z, s.flux});
        return stars;
    });
}

void SkyPass::onSite(const SiteStep& step) {
    if (!sky_ || !sky_->planets) return;
    for (const data::Tour::Site* site : step.prefetch) sky_->planets->prefetch(site->sky, step.enhanced);
}

void SkyPass::frameCompleted(int slot, bool drewSun) {
    if (sky_) sky_->frameCompleted(slot, drewSun);
}

void SkyPass::prepare(Stage stage, FrameContext& f) {
    // Set before the null check, so that a missing sky leaves a null pointer in the frame and not
    // an older one.
    if (stage == Stage::record) f.skyRenderer = sky_.get();
    if (!sky_) return;
    if (stage == Stage::sunVisibility) {
        // The view stage must have run: SpacePass writes this value there, and leaves it empty for
        // frames that are not space frames.
        sky_->sunVisibleOverride = f.spaceSunVisibility;
        f.sunVisible = sky_->sunVisible();
    } else {
        sky_->fill(f.uniforms, *f.input, *f.manifest, f.drawableSize.height, f.drawableSize.width, f.viewProj,
                   f.cameraAltitude, f.slot, f.eye);
    }
}

void SkyPass::encodePrepass(gpu::CommandBuffer&, FrameContext& f) {
    if (sky_) sky_->beginFrame(*f.pass);
}

void SkyPass::encode(gpu::RenderEncoder& encoder, FrameContext& f) {
    if (sky_) sky_->encode(encoder, f.uniformBuffer, f.uniforms.skyFlags, nullptr);
}

void SkyPass::perfOwners(const std::shared_ptr<void>& holder, PerfOwners& owners) {
    if (sky_) owners.push_back(std::shared_ptr<PerfPipelineOwner>(holder, sky_.get()));
    // The planets' renderer hangs off the sky's and is listed separately; both entries share the
    // holder's ownership.
    if (sky_ && sky_->planets) owners.push_back(std::shared_ptr<PerfPipelineOwner>(holder, sky_->planets.get()));
}

FieldAccess SkyPass::access(Stage stage) const {
    using enum FrameField;
    switch (stage) {
    case Stage::sunVisibility: return {{spaceSunVisibility}, {sunVisible}};
    case Stage::record: return {{matrices, drawableSize, eye}, {sky, sunlight, skyRenderer}};
    // The main pass counts the Sun's pixels into its visibility results.
    case Stage::prepass: return {{encoding}, {visibilityResults}};
    case Stage::main: return {{sky, recordBuffers}, {}};
    default: return {};
    }
}

} // namespace renderer
