/*
 * Keeps the label probe's anchors in step with the site and gives it each frame. A site start
 * replaces the anchors; the pre-pass then either reports the space pass's labels straight to the
 * listener or runs the probe, with an occlusion test added for mesh bodies.
 */
#include "renderer/passes/LabelPass.hpp"

#include "data/resources/PlanetResources.hpp"
#include "overlay/LabelProbe.hpp"
#include "terrain/MeshBodyRenderer.hpp"

#include <cmath>
#include <numbers>

namespace renderer {

using render::FrameInput;

LabelPass::LabelPass(const FrameResources& resources) : resources_(resources) {}

LabelPass::~LabelPass() = default;

bool LabelPass::build(const PassBuild& context) {
    probe_ = std::make_unique<overlay::LabelProbe>(context.pipelines);
    return true;
}

void LabelPass::onSite(const SiteStep& step) {
    auto& anchors = probe_->anchors;
    anchors.clear();
    // A space site's labels are planned apart from its scene; the probe has nothing to project there.
    const bool spaceSite = step.site->space && step.manifest && step.manifest->space;
    if (!spaceSite) {
        for (const auto& poi : step.site->pois)
            anchors.push_back({poi.id, poi.lon, poi.lat, poi.alt, poi.lonRate.value_or(0), poi.radius});
    }
    // Drops results that belong to the previous anchors.
    probe_->reset();
}

void LabelPass::forgetHistory() { probe_->reset(); }

void LabelPass::encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) {
    const FrameInput& in = *f.input;
    const data::PlanetManifest& manifest = *f.manifest;
    overlay::LabelProbe& probe = *probe_;
    if (in.space && f.spaceLabels) {
        // No GPU probe in space frames: the space pass projected the anchors on the CPU.
        if (probe.onFrame) probe.onFrame(in, *f.spaceLabels);
        return;
    }
    // Cleared every frame, so that a test holding one body's radius is not used on the next world.
    probe.meshOcclusion = nullptr;
    if (manifest.isMeshBody()) {
        // Captures the body and radius by value, as the probe keeps the function after this call;
        // the body itself must stay alive.
        probe.meshOcclusion = [body = meshBody_, radius = manifest.radius](const overlay::LabelProbe::Anchor& anchor,
                                                                            const data::CameraPose& camera) {
            constexpr double toRad = std::numbers::pi / 180.0;
            const double lat = anchor.latDeg * toRad, lon = anchor.lonDeg * toRad;
            // Turns degrees into a point around the body's centre, with z through the poles.
            // Latitude 0 and longitude 90 give (0, radius + alt, 0); latitude 90 gives (0, 0,
            // radius + alt).
            const glm::dvec3 point = (radius + anchor.alt) * glm::dvec3(std::cos(lat) * std::cos(lon),
                                                                        std::cos(lat) * std::sin(lon), std::sin(lat));
            // An anchor without a radius of its own is tested with 40.
            return body->occlusion(point, terrain::MeshBodyRenderer::cameraPosition(camera, radius),
                                              anchor.radius.value_or(40));
        };
    }
    // Only worlds that are no giant, mesh body or star have terrain to place labels on.
    const bool terrainLabels = !manifest.isGiant() && !manifest.isMeshBody() && !manifest.isStar();
    probe.frame(cmd, f.slot, f.uniformBuffer, f.heights, resources_.heightSampler, in, manifest, f.viewProj,
                f.preparedDrawableSize.height, terrainLabels);
}

FieldAccess LabelPass::access(Stage stage) const {
    using enum FrameField;
    return stage == Stage::prepass ? FieldAccess{{matrices, drawableSize, spaceLabels, recordBuffers, encoding}, {}} : FieldAccess{};
}

} // namespace renderer
