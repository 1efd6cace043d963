/*
 * Draws a space frame's coronal mass ejections in two steps that share the drew flag. prepare has
 * to come first: it builds the view, encodes the staged prepass and, when the site gives the
 * outlines an opacity, queues them on the space renderer. encode then composites in the front
 * stage, provided the prepass drew.
 */
#include "space/CMESpacePass.hpp"

#include "platform/gpu/Device.hpp"
#include "platform/gpu/Sampler.hpp"
#include "space/SpaceRenderer.hpp"

#include <glm/geometric.hpp>
#include <glm/trigonometric.hpp>

#include <cmath>

namespace space {

CMERenderer::View CMESpacePass::view(const SpaceFrame& frame, const data::CMESite& site) {
    CMERenderer::View v;
    v.cameraFromSun = frame.cameraPosition;
    v.right = frame.right;
    v.up = frame.up;
    v.forward = frame.forward;
    const double height = frame.drawableSize.height, width = frame.drawableSize.width;
    // height * pixelAngle / 2 is the tangent of half the field, hence the arctangent: 1000 pixels
    // of 0.001 give 2 * atan(0.5) = 53.13 degrees.
    v.fovYDeg = glm::degrees(2 * std::atan(height * frame.pixelAngle / 2));
    v.aspect = height > 0 ? width / height : 16.0 / 9.0;
    v.exposure = frame.exposure;
    v.unitDistanceM = std::max(glm::length(frame.cameraPosition), 1.0);
    // tdb counts seconds from J2000; tdb = 0 becomes the date that icrfToCarrington maps to day 0.
    v.sceneDate = frame.tdb + 946728000 - 69.184;
    v.frame = CMERenderer::Frame::eclipticJ2000;
    v.drawableWidth = int(width);
    v.drawableHeight = int(height);
    v.enhanced = frame.enhanced;
    v.gradeExponent = site.gradeExponent.value_or(0);
    v.gradeReferenceRsun = site.gradeReferenceRsun.value_or(20);
    v.gradeFloorRsun = site.gradeFloorRsun.value_or(3);
    v.displayGain = site.displayGainAt(frame.siteTime);
    v.sunOccludes = true;
    v.maxRows = site.marchRows;
    return v;
}

data::SpaceLineStyle CMESpacePass::outlineStyle(double opacity) {
    data::SpaceLineStyle style;
    style.colour = {0.78f, 0.78f, 0.76f};
    style.opacity = float(opacity);
    style.widthPx = 1.25f;
    style.followsLabels = true;
    style.bodyGapPx = 14;
    style.trail = 0;
    style.trailFloor = 0.35f;
    style.futureOpacity = 0;
    style.edgeOnFade = {0.035f, 0.105f};
    return style;
}

void CMESpacePass::prepare(gpu::CommandBuffer& cmd, const SpaceFrame& frame) {
    // Cleared before the early return, or encode would composite on the strength of an earlier
    // frame.
    drew = false;
    CMERenderer* renderer = frame.cme && cme ? cme() : nullptr;
    if (!renderer) return;
    drew = renderer->encodeStagedPrepass(cmd, view(frame, *frame.cme));
    const double opacity = frame.cme->frontOutline.value_or(0);
    if (!drew || !(opacity > 0) || !space) return;
    const data::SpaceLineStyle style = outlineStyle(opacity);
    for (auto& outline : renderer->frontOutlines({0, 0, 1}, {8, 25}, 1)) {
        SpaceRenderer::QueuedLine line{std::move(outline.points), std::nullopt, style};
        // Compares with line.points because outline.points has just been moved from; without one
        // alpha per point the line keeps its default alphas.
        if (outline.alphas.size() == line.points.size()) line.alphas = std::move(outline.alphas);
        space->queued.push_back(std::move(line));
    }
}

void CMESpacePass::encode(gpu::RenderEncoder& encoder, const SpaceFrame&, SpaceStage stage) {
    if (stage != SpaceStage::front || !drew) return;
    if (CMERenderer* renderer = cme ? cme() : nullptr) renderer->encodeComposite(encoder);
}

} // namespace space
