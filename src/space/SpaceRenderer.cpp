/*
 * Draws a space frame in layers: its own line segments, the parts of the sky renderer and the
 * scene passes. prepare() first lets the passes record their work; encode() then rebuilds the
 * lines into the slot's buffer, asks plan() for the ordered steps and carries them out one by one.
 * The lines must be built before the plan, since an empty list drops their step. The remaining
 * methods work from the frame's input: how much of the Sun shows, how the sky's brightness is
 * corrected for the camera's place, and where labels fall.
 */
#include "space/SpaceRenderer.hpp"

#include "atmosphere/SkyRenderer.hpp"
#include "data/astronomy/Ephemeris.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Sampler.hpp"
#include "render/device/PipelineFactory.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace space {

namespace {

constexpr double sunRadiusAt1AU = 0.00465;          // radians
constexpr double astronomicalUnit = 1.495978707e11; // metres
using std::numbers::pi;

/// `drawable` with a usable size: 1920 x 1080 when either side is not above 0.
platform::Size labelCanvas(platform::Size drawable) {
    // Negated so that NaN also takes the default size; projectLabels() divides by both sides.
    if (!(drawable.width > 0) || !(drawable.height > 0)) return {1920, 1080};
    return drawable;
}

/// The covered share of a disc of angular radius `a` by a disc of radius `r` at separation `s`; 1 when
/// it covers it all.
double coveredShare(double a, double r, double s) {
    // The discs are apart or just touch.
    if (!(s < a + r)) return 0;
    if (r >= a + s) return 1;
    double area = 0;
    // The covering disc lies wholly inside the other, so the share is the ratio of areas: r = 0.5
    // and a = 1 give 0.25.
    if (a >= r + s) {
        area = pi * r * r;
    } else {
        // A partial overlap is a lens: two circular sectors less the kite between the centres.
        // With a = r = s = 1 the area is 2.094 - 0.866 = 1.228, a share of 0.39. Here s is above
        // 0, as equal centres were handled above, and the clamps keep rounding out of acos and
        // sqrt.
        const double c1 = std::clamp((a * a + s * s - r * r) / (2 * a * s), -1.0, 1.0);
        const double c2 = std::clamp((r * r + s * s - a * a) / (2 * r * s), -1.0, 1.0);
        const double k = (r + a + s) * (r + s - a) * (r + a - s) * (a + s - r);
        area = a * a * std::acos(c1) + r * r * std::acos(c2) - 0.5 * std::sqrt(std::max(k, 0.0));
    }
    return area / (pi * a * a);
}

} // namespace

// Returns null, with a log line, when a shader function is missing or the pipeline cannot be
// built, so callers must check the result.
std::unique_ptr<SpaceRenderer> SpaceRenderer::make(const render::PipelineFactory& factory,
                                                   gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                                   bool baseInstance) {
    const gpu::Library& library = factory.library();
    if (!library.hasFunction("spaceLineVertex") || !library.hasFunction("spaceLineFragment")) {
        platform::Log::system("space line shaders missing");
        return nullptr;
    }
    gpu::RenderPipelineDescriptor descriptor;
    descriptor.label = "Space lines";
    descriptor.vertexFunction = factory.function("spaceLineVertex");
    descriptor.fragmentFunction = factory.function("spaceLineFragment");
    auto& colour = descriptor.colorAttachments[0];
    colour.pixelFormat = colorFormat;
    // Premultiplied colour over the frame; the frame's alpha stays.
    colour.blendingEnabled = true;
    colour.rgbBlendOperation = colour.alphaBlendOperation = gpu::BlendOperation::add;
    colour.sourceRGBBlendFactor = gpu::BlendFactor::one;
    colour.sourceAlphaBlendFactor = gpu::BlendFactor::zero;
    colour.destinationRGBBlendFactor = gpu::BlendFactor::oneMinusSourceAlpha;
    colour.destinationAlphaBlendFactor = gpu::BlendFactor::one;
    descriptor.depthAttachmentPixelFormat = depthFormat;
    try {
        return std::make_unique<SpaceRenderer>(factory.device(), factory.build(descriptor), baseInstance);
    } catch (const platform::Error&) {
        platform::Log::system("space line pipeline failed");
        return nullptr;
    }
}

