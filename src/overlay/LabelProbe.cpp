/*
 * Projects the label anchors to the screen each frame and reports them with a measure of how far
 * they are occluded. With terrain, a compute kernel tests the visible anchors and writes to the
 * buffers of the frame's slot; the results are read when that slot is used again, so they lag
 * behind the view. Without terrain, a callback answers on the CPU in the same frame. The ids kept
 * per slot tie each result to its anchor, so records and ids must keep the same order. A slot may
 * be passed in again only once the GPU has finished its earlier work.
 */
#include "overlay/LabelProbe.hpp"

#include "overlay/OverlayReads.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/device/ShaderFunctions.hpp"

#include <glm/vec4.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace overlay {

namespace {

constexpr double degree = std::numbers::pi / 180.0;
// Must hold maxRecords records, the most that frame() collects.
constexpr std::size_t inBufferBytes = 1024;
// Must hold maxRecords floats, since readBack() copies that many however few were written.
constexpr std::size_t outBufferBytes = 128;
constexpr double screenMargin = 0.02;

/// The angle from a point at `height` to its horizon over a sphere of radius `lowest`.
double horizonAngle(double lowest, double radius, double height) {
    // The limit keeps acos defined when the point lies below the sphere, where the angle becomes
    // 0. With both radii 1000, a height of 1000 gives acos(0.5), or 60 degrees.
    return std::acos(std::min(1.0, lowest / (radius + height)));
}

glm::dvec3 direction(double lonRad, double latRad) {
    return {std::cos(latRad) * std::cos(lonRad), std::cos(latRad) * std::sin(lonRad), std::sin(latRad)};
}

/// The anchor's offset from the camera in the camera's east-north-up frame. The differences of sines
/// and cosines are taken in half-angle form, so that anchors near the camera keep their precision.
glm::dvec3 enuOffset(double lon, double lat, double alt, double lonC, double latC, double cameraAlt, double R,
                     double f) {
    // Heights are turned into heights above a sphere of radius R, with the flattened surface
    // sinking by R * f towards the poles: 10 units for R = 1000 and f = 0.01.
    const double hA = alt - R * f * std::sin(lat) * std::sin(lat);
    const double hC = cameraAlt - R * f * std::sin(latC) * std::sin(latC);
    // Wraps the difference into half a turn either way, so longitudes 1 and 359 degrees are 2
    // degrees apart, not 358.
    const double dLam = std::atan2(std::sin(lon - lonC), std::cos(lon - lonC));
    const double dPhi = lat - latC, phiM = 0.5 * (lat + latC);
    const double sinHalfLam = std::sin(0.5 * dLam);
    // x and z are already relative to the point of the sphere below the camera, so the large
    // radius never has to cancel out. Only the camera's height remains to be subtracted, in `up`.
    // For an anchor straight below the camera, east and north are 0 and up is hA - hC.
    const double x = R * (-2.0 * std::cos(lat) * sinHalfLam * sinHalfLam - 2.0 * std::sin(phiM) * std::sin(0.5 * dPhi)) +
                     hA * std::cos(lat) * std::cos(dLam);
    const double z = 2.0 * R * std::cos(phiM) * std::sin(0.5 * dPhi) + hA * std::sin(lat);
    const double east = (R + hA) * std::cos(lat) * std::sin(dLam);
    const double north = z * std::cos(latC) - x * std::sin(latC);
    const double up = x * std::cos(latC) + z * std::sin(latC) - hC;
    return {east, north, up};
}

} // namespace

bool LabelProbe::enabled() {
    // Read once, so a later change of the setting has no effect. Zero stops the GPU test only;
    // anchors are still projected and reported.
    static const bool value = overlayReads().integer("labelOcclusion", 1) != 0;
    return value;
}

