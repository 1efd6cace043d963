/*
 * Runs the Earth's atmosphere through a frame: the eye probe, then the frame's record and sky,
 * then the tables and views in the pre-pass. Beside that it tracks whether a completed frame has
 * shown the current site's own sky. Site starts are numbered, each slot remembers the number its
 * frame draws, and the frame's completion raises `shownGeneration_` to it, which `siteSettled`
 * compares with the newest number.
 */
#include "renderer/passes/EarthPass.hpp"

#include "atmosphere/EarthEffects.hpp"
#include "data/resources/PlanetResources.hpp"
#include "renderer/passes/TerrainRenderer.hpp"

#include <mutex>

namespace renderer {

using render::PerfPipelineOwner;


EarthPass::EarthPass() = default;

EarthPass::~EarthPass() = default;

bool EarthPass::build(const PassBuild& context) {
    earth_ = std::make_unique<atmosphere::EarthEffects>(context.pipelines, context.formats.color,
                                                        context.formats.depth,
                                                        context.config.subsystems.atmosphere.earth);
    // What the Earth's pipelines need of the terrain pipelines and builds.
    auto host = context.config.pipelineHost<atmosphere::EarthEffects::Host>();
    host.debugViews = context.config.once.debugViews;
    host.airPerVertex = context.config.platform.cpuPaths.earthGroundAir;
    host.cloudVeilFromTable = context.config.platform.cpuPaths.earthCloudVeilAir;
    // Copies the flag rather than referring to `context`, since the host keeps this function after
    // `build` returns. With the flag off the camera is not tested at all.
    host.polar = [polar = context.config.once.polarTerrain](const data::CameraPose& camera,
                                                             const data::PlanetManifest& manifest) {
        return polar && TerrainRenderer::viewReachesPole(camera, manifest);
    };
    earth_->setHost(std::move(host));
    return true;
}

void EarthPass::onWorld(const WorldStep& step) {
    if (step.kind != WorldStep::Kind::prepare) return;
    earth_->prewarm(*step.manifest);
    earth_->preload(*step.manifest, *step.folder, *step.sites);
}

void EarthPass::onSite(const SiteStep& step) {
    earth_->forgetProbes();
    earth_->skyViewSiteStarts();
    // Frames still in flight carry the older number, so their completion cannot settle the new
    // site. If the count goes from 2 to 3 while a frame noted 2, `shownGeneration_` reaches 2 and
    // `siteSettled` stays false.
    ++siteGeneration_;
    // Only the Earth's frames draw its sky.
    if (!step.manifest || !step.manifest->earth) shownGeneration_.store(siteGeneration_);
}

void EarthPass::prepare(Stage stage, FrameContext& f) {
    atmosphere::EarthEffects& earth = *earth_;
    if (stage == Stage::eyeProbe) {
        f.eyeProbe = earth.eyeProbe(f.slot, *f.manifest);
        // Waiting for tables is reported only when there is no probe, so a frame that has one
        // never waits.
        f.eyeProbeAwaitsTables = !f.eyeProbe && earth.probeAwaitsTables(*f.manifest);
        return;
    }
    const double altitude = f.input->camera.altitude;
    f.earthEffects = earth_.get();
    f.earth = earth.prepare(f.slot, *f.manifest, f.planet->folder(), *f.input, f.enhanced, altitude,
                            f.uniforms.exposure, f.eye);
    // Changes the frame's uniforms in place, which is why `access` lists the sky as written in the
    // record stage.
    if (f.earth.active) earth.adjustSky(f.uniforms, altitude);
}

void EarthPass::encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) {
    encodeEffects(cmd, f);
    // Asked after the effects are encoded, so that this frame's sky-view work is counted. An
    // unsettled sky stores 0, which also wipes what an earlier frame left in the slot; slots
    // outside the array are not tracked.
    if (f.slot >= 0 && f.slot < int(slotShows_.size()))
        slotShows_[std::size_t(f.slot)].store(earth_->skyViewSettled() ? siteGeneration_ : 0);
}

void EarthPass::frameCompleted(int slot, bool) {
    if (slot < 0 || slot >= int(slotShows_.size())) return;
    // Taking the number and leaving 0 means one frame's note is passed on only once.
    const std::uint64_t shown = slotShows_[std::size_t(slot)].exchange(0);
    std::uint64_t last = shownGeneration_.load();
    // Raises the value and never lowers it. A failed exchange reloads `last`, so the loop ends
    // once another thread has stored the same or a higher number; a note of 0 never enters it.
    while (shown > last && !shownGeneration_.compare_exchange_weak(last, shown)) {
    }
}

bool EarthPass::siteSettled() { return shownGeneration_.load() >= siteGeneration_; }

void EarthPass::encodeEffects(gpu::CommandBuffer& cmd, FrameContext& f) {
    if (!f.earth.active) return;
    atmosphere::EarthEffects& earth = *earth_;
    const glm::dvec3 sunENU{f.uniforms.sunENU.x, f.uniforms.sunENU.y, f.uniforms.sunENU.z};
    earth.encodeTables(cmd, *f.manifest);
    // The first layer marked global supplies the probe's ground colour. A layer without the mark
    // counts as not global, and with no such layer the probe gets null.
    const data::LoadedLayer* firstGlobal = nullptr;
    for (const auto& layer : f.planet->globalLayers())
        if (!firstGlobal && layer.descriptor.global.value_or(false)) firstGlobal = &layer;
    const double altitude = f.input->camera.altitude;
    earth.encodeEyeProbe(cmd, f.uniformBuffer, *f.manifest, firstGlobal ? firstGlobal->color : nullptr, altitude);
    earth.encodeSkyView(cmd, f.uniformBuffer, sunENU, altitude);
    earth.encodeAerial(cmd, f.uniformBuffer, sunENU, altitude);
    earth.encodeGroundAir(cmd, f.uniformBuffer, f.groundVertexBuffer, f.instanceCount);
}

void EarthPass::perfOwners(const std::shared_ptr<void>& holder, PerfOwners& owners) {
    // The pointer shares ownership with `holder` but points at `earth_`, so releasing it never
    // deletes the effects on its own.
    owners.push_back(std::shared_ptr<PerfPipelineOwner>(holder, earth_.get()));
}

bool EarthPass::warm() {
    return !earth_->runningPrewarm();
}

FieldAccess EarthPass::access(Stage stage) const {
    using enum FrameField;
    switch (stage) {
    case Stage::eyeProbe: return {{}, {eyeProbe}};
    // Its air dims the sunlight above it.
    case Stage::record: return {{matrices, recordBase, exposure, eye, sky, sunlight}, {earth, sky}};
    // The air at the ground's vertices follows the vertices' pre-pass.
    case Stage::prepass: return {{matrices, recordBase, earth, recordBuffers, groundVertices}, {}};
    default: return {};
    }
}

} // namespace renderer