SpaceRenderer::SpaceRenderer(gpu::Device& device, std::shared_ptr<gpu::RenderPipeline> linePipeline, bool baseInstance)
    : baseInstance_(baseInstance), linePipeline_(std::move(linePipeline)),
      noDepth_(device.makeDepthStencilState({gpu::CompareFunction::always, false, "Space lines"})) {
    // One buffer per slot, so writing one frame's segments leaves those of the other slots intact.
    for (std::size_t i = 0; i < segmentBuffers_.size(); ++i) {
        segmentBuffers_[i] = device.makeBuffer(segmentBufferBytes);
        segmentBuffers_[i]->setLabel("Space line segments " + std::to_string(i));
    }
}

// Writes straight into the mapped memory of the slot's buffer, so the GPU must be done with that
// slot. It also empties the queued lines and sets lastSegments. The slot is used as an index
// without a check.
const std::vector<SpaceRenderer::DrawItem>& SpaceRenderer::buildLines(const data::SpaceFrameInput& input,
                                                                      const glm::dmat4& viewProj,
                                                                      platform::Size drawable, int slot) {
    auto* out = static_cast<gpu::NBSpaceLineSegment*>(segmentBuffers_[static_cast<std::size_t>(slot)]->contents());
    return lines_.build(input, viewProj, drawable, out, queued, lastSegments);
}

// lastSegments counts the latest build only, so it fits these segments only if that build used the
// same slot.
const gpu::NBSpaceLineSegment* SpaceRenderer::segments(int slot) const {
    return static_cast<const gpu::NBSpaceLineSegment*>(segmentBuffers_[static_cast<std::size_t>(slot)]->contents());
}

// Gives 0 to 1: the share of the Sun's square on screen times the share of its disc that no body
// covers.
double SpaceRenderer::sunVisibility(const data::SpaceFrameInput& input, const glm::dmat4& viewProj,
                                    platform::Size drawable, double fovYDeg) {
    const double width = drawable.width, height = drawable.height;
    if (!std::isfinite(width) || !std::isfinite(height) || !(width > 0) || !(height > 0)) return 0;
    const glm::dvec3 d = -input.camera.position;
    const double distance = glm::length(d);
    // Inside the Sun, or at its centre, there is no disc to see, and the direction below would
    // divide by zero.
    if (!(distance > data::Ephemeris::sunRadius)) return 0;
    const glm::dvec3 u = d / distance;
    // With w = 0 the Sun is projected as a direction, so any translation in the matrix has no
    // effect.
    const glm::dvec4 clip = viewProj * glm::dvec4(u, 0);
    if (!(clip.w > 1e-6)) return 0;

    // The tangent covered by one pixel at the screen's centre; dividing the angle by 360 halves it
    // as well as turning it into radians. 60 degrees over 1080 pixels give about 0.00107.
    const double pixel = 2 * std::tan(fovYDeg * pi / 360) / height;
    const double a = std::asin(std::min(data::Ephemeris::sunRadius / distance, 1.0));
    // Here y is not flipped as it is for labels; the overlap with the screen comes out the same
    // either way.
    const double x = width * (clip.x / clip.w + 1) * 0.5, y = height * (clip.y / clip.w + 1) * 0.5;
    // Half the side of a square around the disc, in pixels, with a margin and a floor for a tiny
    // Sun. A disc of 4.35 pixels gives 4.35 * 1.2 + 1.5 = 6.72.
    const double h = std::max(a / pixel * 1.2 + 1.5, 3.0);
    const double overlapX = std::min(x + h, width) - std::max(x - h, 0.0);
    const double overlapY = std::min(y + h, height) - std::max(y - h, 0.0);
    // The part of the square inside the screen: 0.5 when the Sun's centre sits on a side edge far
    // from the corners.
    const double onScreen = overlapX > 0 && overlapY > 0 ? std::min(overlapX * overlapY / (4 * h * h), 1.0) : 0.0;
    if (!(onScreen > 0)) return 0;

    double covered = 0;
    for (const auto& body : input.bodies) {
        if (body.id == "sun") continue;
        const glm::dvec3 b = body.position - input.camera.position;
        const double l = glm::length(b);
        // A body counts only when the camera is outside it and its centre is nearer than the
        // Sun's.
        if (!(body.radius < l && l < distance)) continue;
        const double r = std::asin(std::min(body.radius / l, 1.0));
        // The angle comes from the chord between the two unit vectors, which keeps its precision
        // at small angles, where acos of a dot product loses it.
        const double s = 2 * std::asin(std::min(glm::length(b / l - u) / 2, 1.0));
        const double share = coveredShare(a, r, s);
        if (share >= 1) return 0;
        covered += share;
    }
    // Several partial covers can add up to more than 1, so the remainder is held at 0.
    return onScreen * std::max(1 - covered, 0.0);
}

