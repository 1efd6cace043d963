/*
 * Folds what a frame's rows hold into one 64-bit FNV-1a hash, so that equal input fed in the same
 * order gives an equal print. Composite overloads break a value down into its parts, and
 * arithmetic, enum and pointer values end in `bytes`, which updates the single running hash. The
 * order of the `add` calls is part of the result, as are the lengths and presence flags put before
 * variable content. Shared pointers are printed by address; `contents` is the way to print what a
 * buffer holds.
 */
#pragma once

#include "atmosphere/EarthEffects.hpp"
#include "atmosphere/EyeAdaptation.hpp"
#include "atmosphere/VolumeEffects.hpp"
#include "data/astronomy/SpaceFrameInput.hpp"
#include "overlay/LabelProbe.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/view/Geometry.hpp"
#include "renderer/FrameSettings.hpp"
#include "renderer/MemberCount.hpp"
#include "space/SpaceFrame.hpp"
#include "space/StarRenderer.hpp"
#include "terrain/Clipmap.hpp"

#include <glm/mat4x4.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace renderer {

/// FNV-1a over the values a row holds. Each value of a type of several members is printed in full: the
/// member count each such `add` asserts makes a member added to the type a decision about its print.
class FramePrint {
public:
    // Hashes in the order of FNV-1a: xor the byte in, then multiply, wrapping modulo 2^64. A size
    // of 0 leaves the hash as it was.
    void bytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) hash_ = (hash_ ^ p[i]) * 1099511628211ull;
    }
    template <class T>
        requires std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>
    void add(T value) {
        // Hashes the value's own representation, so its type counts: a 1 given as `std::uint32_t`
        // feeds four bytes, as `std::uint64_t` eight. Floating values compare by bits, so 0.0 and
        // -0.0 print differently. A `const char*` also lands here and prints its address, not its
        // text.
        bytes(&value, sizeof value);
    }
    template <int N, class T, glm::qualifier Q>
    void add(const glm::vec<N, T, Q>& v) {
        // Goes component by component, so that only values are hashed and never padding.
        for (int i = 0; i < N; ++i) add(v[i]);
    }
    template <class T, glm::qualifier Q>
    void add(const glm::mat<4, 4, T, Q>& m) {
        // `m[i]` is a column, which the vector overload above takes.
        for (int i = 0; i < 4; ++i) add(m[i]);
    }
    /// A shared object by its identity: what it holds is printed where a row covers it.
    template <class T>
    void add(const std::shared_ptr<T>& p) {
        // Two prints can tell objects apart by address only while both objects live, since a freed
        // address may be used again.
        add(static_cast<const void*>(p.get()));
    }
    template <class T>
    void add(const std::vector<T>& values) {
        // The length goes first to keep neighbouring lists apart: {1},{2,3} feeds 1,1,2,2,3 while
        // {1,2},{3} feeds 2,1,2,1,3. Without it both would feed 1,2,3.
        add(values.size());
        for (const T& value : values) add(value);
    }
    template <class T, std::size_t N>
    void add(const std::array<T, N>& values) {
        // No length is needed here: N is fixed by the type.
        for (const T& value : values) add(value);
    }
    template <class T>
    void add(const std::optional<T>& value) {
        // The flag tells an empty optional from one that holds zero: the first feeds only `false`,
        // the second `true` and then the zero.
        add(value.has_value());
        if (value) add(*value);
    }
    void add(const std::string& text) {
        // As with vectors, the length keeps "ab","c" apart from "a","bc".
        add(text.size());
        bytes(text.data(), text.size());
    }
    void add(const platform::Size& size) {
        static_assert(memberCount<platform::Size>() == 2);
        add(size.width);
        add(size.height);
    }
    void add(const terrain::Clipmap::Stats& s) {
        static_assert(memberCount<terrain::Clipmap::Stats>() == 5);
        // A braced list in a loop needs all its entries to be of one type; a member of another
        // type needs an `add` of its own.
        for (const int value : {s.levels, s.blocks, s.culledHole, s.culledHorizon, s.culledFrustum}) add(value);
    }
    void add(const data::PlanetManifest::NightRule& r) {
        static_assert(memberCount<data::PlanetManifest::NightRule>() == 12);
        // The list holds pointers, so the loop must dereference: `add(value)` would compile too,
        // through the pointer overload, and print addresses that say nothing of the rule.
        for (const auto* value : {&r.key, &r.slope, &r.maxLift, &r.riseSeconds, &r.fallSeconds, &r.mesopic,
                                  &r.groundLux, &r.skyGlow, &r.meanPower, &r.highlight, &r.darkKnee, &r.darkSlope})
            add(*value);
    }
    void add(const atmosphere::EyeProbe& p) {
        static_assert(memberCount<atmosphere::EyeProbe>() == 8);
        add(p.radiance);
        add(p.ground);
        add(p.insideAtmosphere);
        add(p.moonENU);
        add(p.moonLux);
        add(p.extinctionV);
        add(p.rule);
        add(p.peakLight);
    }
    void add(const atmosphere::EyeFrame& e) {
        static_assert(memberCount<atmosphere::EyeFrame>() == 7);
        add(e.enabled);
        add(e.cdm2PerUnit);
        add(e.adaptation);
        // The grid size counts as one of the 7 members, and its parts are printed by hand. The
        // assertion does not see a member added to the grid size's own type.
        add(e.gridSize.columns);
        add(e.gridSize.rows);
        add(e.background);
        add(e.sunIlluminance);
        add(e.exposureLift);
    }
    void add(const atmosphere::VolumeEffects::Frame& v) {
        static_assert(memberCount<atmosphere::VolumeEffects::Frame>() == 8);
        for (const bool flag : {v.haze, v.plumes, v.skyGrid, v.skyLimb, v.hazeTable, v.hazeBands}) add(flag);
        add(v.exposure);
        // `limbSize` is one member of the 8, printed as two values.
        add(v.limbSize.alt);
        add(v.limbSize.az);
    }
    void add(const atmosphere::EarthEffects::Frame& e) {
        static_assert(memberCount<atmosphere::EarthEffects::Frame>() == 3);
        for (const bool flag : {e.active, e.polar, e.canyon}) add(flag);
    }
    void add(const overlay::LabelProbe::Projected& p) {
        static_assert(memberCount<overlay::LabelProbe::Projected>() == 4);
        add(p.id);
        // `point` is one member of the 4, so five calls cover them.
        add(p.point.x);
        add(p.point.y);
        add(p.distance);
        add(p.occlusionMetres);
    }
    void add(const data::SpaceBodyState& b) {
        static_assert(memberCount<data::SpaceBodyState>() == 3);
        add(b.id);
        add(b.position);
        add(b.radius);
    }
    void add(const giants::GiantSettings& s) {
        static_assert(memberCount<giants::GiantSettings>() == 4);
        add(s.timeLapse);
        add(s.detail);
        add(s.flow);
        add(s.debugLayers);
    }
    void add(const atmosphere::HazeLayers::FrameSettings& s) {
        static_assert(memberCount<atmosphere::HazeLayers::FrameSettings>() == 2);
        add(s.terrainStepsLow);
        add(s.sky);
    }
    void add(const FrameSettings& s) {
        static_assert(memberCount<FrameSettings>() == 5);
        add(s.giant);
        add(s.ringDiskExposure);
        add(s.haze);
        add(s.exposureMul);
        add(s.lightingStrength);
    }
    void add(const space::SunFacing& s) {
        static_assert(memberCount<space::SunFacing>() == 2);
        add(s.position);
        add(s.tdb);
    }
    /// A space frame in full; the star and the CME block are the site's, which nothing changes through
    /// the frame, so they are printed by their identity.
    void add(const space::SpaceFrame& s) {
        // The 19 are the site id, six scalars, four vectors and the eight members added one by one
        // below.
        static_assert(memberCount<space::SpaceFrame>() == 19);
        add(s.siteId);
        for (const double value : {s.siteTime, s.tdb, s.nearPlane, s.pixelAngle, s.exposure, s.sunIrradianceAtCamera})
            add(value);
        for (const glm::dvec3& axis : {s.cameraPosition, s.right, s.up, s.forward}) add(axis);
        add(s.viewProj);
        add(s.drawableSize);
        add(s.uniforms);
        add(s.bodies);
        add(s.enhanced);
        add(s.star);
        add(s.sunFacing);
        add(s.cme);
    }
    void add(const space::StarCoronagraph& c) {
        static_assert(memberCount<space::StarCoronagraph>() == 4);
        add(c.radiusRsun);
        add(c.opacity);
        add(c.caption);
        add(c.detail);
    }
    /// The Sun's view in full; its site by identity, like a space frame's star.
    void add(const space::StarRenderer::View& v) {
        // The 20 are four vectors, the projection, nine scalars and the six members added one by
        // one below.
        static_assert(memberCount<space::StarRenderer::View>() == 20);
        for (const glm::dvec3& vector : {v.cameraPosM, v.right, v.up, v.forward}) add(vector);
        add(v.proj);
        for (const double value : {v.tanHalfFovY, v.aspect, v.pixelAngle, v.exposure, v.radianceScale, v.time,
                                   v.coronaDisplayGain, v.filterWeight, v.haWeight})
            add(value);
        add(v.enhanced);
        add(v.site);
        add(v.lowEnd);
        add(v.occulter);
        add(v.spaceQuad);
        add(v.whiteWeight);
    }
    void add(const gpu::ClearColor& c) {
        static_assert(memberCount<gpu::ClearColor>() == 4);
        for (const double value : {c.red, c.green, c.blue, c.alpha}) add(value);
    }
    void add(const gpu::RenderPassColorAttachment& a) {
        static_assert(memberCount<gpu::RenderPassColorAttachment>() == 7);
        add(a.texture);
        for (const std::uint32_t value : {a.level, a.slice, a.depthPlane}) add(value);
        add(a.loadAction);
        add(a.storeAction);
        add(a.clearColor);
    }
    void add(const gpu::RenderPassDepthAttachment& a) {
        static_assert(memberCount<gpu::RenderPassDepthAttachment>() == 6);
        add(a.texture);
        add(a.level);
        add(a.slice);
        add(a.loadAction);
        add(a.storeAction);
        add(a.clearDepth);
    }
    /// A buffer's first `size` bytes (those it has).
    void contents(const std::shared_ptr<gpu::Buffer>& buffer, std::size_t size) {
        // Reads the bytes as they are at this call, where `add` on the same pointer would print
        // only its address. A null buffer, or one without readable contents, feeds nothing, and
        // the length is not hashed: asking 256 bytes of a 100-byte buffer feeds just its 100.
        if (buffer && buffer->contents()) bytes(buffer->contents(), std::min(size, buffer->length()));
    }
    // Reading the hash does not end or reset it: later calls go on from here, and a fresh print
    // needs a new object.
    std::uint64_t value() const { return hash_; }

private:
    // The 64-bit FNV offset basis, which is also the value of a print that was fed nothing.
    std::uint64_t hash_ = 14695981039346656037ull;
};

} // namespace renderer
