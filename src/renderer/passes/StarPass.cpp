/*
 * Draws the Sun's own world and tones the sky down where the Sun's filters take over. The record
 * stage edits uniforms that the sky has already filled; encode makes the star view, which the
 * occulter's slot draws with afterwards. A new site may ask for drawing ahead, which goes on until
 * a normal draw succeeds. The renderer is shared with the occulter and, through connect in
 * SpacePass, with space scenes.
 */
#include "renderer/passes/StarPass.hpp"

#include "data/resources/PlanetResources.hpp"
#include "render/frame/QualityTarget.hpp"
#include "renderer/passes/OcculterPass.hpp"
#include "space/StarSpacePass.hpp"

#include <algorithm>

namespace renderer {

using render::FrameInput;
using render::FrameStatistics;

bool StarPass::build(const PassBuild& context) {
    star_ = space::StarRenderer::make(context.pipelines, context.formats.color, context.formats.depth,
                                      context.config.subsystems.space.star);
    return true;
}

// The slot keeps a reference to this pass's pointer, so it sees whatever renderer build sets, and
// the pass must outlive it.
std::unique_ptr<FramePass> StarPass::occulterSlot() const { return std::make_unique<OcculterPass>(star_); }

void StarPass::addStatistics(FrameStatistics& statistics) const {
    // Without a renderer the statistics keep the values they came with.
    if (!star_) return;
    statistics.sunChannel = star_->caption().channel();
    statistics.sunDetail = star_->caption().detail();
}

void StarPass::onWorld(const WorldStep& step) {
    if (step.kind == WorldStep::Kind::preload && star_) star_->preload(*step.planet);
}

void StarPass::onSite(const SiteStep& step) {
    // Space scenes draw the Sun through their own pass, which never draws ahead.
    const data::Tour::Site* site = step.site;
    const bool sunWorld = step.manifest && step.manifest->isStar();
    // Worked out afresh for each site, so a request left from the previous one is dropped. It
    // takes a star world and a site that names at least one channel.
    aheadPending_ = star_ && sunWorld && site && site->star && site->star->channels && !site->star->channels->empty();
}

void StarPass::prepare(Stage, FrameContext& f) {
    const FrameInput& in = *f.input;
    gpu::NBFrameUniforms& u = f.uniforms;
    if (f.manifest->isStar()) {
        // In the star's world the Sun is drawn by its own renderer, so the sky's disc and glare
        // are switched off.
        u.skyFlags &= ~(gpu::NBSkyFlags::sunDisc | gpu::NBSkyFlags::sunGlare);
    } else if (!in.space && star_) {
        // Planet frames empty the caption, so the statistics stop naming a channel of the Sun seen
        // earlier; space frames leave it alone.
        star_->caption().clear();
    }
    if (in.space && in.star && in.star->channels && !in.star->channels->empty()) {
        const auto [filter, hAlpha] = space::StarSpacePass::viewWeights(
            *in.star, in.space->siteTime, star_ ? star_->settings().spaceView : std::nullopt);
        // The share of the unfiltered view: weights of 0.5 and 0.25 leave 0.25. Weights that add
        // up to more than 1 are held at 0, where the stars are switched off as well. The factor
        // multiplies in place, so it must be applied once per frame.
        const double k = std::max(0.0, 1 - filter - hAlpha);
        u.sun[2] *= static_cast<float>(k);
        u.stars[0] *= static_cast<float>(k);
        u.eyeGrid[2] *= static_cast<float>(k);
        if (k <= 0) u.skyFlags &= ~gpu::NBSkyFlags::stars;
    }
}

void StarPass::encode(gpu::RenderEncoder& encoder, FrameContext& f) {
    space::StarRenderer& star = *star_;
    // Stored before the assets are checked, so the occulter has its view even while they are
    // missing.
    f.starView = star.view(*f.input, *f.manifest, f.proj, f.aspect, f.uniforms.exposure, f.drawableSize.height, f.enhanced);
    const glm::dvec3 sunColour(glm::vec3(f.uniforms.sunColor));
    const auto assets = star.assets(*f.planet);
    // Leaves aheadPending_ set, so the drawing ahead happens once the assets are there.
    if (!assets) return;
    // The first frame of a site is drawn under the black it fades in from.
    if (aheadPending_) {
        const gpu::ScissorRect frameScissor{0, 0, static_cast<std::uint32_t>(f.renderSize.width),
                                            static_cast<std::uint32_t>(f.renderSize.height)};
        star.encodeAhead(encoder, *assets, f.manifest->radius, *f.starView, sunColour, frameScissor);
    }
    // The request ends when encode reports success; until then the next frames draw ahead again.
    if (star.encode(encoder, *assets, f.manifest->radius, *f.starView, f.slot, sunColour)) aheadPending_ = false;
}

void StarPass::perfOwners(const std::shared_ptr<void>&, PerfOwners& owners) {
    // The star is held by a shared_ptr already, so it goes in as it is, without the holder.
    if (star_) owners.push_back(star_);
}

bool StarPass::takesBranch(const FrameContext& f) const { return f.manifest->isStar() && star_; }

FieldAccess StarPass::access(Stage stage) const {
    using enum FrameField;
    switch (stage) {
    // The Sun's filters weight the sunlight.
    case Stage::record: return {{sky, sunlight}, {sky, sunlight}};
    case Stage::main: return {{matrices, drawableSize, exposure, sky}, {starView}};
    default: return {};
    }
}

} // namespace renderer
