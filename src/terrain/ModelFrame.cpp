// The models' frame on the CPU: instance records at the placements' given heights (the snap kernel
// sets them on the ground), the draws and their levels, the flatten discs, the shadow casters and the
// sun's light frame, which is fixed to the site so that a cached shadow map stays valid while the
// camera moves.

#include "terrain/ModelFrame.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "platform/foundation/Log.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

namespace terrain {

namespace {

constexpr double degree = std::numbers::pi / 180;

// Turns a height above the flattened body into one above a sphere of the given radius, by taking
// off how far the surface sinks towards the poles. With radius 1,000,000, flattening 0.01 and
// latitude 30°, sin² is 0.25 and the height drops by 2,500; at the equator it is unchanged.
double reducedHeight(double h, double latDeg, double radius, double flattening) {
    const double s = std::sin(latDeg * degree);
    return h - radius * flattening * s * s;
}

// Expresses a vector along three axes, which must be orthonormal. It only rotates, so a point also
// needs the offset between the two origins.
glm::dvec3 inFrame(const glm::dvec3& v, const glm::dvec3 axes[3]) {
    return {glm::dot(v, axes[0]), glm::dot(v, axes[1]), glm::dot(v, axes[2])};
}

double smoothstep(double a, double b, double x) {
    const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// A list shorter than three gives the fallback; entries past the third are ignored.
glm::dvec3 colour(const std::vector<double>& c, const glm::dvec3& fallback) {
    return c.size() >= 3 ? glm::dvec3(c[0], c[1], c[2]) : fallback;
}

bool finite(const glm::dmat4& m) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r])) return false;
    return true;
}

/// Whether the snap kernel sets a placement on the ground: one without a height of its own always does.
bool snaps(const data::Tour::Spacecraft& p) { return !p.height || p.snap.value_or(false); }

/// The finest level whose visible window holds the point: the one the terrain draws it with.
const Clipmap::LevelInfo* levelHolding(const std::vector<Clipmap::LevelInfo>& levels, double lonDeg, double latDeg) {
    const Clipmap::LevelInfo* found = nullptr;
    for (const auto& l : levels) {
        if (l.sDeg <= 0 || (found && found->sDeg <= l.sDeg)) continue;
        const double dLon = lonDeg - l.originLon;
        // The longitude difference is wrapped into 0 to 360 before it is counted in cells from the
        // window's middle, cell 128. With an origin at 359°, cells of 0.01° and a point at 0.28°,
        // the difference of -358.72 becomes 1.28, or 128 cells, so x is 0.
        const double x = (dLon - 360 * std::floor(dLon / 360)) / l.sDeg - 128;
        const double y = (latDeg - l.originLat) / l.sDeg - 128;
        if (std::abs(x) < l.halfCells && std::abs(y) < l.halfCells) found = &l;
    }
    return found;
}

} // namespace

// Subtracts the sphere's large radius terms analytically through half-angle sines, instead of
// subtracting two big coordinates. For equal longitude and latitude a and b are 0, which leaves
// exactly the height difference on the up axis, up to rounding.
glm::dvec3 sphereDifference(double lonDeg, double latDeg, double h, double refLonDeg, double refLatDeg, double refH,
                            double radius) {
    const double dl = (lonDeg - refLonDeg) * degree;
    // Going through sine and cosine wraps the difference into ±180°, so 359° against 1° counts as
    // -2°.
    const double dLam = std::atan2(std::sin(dl), std::cos(dl));
    const double phi = latDeg * degree, phiC = refLatDeg * degree;
    const double dPhi = phi - phiC, phiM = (phi + phiC) / 2;
    const double sh = std::sin(dLam / 2), sp = std::sin(dPhi / 2);
    const double a = -2 * std::cos(phi) * sh * sh - 2 * sp * std::sin(phiM);
    const double b = 2 * sp * std::cos(phiM);
    const double P = radius * a + h * std::cos(phi) * std::cos(dLam);
    const double Q = radius * b + h * std::sin(phi);
    return {(radius + h) * std::cos(phi) * std::sin(dLam), std::cos(phiC) * Q - std::sin(phiC) * P,
            std::sin(phiC) * Q + std::cos(phiC) * P - refH};
}