// Changes the uniforms in place by multiplying, so it must run once on freshly filled ones; a
// second call would apply the Sun and distance factors again.
void SpaceRenderer::adjustSky(gpu::NBFrameUniforms& uniforms, const data::SpaceFrameInput& space) {
    const float radius = uniforms.sun[0];
    // Acts only when the Sun looks larger than from 1 AU: a radius of 0.0093 halves the value.
    if (radius > sunRadiusAt1AU) uniforms.sun[2] *= static_cast<float>(sunRadiusAt1AU / radius);

    const auto earth = std::find_if(space.bodies.begin(), space.bodies.end(),
                                    [](const data::SpaceBodyState& body) { return body.id == "earth"; });
    if (earth == space.bodies.end()) return;
    const double c = std::max(glm::length(space.camera.position), 1.0);
    const double e = std::max(glm::length(earth->position), 1.0);
    // Sunlight at the Earth relative to that at the camera, by the inverse square of their
    // distances from the Sun.
    const auto q = static_cast<float>((c / e) * (c / e));
    // Divides out the old term and puts in the new one, so it must come before the next line
    // overwrites the old. The floor avoids a division by zero.
    uniforms.earthSun[3] *= q / std::max(uniforms.earthMoonTerm, 1e-6f);
    uniforms.earthMoonTerm = q;
    // Grows with the square of the camera's distance from the Sun in astronomical units: 4 at 2
    // AU.
    uniforms.drawable[3] *= static_cast<float>((c / astronomicalUnit) * (c / astronomicalUnit));
}

