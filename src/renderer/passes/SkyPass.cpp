#include "renderer/passes/SkyBodiesPass.hpp"

#include "atmosphere/EyeAdaptation.hpp"
#include "atmosphere/EyeStars.hpp"
#include "atmosphere/SkyPlanets.hpp"
#include "atmosphere/SkyRenderer.hpp"
#include "renderer/passes/CloudDeckPass.hpp"

namespace render {

SkyBodiesPass::SkyBodiesPass(atmosphere::EyeAdaptation& eye) : eye_(eye) {}

SkyBodiesPass::~SkyBodiesPass() = default;

bool SkyBodiesPass::build(const PassBuild& context) {
    sky_ = atmosphere::SkyRenderer::make(*context.device, *context.library, context.formats.color,
                                         context.formats.depth);
    return true;
}

std::unique_ptr<FramePass> SkyBodiesPass::cloudDeckSlot() const { return std::make_unique<CloudDeckPass>(sky_); }

void SkyBodiesPass::connect(const PassShares&) {
    // The eye counts the stars the sky loaded, without reading the catalogue again.
    eye_.setStarSource([this] {
        std::vector<atmosphere::EyeStar> stars;
        if (sky_)
            for (const gpu::NBStar& s : sky_->stars()) stars.push_back({s.x, s.y, s.z, s.flux});
        return stars;
    });
}

void SkyBodiesPass::onSite(const SiteStep& step) {
    if (!sky_ || !sky_->planets) return;
    for (const data::Tour::Site* site : step.prefetch) sky_->planets->prefetch(site->sky, step.enhanced);
}

void SkyBodiesPass::frameCompleted(int slot, bool drewSun) {
    if (sky_) sky_->frameCompleted(slot, drewSun);
}

void SkyBodiesPass::prepare(Stage stage, FrameContext& f) {
    if (stage == Stage::record) f.skyBodies = sky_.get();
    if (!sky_) return;
    if (stage == Stage::sunVisibility) {
        sky_->sunVisibleOverride = f.spaceSunVisibility;
        f.sunVisible = sky_->sunVisible();
    } else {
        sky_->fill(f.uniforms, *f.input, *f.manifest, f.drawableSize.height, f.drawableSize.width, f.viewProj,
                   f.cameraAltitude, f.slot, f.eye);
    }
}

void SkyBodiesPass::encodePrepass(gpu::CommandBuffer&, FrameContext& f) {
    if (sky_) sky_->beginFrame(*f.pass);
}

void SkyBodiesPass::encode(gpu::RenderEncoder& encoder, FrameContext& f) {
    if (sky_) sky_->encode(encoder, f.uniformBuffer, f.uniforms.skyFlags, nullptr);
}

void SkyBodiesPass::perfOwners(const std::shared_ptr<void>& holder,
                               std::vector<std::shared_ptr<PerfPipelineOwner>>& owners) {
    if (sky_) owners.push_back(std::shared_ptr<PerfPipelineOwner>(holder, sky_.get()));
    if (sky_ && sky_->planets) owners.push_back(std::shared_ptr<PerfPipelineOwner>(holder, sky_->planets.get()));
}

FieldAccess SkyBodiesPass::access(Stage stage) const {
    using enum FrameField;
    switch (stage) {
    case Stage::sunVisibility: return {{spaceSunVisibility}, {sunVisible}};
    case Stage::record: return {{matrices, eye}, {sky, sunlight, skyBodies}};
    case Stage::prepass: return {{encoding}, {}};
    case Stage::main: return {{sky, recordBuffers}, {}};
    default: return {};
    }
}

} // namespace render