// Each list gets at most one entry per record, so this room is enough for a full frame without
// growing.
ModelFrame::ModelFrame() {
    draws.reserve(maxInstances);
    casters.reserve(maxInstances);
    casterSpheres_.reserve(maxInstances);
    sources.reserve(maxInstances);
}

double ModelFrame::groundAlbedo(const std::string& planet) {
    std::string name = planet;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (name == "mars") return 0.2;
    if (name == "the moon" || name == "moon") return 0.11;
    return 0.15;
}

// Builds the side planes from the matrix rows (glm indexes the column first) and rejects the
// sphere only when it lies wholly outside one of them. The test is conservative: a sphere beyond a
// corner may still pass.
bool ModelFrame::isInFrustum(const glm::dvec3& centre, double radius, const glm::dmat4& m) {
    const glm::dvec4 r0(m[0][0], m[1][0], m[2][0], m[3][0]);
    const glm::dvec4 r1(m[0][1], m[1][1], m[2][1], m[3][1]);
    const glm::dvec4 r3(m[0][3], m[1][3], m[2][3], m[3][3]);
    for (const glm::dvec4& p : {r3 + r0, r3 - r0, r3 + r1, r3 - r1}) {
        const glm::dvec3 n(p);
        // Dividing by the normal's length turns the plane value into a distance. With radius 2, a
        // centre 3 outside is rejected and one 1 outside is kept.
        if ((glm::dot(n, centre) + p.w) / std::max(glm::length(n), 1e-12) < -radius) return false;
    }
    return true;
}