// Returns nothing for an anchor beyond the horizon, behind the camera or outside the screen;
// `record` is then left untouched.
std::optional<LabelProbe::Projected> LabelProbe::project(const Anchor& anchor, const render::FrameInput& input,
                                                         const data::PlanetManifest& manifest,
                                                         const glm::dmat4& viewProj, double drawableHeight,
                                                         Record* record) {
    const data::CameraPose& camera = input.camera;
    // The horizon is taken over the lowest ground, at or below the nominal radius, so an anchor is
    // dropped only if even that would hide it.
    const double R = manifest.radius, m = std::min(manifest.minHeight, 0.0), lowest = R + m;
    const double lon = (anchor.lonDeg + anchor.lonRate * input.time) * degree, lat = anchor.latDeg * degree;
    const double lonC = camera.lonDeg * degree, latC = camera.latDeg * degree;

    // The point is kept at least 1 above the lowest sphere, so the horizon angle does not shrink
    // to zero.
    const double cameraHorizon = horizonAngle(lowest, R, std::max(camera.altitude, m + 1.0));
    const double anchorHorizon = horizonAngle(lowest, R, std::max(anchor.alt, m) + 1.0);
    // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
    const double gamma = std::acos(std::clamp(glm::dot(direction(lon, lat), direction(lonC, latC)), -1.0, 1.0));
    // Two points can see each other over a sphere while the angle between them is at most the sum
    // of their horizon angles. Written negated so that a NaN is rejected too.
    if (!(gamma <= cameraHorizon + anchorHorizon + 0.001)) return std::nullopt;

    const glm::dvec3 offset = enuOffset(lon, lat, anchor.alt, lonC, latC, camera.altitude, R, manifest.flattening);
    const glm::dvec4 clip = viewProj * glm::dvec4(offset, 1.0);
    // Behind the camera, the division by w would mirror the point back onto the screen.
    if (!(clip.w > 0)) return std::nullopt;
    // Clip space has y up, the result has y down from the top-left: (0, 0.5) after the division
    // becomes (0.5, 0.25).
    const double u = (clip.x / clip.w + 1.0) / 2.0, v = (1.0 - clip.y / clip.w) / 2.0;
    const auto inside = [](double t) { return t > -screenMargin && t < 1.0 + screenMargin; };
    if (!inside(u) || !inside(v)) return std::nullopt;

    const double distance = glm::length(offset);
    if (record) {
        // The fifth value is the height of one pixel at distance 1: a field of view of 90 degrees
        // over 1000 pixels gives 0.002. Without a radius of its own, an anchor gets half its
        // distance.
        const double fov = camera.fovYDeg * degree;
        *record = Record{float(offset.x),
                         float(offset.y),
                         float(offset.z),
                         float(distance),
                         float(2.0 * std::tan(fov / 2.0) / std::max(1.0, drawableHeight)),
                         float(anchor.radius.value_or(distance / 2.0))};
    }
    // NaN means no result is known yet; frame() replaces it when there is one.
    return Projected{anchor.id, {u, v}, distance, std::numeric_limits<double>::quiet_NaN()};
}

LabelProbe::LabelProbe(const render::PipelineFactory& factory) {
    gpu::Device& device = factory.device();
    try {
        pipeline = factory.computePipeline(std::string(render::ShaderFunctions::labelOcclusionKernel));
    } catch (...) {
        // Without the kernel the labels are never hidden; the factory has logged the failure.
        pipeline.reset();
    }
    for (std::size_t slot = 0; slot < slotCount; ++slot) {
        // Each slot has its own pair, so the CPU can fill one while the GPU still works on
        // another. A buffer that could not be made stays null, and dispatch() then does nothing.
        inBuffers[slot] = device.makeBuffer(inBufferBytes);
        outBuffers[slot] = device.makeBuffer(outBufferBytes);
        if (inBuffers[slot]) inBuffers[slot]->setLabel("Label anchors " + std::to_string(slot));
        if (outBuffers[slot]) outBuffers[slot]->setLabel("Label occlusion " + std::to_string(slot));
    }
    records_.reserve(maxRecords);
    recordIds_.reserve(maxRecords);
}

LabelProbe::~LabelProbe() = default;

void LabelProbe::reset() {
    occlusion.clear();
    // Without ids, readBack() ignores results still under way from before the reset.
    for (auto& ids : slotAnchors) ids.clear();
}

