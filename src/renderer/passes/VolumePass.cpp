/*
 * Runs the haze and plume effects of a frame by handing each stage to one VolumeEffects object,
 * which build makes. In the record stage prepare turns the camera, world and settings into
 * f.volume, and the encode methods read that result to decide what to draw. An active result also
 * changes the frame's exposure and sky. build has to come first, since the stage methods
 * dereference the object it makes.
 */
#include "renderer/passes/VolumePass.hpp"

#include "atmosphere/VolumeEffects.hpp"
#include "render/frame/FrameUniforms.hpp"

#include <mutex>

namespace renderer {

namespace FrameUniforms = render::FrameUniforms;
using render::PerfPipelineOwner;

VolumePass::VolumePass() = default;

VolumePass::~VolumePass() = default;

bool VolumePass::build(const PassBuild& context) {
    volume_ = std::make_unique<atmosphere::VolumeEffects>(context.pipelines, context.formats.color,
                                                          context.formats.depth,
                                                          context.config.subsystems.atmosphere.volume);
    // auto takes a copy, so the step count set next reaches these effects without changing the
    // shared configuration.
    auto host = context.config.pipelineHost<atmosphere::VolumeEffects::Host>();
    host.horizonHalfSteps = context.config.platform.cpuPaths.hazeHorizonSteps;
    volume_->setHost(std::move(host));
    return true;
}

void VolumePass::onWorld(const WorldStep& step) {
    if (step.kind == WorldStep::Kind::prepare) volume_->prewarm(*step.manifest);
}

void VolumePass::prepare(Stage, FrameContext& f) {
    atmosphere::VolumeEffects& volume = *volume_;
    const gpu::NBFrameUniforms& u = f.uniforms;
    atmosphere::VolumeEffects::View view;
    view.right = glm::dvec3(u.cameraRight);
    view.up = glm::dvec3(u.cameraUp);
    view.back = glm::dvec3(u.cameraBack);
    view.tanHalfFovY = f.tanHalfFov;
    view.aspect = f.aspect;
    view.drawableHeight = f.renderSize.height;
    f.volume = volume.prepare(f.slot, *f.manifest, *f.input, f.cameraAltitude, f.enhanced, view, f.settings.haze);
    f.volumeEffects = volume_.get();
    // An inactive result leaves the exposure and sky in the uniforms as they came.
    if (f.volume.active()) {
        FrameUniforms::multiplyExposure(f.uniforms, f.volume.exposure);
        volume.adjustSky(f.uniforms, *f.manifest, f.cameraAltitude);
    }
}

void VolumePass::encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) {
    // A world with clouds encodes nothing here, and encode leaves out its plumes on the same test.
    if (f.manifest->clouds) return;
    if (f.volume.skyLimb) volume_->encodeLimb(cmd, f.uniformBuffer);
    if (f.volume.active()) volume_->encodePrepass(cmd, f.uniformBuffer);
}

void VolumePass::encode(gpu::RenderEncoder& encoder, FrameContext& f) {
    if (f.volume.plumes && !f.manifest->clouds) volume_->encodePlumes(encoder, f.uniformBuffer);
}

void VolumePass::perfOwners(const std::shared_ptr<void>& holder, PerfOwners& owners) {
    // The new pointer shares ownership with holder but points at the effects, so holder must be
    // what keeps this pass, and with it volume_, alive.
    owners.push_back(std::shared_ptr<PerfPipelineOwner>(holder, volume_.get()));
}

bool VolumePass::warm() {
    return !volume_->runningPrewarm();
}

FieldAccess VolumePass::access(Stage stage) const {
    using enum FrameField;
    switch (stage) {
    // Its haze dims the sunlight above it.
    case Stage::record: return {{matrices, recordBase, exposure, sky, sunlight}, {volume, exposure, sky}};
    case Stage::prepass:
    case Stage::main: return {{volume, recordBuffers}, {}};
    default: return {};
    }
}

} // namespace renderer