// Walks the placements once, writing a record for each usable one and choosing its draw, caster
// and disc, then forms the uniforms and fits the shadow. The placements must not be empty, and all
// pointers except levels and snapped must be set.
bool ModelFrame::prepare(const Input& in, gpu::NBModelInstance* records) {
    draws.clear();
    casters.clear();
    casterSpheres_.clear();
    sources.clear();
    triangles = 0;
    hasUniforms = false;
    shadowActive = false;
    heightsKnown = true;
    learning = false;
    const auto& placements = *in.placements;
    const auto& camera = in.frame->camera;
    const double lonC = camera.lonDeg, latC = camera.latDeg;
    const double t = std::tan(camera.fovYDeg * std::numbers::pi / 360);
    const auto enuC = data::CameraMath::enuBasis(lonC, latC);
    const glm::dvec3 cameraAxes[3] = {enuC.east, enuC.north, enuC.up};
    const double R = in.manifest->radius, f = in.manifest->flattening;
    const double hC = reducedHeight(camera.altitude, latC, R, f);
    // The first placement anchors the site frame even when the loop below leaves it out, so the
    // frame does not depend on which models are loaded or shown.
    const auto& first = placements.front();
    const double lon0 = first.lon, lat0 = first.lat;
    const double guess = in.groundGuess.value_or(0);
    // A placement that snaps stands where the kernel set it once that is known, else at its own height
    // or the guess.
    const auto snapped = [&](std::size_t k) -> const SnappedHeight* {
        return in.snapped && k < in.snapped->size() && (*in.snapped)[k] ? &*(*in.snapped)[k] : nullptr;
    };
    const auto heightOf = [&](std::size_t k) {
        const auto& p = placements[k];
        const SnappedHeight* known = snaps(p) ? snapped(k) : nullptr;
        return known ? known->height : p.height.value_or(guess);
    };
    originHeight = heightOf(0);
    const double h0 = reducedHeight(originHeight, lat0, R, f);
    const auto enu0 = data::CameraMath::enuBasis(lon0, lat0);
    const glm::dvec3 siteAxes[3] = {enu0.east, enu0.north, enu0.up};
    std::array<glm::vec4, maxFlatten> discs{};
    std::uint32_t discCount = 0;
    // i counts records and k counts placements, and they part as soon as one is skipped: if
    // placement 0 has no mesh, placement 1 takes record 0. Draws and casters refer to i, while
    // sources leads back to k.
    int i = 0;
    for (std::size_t k = 0; k < placements.size(); ++k) {
        const auto& p = placements[k];
        // A state of "mission" shows only in mission time and "today" only outside it; other
        // values show in both.
        if ((p.state == "mission" && !in.missionTime) || (p.state == "today" && in.missionTime)) continue;
        const auto found = in.meshes->find(p.model);
        if (found == in.meshes->end() || i >= maxInstances) continue;
        const data::ModelMesh& mesh = *found->second;
        const auto enu = data::CameraMath::enuBasis(p.lon, p.lat);
        const double heading = p.heading * degree;
        // The heading turns clockwise from north: at 90° forward points east and right points
        // south.
        const glm::dvec3 right = enu.east * std::cos(heading) - enu.north * std::sin(heading);
        const glm::dvec3 forward = enu.east * std::sin(heading) + enu.north * std::cos(heading);
        const glm::dvec3 R1 = inFrame(right, cameraAxes), F1 = inFrame(forward, cameraAxes),
                         U1 = inFrame(enu.up, cameraAxes);
        const double pitch = p.pitch.value_or(0) * degree, roll = p.roll.value_or(0) * degree;
        // Pitch turns about the right axis and lifts the forward one, so 90° points it straight
        // up.
        const glm::dvec3 A = R1, B = F1 * std::cos(pitch) + U1 * std::sin(pitch),
                         C = U1 * std::cos(pitch) - F1 * std::sin(pitch);
        // Roll is applied after pitch, about the pitched forward axis; a positive angle lowers the
        // right side.
        const glm::dvec3 X = A * std::cos(roll) - C * std::sin(roll), Z = A * std::sin(roll) + C * std::cos(roll);
        const double s = p.scale.value_or(1);
        const double given = heightOf(k);
        const double h = reducedHeight(given, p.lat, R, f);
        const glm::dvec3 position = sphereDifference(p.lon, p.lat, h, lonC, latC, hC, R);
        const glm::dmat4 model(glm::dvec4(s * X, 0), glm::dvec4(s * B, 0), glm::dvec4(s * Z, 0), glm::dvec4(position, 1));
        const glm::dvec3 centre = glm::dvec3(model * glm::dvec4(glm::dvec3(mesh.centre()), 1));
        const double rs = s * mesh.radius;
        // A placement no record can hold (a position or scale beyond numbers) is left out: it would
        // draw nothing but garbage.
        if (!finite(model) || !std::isfinite(rs) || !std::isfinite(glm::length(centre))) continue;

        // The record is claimed only after the checks above, and i advances at the end of the loop
        // body, so a skipped placement leaves no gap in the buffer.
        gpu::NBModelInstance& r = records[i];
        // The buffer still holds an earlier frame's record, so it is cleared first; without a
        // level below, its level fields then stay 0.
        r = {};
        r.model = glm::mat4(model);
        r.localVertical = glm::vec4(glm::vec3(U1), 0);
        const double d = p.lon - lonC;
        // The longitude difference is wrapped to between -180 and 180: 179° seen from -179° gives
        // 358, which becomes -2.
        r.deltaLonLatDeg = {float(d - 360 * std::floor((d + 180) / 360)), float(p.lat - latC)};
        // This is the placement's own height, or 0 without one, whereas the matrix already stands
        // at the known or guessed height.
        r.height = float(p.height.value_or(0));
        r.offset = float(p.offset.value_or(0));
        r.variant = !in.missionTime && p.model.starts_with("flag") ? 1u : p.variant.value_or(0);
        r.snap = snaps(p) ? 1u : 0u;
        if (const auto* level = in.levels ? levelHolding(*in.levels, p.lon, p.lat) : nullptr) {
            r.levelCellRad = float(level->sDeg * degree);
            r.levelCellDeg = float(level->sDeg);
            r.levelOriginRad = glm::vec2(glm::dvec2(level->originLon - lonC, level->originLat - latC) * degree);
            r.levelHalfCells = float(level->halfCells);
        }
        sources.push_back({int(k), given, glm::vec3(r.model[3]), r.snap != 0});
        if (r.snap) {
            const SnappedHeight* known = snapped(k);
            heightsKnown = heightsKnown && known;
            // A record needs the kernel when it has no known height, or when that height was taken
            // on a level with another cell size.
            learning = learning || !known || known->levelCellDeg != r.levelCellDeg;
        }

        // The distance runs to the sphere's near side and stops at 0.1, so the size below stays
        // finite with the camera inside the sphere.
        const double dist = std::max(glm::length(centre) - rs, 0.1);
        const bool near = dist < shadowRange;
        if (near) {
            if (p.flatten.value_or(true) && discCount < maxFlatten) {
                const glm::vec3 extent = mesh.boundsMax - mesh.boundsMin;
                // The disc reaches half the wider horizontal extent, scaled, plus 2 m: a 4 by 9 m
                // model at scale 1 gets a radius of 6.5 m.
                discs[discCount++] = glm::vec4(glm::vec3(position), float(std::max(extent.x, extent.y) / 2 * s + 2));
            }
            const glm::dvec3 c = glm::dvec3(mesh.centre());
            const glm::dvec3 off = inFrame(right * c.x + forward * c.y + enu.up * c.z, siteAxes) * s;
            // The sphere is placed relative to the site, not the camera, so a moving camera does
            // not shift the bounds fitShadow takes from it.
            casterSpheres_.push_back({sphereDifference(p.lon, p.lat, h, lon0, lat0, h0, R) + off, rs});
        }
        // This is the sphere's radius in pixels. With a radius of 5, a distance of 100, a
        // half-angle tangent of 0.5 and a height of 1000 it is 50, which is under 60 and so picks
        // level 1 if the mesh has one.
        const double px = rs / (dist * t) * in.drawableHeight * 0.5;
        const bool inFrustum = isInFrustum(centre, rs, in.viewProj);
        if (in.logFirst && i == 0)
            platform::Log::out(platform::stringf("  inst0 px %.1f dist %.1f frustum %d H %.0f", px, dist, inFrustum ? 1 : 0,
                                                 in.drawableHeight));
        if (px >= 0.6 && inFrustum) {
            const int lod = px > 60 ? 0 : mesh.lods.size() > 1 ? 1 : 0;
            draws.push_back({&mesh, lod, i});
            triangles += long(mesh.level(lod).indexCount / 3);
        }
        // Casters are kept even outside the view or too small to draw, since their shadow may
        // still fall into the picture.
        if (near) casters.push_back({&mesh, px < 20 && mesh.lods.size() > 1 ? 1 : 0, i});
        ++i;
    }
    instanceCount = i;
    const bool active = !draws.empty();
    // When only learning holds, the uniforms are still formed although the result is false, so
    // callers must look at hasUniforms as well.
    if (!active && casters.empty() && !learning) return false;

    uniforms = {};
    const auto& atmosphere = in.manifest->atmosphere;
    const bool foggy = atmosphere && atmosphere->fogDensity > 0;
    uniforms.groundAlbedo = float(groundAlbedo(in.manifest->name));
    uniforms.ambient = foggy ? 0.35f : 0.1f;
    if (foggy) {
        const auto& none = data::PlanetManifest::Atmosphere::none();
        const glm::dvec3 fog = colour(atmosphere->fogColor, colour(none.fogColor, glm::dvec3(0)));
        const glm::dvec3 sun = colour(atmosphere->sunColor, colour(none.sunColor, glm::dvec3(1)));
        const glm::dvec3& sunDir = in.frame->sunDirection;
        // This is the sine of the sun's elevation at the camera. It is held at 0 or above below,
        // so the smoothstep factor never falls under 7/27, about 0.26, and reaches 1 from a sine
        // of 0.2.
        const double e = glm::dot(sunDir, enuC.up) / std::max(glm::length(sunDir), 1e-300);
        uniforms.skyLight = glm::vec4(glm::vec3(0.35 * smoothstep(-0.1, 0.2, std::max(e, 0.0)) * fog * sun), 0);
    }
    uniforms.finestCellDeg = R > 0 ? float(in.finestCellMetres / (R * degree)) : 0.0f;
    uniforms.debugTint = in.debugTint;
    uniforms.flattenCount = discCount;
    uniforms.flatten = discs;
    hasUniforms = true;
    if (in.shadowPossible && active && !casterSpheres_.empty()) {
        const glm::dvec3 cameraInSite = sphereDifference(lonC, latC, hC, lon0, lat0, h0, R);
        fitShadow(in, cameraAxes, cameraInSite, siteAxes);
    }
    return active;
}