void LabelProbe::readBack(int slot) {
    std::vector<std::string>& ids = slotAnchors[std::size_t(slot)];
    const gpu::Buffer* out = outBuffers[std::size_t(slot)].get();
    if (!ids.empty() && out && out->contents()) {
        float results[maxRecords];
        std::memcpy(results, out->contents(), sizeof results);
        const std::size_t count = std::min(ids.size(), maxRecords);
        for (std::size_t i = 0; i < count; ++i) {
            const double value = double(results[i]);
            // A non-finite result keeps the anchor's last known value.
            if (std::isfinite(value)) occlusion.insert_or_assign(ids[i], value);
        }
    }
    // Keeps old results from being read again if nothing is dispatched for this slot this time.
    ids.clear();
}

void LabelProbe::applyMeshTest(std::vector<Projected>& projections, const data::CameraPose& camera) const {
    for (Projected& p : projections) {
        // Overwrites any value left from the GPU test; -1 stands when there is no callback or the
        // anchor is not found.
        p.occlusionMetres = -1;
        if (!meshOcclusion) continue;
        const auto stored = std::find_if(anchors.begin(), anchors.end(), [&](const Anchor& a) { return a.id == p.id; });
        if (stored != anchors.end()) p.occlusionMetres = meshOcclusion(*stored, camera);
    }
}

void LabelProbe::dispatch(gpu::CommandBuffer& cmd, int slot, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                          const std::array<std::shared_ptr<gpu::Texture>, 5>& heightTextures,
                          const std::shared_ptr<gpu::Sampler>& sampler) {
    const auto& in = inBuffers[std::size_t(slot)];
    const auto& out = outBuffers[std::size_t(slot)];
    // On any early return the slot's ids stay empty, so the values known so far remain in use.
    if (!enabled() || records_.empty() || !pipeline || !in || !out || !in->contents()) return;
    auto encoder = cmd.makeComputeCommandEncoder();
    if (!encoder) return;
    std::memcpy(in->contents(), records_.data(), records_.size() * sizeof(Record));
    encoder->setLabel("Label occlusion");
    encoder->setComputePipelineState(pipeline);
    encoder->setBuffer(frameUniforms, 0, 0);
    encoder->setBuffer(in, 0, 1);
    encoder->setBuffer(out, 0, 2);
    const auto count = static_cast<std::uint32_t>(records_.size());
    encoder->setBytes(&count, sizeof count, 3);
    for (std::uint32_t i = 0; i < heightTextures.size(); ++i) encoder->setTexture(heightTextures[i], i);
    encoder->setSamplerState(sampler, 0);
    render::nb_dispatchThreads(*encoder, {count, 1, 1}, pipeline->threadgroupSize());
    encoder->endEncoding();
    // Set only once the work is encoded, so that the ids always name the anchors whose results
    // will be in this slot's buffer.
    slotAnchors[std::size_t(slot)] = recordIds_;
}

void LabelProbe::frame(gpu::CommandBuffer& cmd, int slot, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                       const std::array<std::shared_ptr<gpu::Texture>, 5>& heightTextures,
                       const std::shared_ptr<gpu::Sampler>& sampler, const render::FrameInput& input,
                       const data::PlanetManifest& manifest, const glm::dmat4& viewProj, double drawableHeight,
                       bool terrain) {
    if (slot < 0 || std::size_t(slot) >= slotCount) return;
    // Must come before dispatch(), which replaces the slot's ids and has its output buffer written
    // anew.
    readBack(slot);

    std::vector<Projected> projections;
    records_.clear();
    recordIds_.clear();
    for (const Anchor& anchor : anchors) {
        Record record;
        auto projected = project(anchor, input, manifest, viewProj, drawableHeight, &record);
        if (!projected) continue;
        if (const auto known = occlusion.find(anchor.id); known != occlusion.end())
            projected->occlusionMetres = known->second;
        // Anchors past the limit are still reported, with their last known value or NaN. Both
        // lists grow together, so index i means the same anchor in each.
        if (terrain && records_.size() < maxRecords) {
            records_.push_back(record);
            recordIds_.push_back(anchor.id);
        }
        projections.push_back(std::move(*projected));
    }
    if (!terrain) applyMeshTest(projections, input.camera);
    else dispatch(cmd, slot, frameUniforms, heightTextures, sampler);
    // Called even when no anchor is in view, so the receiver can clear its labels.
    if (onFrame) onFrame(input, projections);
}

} // namespace overlay