// Gives each label a point in fractions of the screen, y downwards, with its distance and 1 when
// hidden or -1 when not. Labels that cannot be placed or fall off the screen are left out.
std::vector<overlay::LabelProbe::Projected> SpaceRenderer::projectLabels(const data::SpaceFrameInput& input,
                                                                         const glm::dmat4& viewProj,
                                                                         platform::Size drawable) {
    std::vector<overlay::LabelProbe::Projected> result;
    if (!input.scene) return result;
    const data::SpaceScene& scene = *input.scene;
    const auto [width, height] = labelCanvas(drawable);
    const double pixel = 2 * std::tan(input.camera.fovY * pi / 360) / height;
    const auto onScreen = [&](const glm::dvec4& clip) -> std::optional<platform::Point> {
        if (!(clip.w > 0)) return std::nullopt;
        const double x = (clip.x / clip.w + 1) / 2, y = (1 - clip.y / clip.w) / 2;
        // A margin of 2 percent keeps labels whose anchor is just past the edge.
        if (!(x > -0.02 && x < 1.02 && y > -0.02 && y < 1.02)) return std::nullopt;
        return platform::Point{x, y};
    };

    // Directions have no position: they are projected with w = 0, given a distance of 1e20 and
    // never hidden.
    for (const auto& [poi, direction] : scene.anchorDirections())
        if (const auto point = onScreen(viewProj * glm::dvec4(direction, 0))) result.push_back({poi, *point, 1e20, -1});

    const auto bodyOf = [&](const std::string& id) -> const data::SpaceBodyState* {
        for (const auto& body : input.bodies)
            if (body.id == id) return &body;
        return nullptr;
    };
    for (const auto& [poi, target] : scene.anchors()) {
        const auto pinned = scene.anchorTimes().find(poi);
        std::optional<glm::dvec3> position;
        // The position comes from the pinned instant if there is one, then from the frame's own
        // bodies, then from the ephemeris at the frame's time. A failed lookup falls through to
        // the next source.
        if (pinned != scene.anchorTimes().end())
            if (const auto state = scene.ephemeris().state(target, pinned->second)) position = state->p;
        const data::SpaceBodyState* own = bodyOf(target);
        if (!position && own) position = own->position;
        if (!position)
            if (const auto state = scene.ephemeris().state(target, input.tdb)) position = state->p;
        if (!position) continue;

        const glm::dvec3 rel = *position - input.camera.position;
        auto point = onScreen(viewProj * glm::dvec4(rel, 1));
        if (!point) continue;
        const double l = glm::length(rel);
        const glm::dvec3 toward = rel / l;
        bool hidden = false;
        for (const auto& body : input.bodies) {
            // A body never hides its own label.
            if (body.id == target) continue;
            const glm::dvec3 b = body.position - input.camera.position;
            // How far along the line of sight the body's centre lies; only bodies between the
            // camera and the target can hide it.
            const double t = glm::dot(toward, b);
            if (!(t > 0 && t < l)) continue;
            const glm::dvec3 across = b - toward * t;
            const double angular = std::asin(std::min(body.radius / glm::length(b), 1.0));
            const double apart = std::acos(std::clamp(glm::dot(toward, glm::normalize(b)), -1.0, 1.0));
            // Hidden when the line of sight passes through the sphere. A body wider than 0.026
            // radians in angular radius also hides what is near it, out to 2.6 of its radii: one
            // of 0.1 radians clears labels within 0.26.
            if (glm::dot(across, across) < body.radius * body.radius || (angular > 0.026 && apart < 2.6 * angular))
                hidden = true;
        }
        // A label of a body with a visible disc moves right of it, unless it is pinned to an instant.
        if (pinned == scene.anchorTimes().end() && own) {
            const double discPx = std::asin(std::min(own->radius / l, 1.0)) / pixel;
            const double unit = height / 1080;
            // Sizes are in pixels of a 1080-line screen, and x is a fraction of the width. A 20
            // pixel disc at 1920 x 1080 moves the label by (4 + 11 + 20) / 1920, about 0.018.
            if (discPx > 11 * unit) point->x += (4 * unit + 11 * unit + discPx) / width;
        }
        result.push_back({poi, *point, l, hidden ? 1.0 : -1.0});
    }
    return result;
}

// Lists the steps from back to front, later ones drawing over earlier ones. The two Earth entries
// exclude each other, so a plan holds at most eight steps. Without sky and lines only the two pass
// steps remain.
SpaceRenderer::Plan SpaceRenderer::plan(std::uint32_t flags, bool hasSky, bool hasLines, bool sunCovered,
                                        bool earthOverBodies) {
    Plan p;
    const auto add = [&](bool when, Step step) {
        if (when) p.steps[static_cast<std::size_t>(p.count++)] = step;
    };
    namespace F = gpu::NBSkyFlags;
    add(hasSky && (flags & F::stars), Step::stars);
    add(hasLines, Step::lines);
    add(true, Step::passesBack);
    add(hasSky && (flags & F::sunDisc) && !sunCovered, Step::sunDisc);
    add(hasSky && (flags & F::earthDisc) && !earthOverBodies, Step::earth);
    add(hasSky && (flags & F::skyPlanets), Step::skyBodies);
    add(hasSky && (flags & F::earthDisc) && earthOverBodies, Step::earth);
    add(true, Step::passesFront);
    add(hasSky && (flags & F::sunGlare), Step::glare);
    return p;
}

// Passes may open render encoders of their own here, as SpaceModelPass does for its shadow maps,
// so this belongs before the frame's encoder is opened.
void SpaceRenderer::prepare(gpu::CommandBuffer& cmd, const SpaceFrame& frame) {
    if (sunPass) sunPass->prepare(cmd, frame);
    for (const auto& pass : passes) pass->prepare(cmd, frame);
}