// Fits a square, parallel light view around the caster spheres, seen from the sun, and writes a
// matrix taking camera-frame points into it. An early return leaves shadowActive false and the
// shadow flag at 0.
void ModelFrame::fitShadow(const Input& in, const glm::dvec3 cameraAxes[3], const glm::dvec3& cameraInSite,
                           const glm::dvec3 siteAxes[3]) {
    const glm::dvec3 sun = inFrame(in.frame->sunDirection, siteAxes);
    if (glm::length(sun) <= 0) return;
    const glm::dvec3 s = glm::normalize(sun);
    // A sun lower than about 0.6° gets no shadow map, as shadows would stretch almost without end.
    if (s.z <= 0.01) return;
    glm::dvec3 right(-s.y, s.x, 0);
    // With the sun overhead the horizontal perpendicular vanishes and cannot be normalized, so
    // east stands in for it.
    right = glm::length(right) < 1e-6 ? glm::dvec3(1, 0, 0) : glm::normalize(right);
    const glm::dvec3 up = glm::cross(s, right);
    double aMin = 1e300, aMax = -1e300, bMin = 1e300, bMax = -1e300, dMin = 1e300, dMax = -1e300, diameter = 0;
    for (const Caster& c : casterSpheres_) {
        const double a = glm::dot(right, c.centreSite), b = glm::dot(up, c.centreSite), d = glm::dot(s, c.centreSite);
        aMin = std::min(aMin, a - c.radius), aMax = std::max(aMax, a + c.radius);
        bMin = std::min(bMin, b - c.radius), bMax = std::max(bMax, b + c.radius);
        dMin = std::min(dMin, d - c.radius), dMax = std::max(dMax, d + c.radius);
        diameter = std::max(diameter, 2 * c.radius);
    }
    // The 12 m leave a border of about 6 m on each side of the wider span.
    const double L = std::max(aMax - aMin, bMax - bMin) + 12;
    const double texel = L / shadowMapSize;
    // The centre is rounded to whole texels so that small shifts do not make shadow edges crawl.
    // With a texel of 0.01, 3.127 becomes 3.13; the move is at most half a texel, well within the
    // border.
    const double ca = std::round((aMin + aMax) / 2 / texel) * texel;
    const double cb = std::round((bMin + bMax) / 2 / texel) * texel;
    // Depth must also cover the ground that receives the shadow, which lies further along the ray
    // the lower the sun is. A diameter of 10 and s.z of 0.5 give 30 m; small models under a high
    // sun get at least 20.
    const double margin = std::max(diameter / std::max(s.z, 0.08) + 10, 20.0);
    const double dLow = dMin - margin, dHigh = dMax + 20, D = dHigh - dLow;
    // The camera's axes in the site frame, so that a camera-frame point X maps to the site point
    // Ec X.x + Nc X.y + Uc X.z + Pc.
    const glm::dvec3 axes[3] = {inFrame(cameraAxes[0], siteAxes), inFrame(cameraAxes[1], siteAxes),
                                inFrame(cameraAxes[2], siteAxes)};
    glm::dmat4 m(0.0);
    for (int k = 0; k < 3; ++k) {
        m[k][0] = 2 / L * glm::dot(right, axes[k]);
        m[k][1] = 2 / L * glm::dot(up, axes[k]);
        // Depth runs against the sun direction and spans 0 to 1, while the two sideways axes span
        // -1 to 1.
        m[k][2] = -1 / D * glm::dot(s, axes[k]);
    }
    m[3][0] = 2 / L * (glm::dot(right, cameraInSite) - ca);
    m[3][1] = 2 / L * (glm::dot(up, cameraInSite) - cb);
    // With this offset a point at dHigh gets depth 0 and one at dLow gets depth 1.
    m[3][2] = (dHigh - glm::dot(s, cameraInSite)) / D;
    m[3][3] = 1;
    uniforms.shadowMatrix = glm::mat4(m);
    uniforms.shadowTexel = float(texel);
    uniforms.shadowDepthRange = float(D);
    uniforms.shadowFlag = 1;
    // These numbers hold no camera term, unlike the matrix, which is rebuilt each time;
    // ModelRenderer puts them at the head of its shadow key.
    lightFrame = {float(s.x), float(s.y), float(s.z), float(ca), float(cb), float(L), float(dLow), float(dHigh)};
    shadowActive = true;
}

} // namespace terrain
