/*
 * Turns a space input into a SpaceFrame and draws it with the space renderer and the passes
 * attached to it. The view stage finds the Sun's visibility, the record stage adjusts the sky and
 * lays out the labels, and the pre-pass builds the frame that encode draws later. Sibling passes
 * supply the weather and Sun drawing through connect, which therefore follows build. The frame's
 * optional fields are reset when there is no space input, so nothing of an earlier scene lingers.
 */
#include "renderer/passes/SpacePass.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "space/CMESpacePass.hpp"
#include "space/SpaceModelPass.hpp"
#include "space/SpaceRenderer.hpp"
#include "space/StarRenderer.hpp"
#include "space/StarSpacePass.hpp"

#include <glm/geometric.hpp>

#include <algorithm>

namespace renderer {

using render::FrameInput;

SpacePass::SpacePass() = default;

SpacePass::~SpacePass() = default;

bool SpacePass::build(const PassBuild& context) {
    // Factory, formats and switches are kept because connect needs them later to make the Sun's
    // and the models' passes.
    pipelines_ = context.pipelines;
    formats_ = context.formats;
    spaceSun_ = context.config.construction.spaceSun;
    logModels_ = context.config.subsystems.space.logModels;
    space_ = space::SpaceRenderer::make(context.pipelines, context.formats.color, context.formats.depth,
                                        context.config.subsystems.space.baseInstance);
    return true;
}

void SpacePass::connect(const PassShares& shares) {
    if (!space_) return;
    // The weather pass must already be shared here; SpaceWeatherPass creates it in build. It joins
    // the list ahead of the models.
    shares.spaceWeather->space = space_.get();
    space_->passes.push_back(shares.spaceWeather);
    // Without a shared star renderer, or with spaceSun off, the space renderer's sunPass is left
    // as it was.
    if (shares.star && spaceSun_) space_->sunPass = std::make_shared<space::StarSpacePass>(shares.star, pipelines_->device());
    space_->passes.push_back(
        std::make_shared<space::SpaceModelPass>(*pipelines_, formats_.color, formats_.depth, logModels_));
}

// Takes ownership. A null argument makes built() and takesBranch false, and the record stage then
// clears the labels.
void SpacePass::use(std::unique_ptr<space::SpaceRenderer> space) { space_ = std::move(space); }

void SpacePass::prepare(Stage stage, FrameContext& f) {
    const FrameInput& in = *f.input;
    if (stage == Stage::view) {
        // Empty means that this is no space frame; the sky takes the value as its override in the
        // sunVisibility stage.
        f.spaceSunVisibility = in.space ? std::optional<double>(space::SpaceRenderer::sunVisibility(
                                              *in.space, f.viewProj, f.drawableSize, in.camera.fovYDeg))
                                        : std::nullopt;
    } else if (in.space) {
        // Static, so the sky is adjusted even without a space renderer. It changes uniforms in
        // place, so the sky has to be filled before.
        space::SpaceRenderer::adjustSky(f.uniforms, *in.space);
        // The drawable's size as the CPU half sees it: the labels are laid out with this frame.
        if (space_)
            f.spaceLabels = space::SpaceRenderer::projectLabels(*in.space, f.viewProj, f.drawableSize);
        else
            f.spaceLabels.reset();
    } else {
        f.spaceLabels.reset();
    }
}

void SpacePass::encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) {
    // Cleared first, so that a frame without a space input cannot take the space branch with an
    // old frame.
    f.spaceFrame.reset();
    if (!f.input->space) return;
    space::SpaceFrame frame = spaceFrame(f);
    if (space_) space_->prepare(cmd, frame);
    // Stored after prepare has worked on it, so encode gets the prepared state.
    f.spaceFrame = std::move(frame);
}

void SpacePass::encode(gpu::RenderEncoder& encoder, FrameContext& f) {
    // Relies on takesBranch having held: it vouches for the renderer and the space frame, and a
    // space frame is made only from a space input.
    space_->encode(encoder, *f.spaceFrame, *f.input->space, f.skyRenderer, f.uniforms.skyFlags,
                   data::f4(f.viewProj), f.slot);
}

space::SpaceFrame SpacePass::spaceFrame(const FrameContext& f) {
    const FrameInput& in = *f.input;
    const auto& s = *in.space;
    space::SpaceFrame frame;
    frame.siteId = s.scene ? s.scene->siteId() : std::string();
    frame.siteTime = s.siteTime;
    frame.tdb = s.tdb;
    frame.cameraPosition = s.camera.position;
    frame.forward = s.camera.forward;
    // The cross product is normalised since forward and up need not be at right angles; they must
    // not be parallel, which would leave no direction.
    frame.right = glm::normalize(glm::cross(s.camera.forward, s.camera.up));
    frame.up = s.camera.up;
    frame.viewProj = f.viewProj;
    frame.nearPlane = f.nearPlane;
    frame.pixelAngle = f.pixelAngle;
    frame.drawableSize = f.drawableSize;
    frame.exposure = f.uniforms.exposure;
    // Sunlight relative to 1 AU falls with the square of the distance: at 0.5 AU the ratio is 2
    // and the irradiance 4, at 2 AU it is 0.25. The floor of 1 metre avoids a division by zero at
    // the origin.
    const double au = 1.495978707e11 / std::max(glm::length(s.camera.position), 1.0);
    frame.sunIrradianceAtCamera = au * au;
    frame.uniforms = f.uniformBuffer;
    frame.bodies = s.bodies;
    frame.enhanced = f.enhanced;
    frame.star = in.star;
    frame.cme = in.cme;
    // The facing needs an imaged face, a scene and an end camera; if one is lacking it keeps its
    // default.
    if (in.star && in.star->faceImaged.value_or(false) && s.scene)
        if (const auto end = space::StarSpacePass::endCamera(*s.scene))
            frame.sunFacing = space::SunFacing{end->first, end->second};
    return frame;
}

// Both checks count, since the pre-pass stores a space frame even when there is no renderer to
// draw it.
bool SpacePass::takesBranch(const FrameContext& f) const { return f.spaceFrame.has_value() && space_; }

FieldAccess SpacePass::access(Stage stage) const {
    using enum FrameField;
    switch (stage) {
    case Stage::view: return {{matrices, drawableSize}, {spaceSunVisibility}};
    // A space frame scales the sunlight by the camera's distance.
    case Stage::record: return {{matrices, drawableSize, sky, sunlight}, {sky, sunlight, spaceLabels}};
    case Stage::prepass: return {{matrices, drawableSize, exposure, recordBuffers}, {spaceFrame}};
    case Stage::main: return {{matrices, sky, skyRenderer, spaceFrame}, {}};
    default: return {};
    }
}

} // namespace renderer