void SpaceRenderer::encode(gpu::RenderEncoder& encoder, const SpaceFrame& frame, const data::SpaceFrameInput& input,
                           const atmosphere::SkyRenderer* sky, std::uint32_t flags, const glm::mat4& viewProj, int slot) {
    const auto& items = buildLines(input, frame.viewProj, frame.drawableSize, slot);
    encoder.setCullMode(gpu::CullMode::none);
    const bool sunCovered = sunPass && sunPass->coversSun(frame);
    // Sky steps are planned only when sky is not null, which is what allows the switch below to
    // dereference it.
    const Plan steps = plan(flags, sky != nullptr, !items.empty(), sunCovered, input.earthOverBodies);
    namespace F = gpu::NBSkyFlags;
    for (int i = 0; i < steps.count; ++i) {
        switch (steps.steps[static_cast<std::size_t>(i)]) {
        case Step::stars: encodeSkyPart(encoder, frame, *sky, F::stars); break;
        case Step::lines: encodeLines(encoder, frame, viewProj, slot); break;
        case Step::passesBack: encodePasses(encoder, frame, SpaceStage::back); break;
        case Step::sunDisc: encodeSkyPart(encoder, frame, *sky, F::sunDisc); break;
        case Step::earth: encodeSkyPart(encoder, frame, *sky, F::earthDisc); break;
        case Step::skyBodies: encodeSkyPart(encoder, frame, *sky, F::skyPlanets); break;
        case Step::passesFront: encodePasses(encoder, frame, SpaceStage::front); break;
        case Step::glare: encodeSkyPart(encoder, frame, *sky, F::sunGlare); break;
        }
    }
}

void SpaceRenderer::encodePasses(gpu::RenderEncoder& encoder, const SpaceFrame& frame, SpaceStage stage) {
    // The Sun's pass goes first in both stages, so the other passes draw over it.
    if (sunPass) sunPass->encode(encoder, frame, stage);
    for (const auto& pass : passes) pass->encode(encoder, frame, stage);
}

void SpaceRenderer::encodeSkyPart(gpu::RenderEncoder& encoder, const SpaceFrame& frame, const atmosphere::SkyRenderer& sky,
                                  std::uint32_t part) {
    // The sky renderer draws each part the flags name with its own pipelines and states (the Sun disc
    // with the slot's visibility query); one bit at a time keeps the space frame's order.
    encoder.setCullMode(gpu::CullMode::none);
    sky.encode(encoder, frame.uniforms, part, nullptr);
}

// Draws the items of the last build, so buildLines() must have run for this same slot.
void SpaceRenderer::encodeLines(gpu::RenderEncoder& encoder, const SpaceFrame& frame, const glm::mat4& viewProj,
                                int slot) {
    encoder.setRenderPipelineState(linePipeline_);
    encoder.setDepthStencilState(noDepth_);
    const auto& buffer = segmentBuffers_[static_cast<std::size_t>(slot)];
    encoder.setVertexBuffer(buffer, 0, 0);
    const bool baseInstance = baseInstance_;
    const auto [width, height] = frame.drawableSize;
    for (const DrawItem& item : lines_.items()) {
        gpu::NBSpaceLineItem record;
        record.viewProj = viewProj;
        record.colour = item.style.colour;
        record.opacity = item.style.opacity;
        record.drawable = {static_cast<float>(width), static_cast<float>(height)};
        // Widths are given for a 1080-line screen: 2 becomes 4 pixels at a height of 2160.
        record.widthPx = static_cast<float>(item.style.widthPx * height / 1080);
        record.nearPlane = static_cast<float>(frame.nearPlane);
        encoder.setVertexBytes(&record, sizeof record, 1);
        encoder.setFragmentBytes(&record, sizeof record, 1);
        const auto count = static_cast<std::uint32_t>(item.count), first = static_cast<std::uint32_t>(item.first);
        // Each segment is one instance of a four-vertex strip. The item's first segment is reached
        // through the base instance where that is supported, otherwise by moving the buffer's
        // offset.
        if (baseInstance) {
            encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, count, first);
        } else {
            encoder.setVertexBufferOffset(first * sizeof(gpu::NBSpaceLineSegment), 0);
            encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, count);
        }
    }
}

} // namespace space
