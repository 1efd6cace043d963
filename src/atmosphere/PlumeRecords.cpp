/*
 * Converts plume sources into GPU records placed relative to the camera. Each source becomes
 * either a cone-like record (jet or umbrella) or a curtain along a great-circle arc, together with
 * a box around its reach. The fill drops undrawable records, packs the others without gaps and
 * merges their boxes into one bounding sphere. Angles come in as degrees, and vectors end up on
 * the camera's east, north and up axes.
 */
#include "atmosphere/PlumeRecords.hpp"

#include "data/astronomy/CameraMath.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace atmosphere {
namespace {

constexpr double plumeDegrees = std::numbers::pi / 180;

// How far the flattened surface lies below a sphere of the body's radius: nothing at the equator,
// radius × flattening at the poles.
double plumeFlattening(const PlumeRecords::Body& body, double latDeg) {
    const double s = std::sin(latDeg * plumeDegrees);
    return body.radius * body.flattening * s * s;
}

glm::dvec3 bodyUp(double lonDeg, double latDeg) {
    const double lon = lonDeg * plumeDegrees, lat = latDeg * plumeDegrees;
    return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

/// A body-fixed vector on the camera's east, north and up axes.
glm::dvec3 onCameraAxes(glm::dvec3 v, const data::CameraPose& camera) {
    const auto c = data::CameraMath::enuBasis(camera.lonDeg, camera.latDeg);
    return {glm::dot(v, c.east), glm::dot(v, c.north), glm::dot(v, c.up)};
}

// Starts inside out, so the first point added sets both corners and an untouched box reports
// itself empty.
struct PlumeBox {
    glm::dvec3 low{std::numeric_limits<double>::infinity()};
    glm::dvec3 high{-std::numeric_limits<double>::infinity()};
    void add(glm::dvec3 p, double reach) {
        low = glm::min(low, p - glm::dvec3(reach));
        high = glm::max(high, p + glm::dvec3(reach));
    }
    bool empty() const { return !(low.x <= high.x); }
};

glm::vec4 plumeVec4(glm::dvec3 v, double w) { return {float(v.x), float(v.y), float(v.z), float(w)}; }

double plumeScaleHeight(const data::Plumes::Source& s) { return std::max(s.scaleHeight, 1.0); }

/// The fields every kind shares: scale height, half angle, colour, absorption, base width.
gpu::NBPlume plumeCommon(const data::Plumes::Source& s) {
    gpu::NBPlume r;
    r.position.w = float(plumeScaleHeight(s));
    r.axis.w = float(std::tan(s.halfAngleDeg.value_or(10) * plumeDegrees));
    r.color = plumeVec4(data::colourTriple(s.color, glm::dvec3(1)), s.absorption.value_or(0));
    r.baseWidth = float(s.baseWidth.value_or(500));
    return r;
}

// Reads the record as a plain run of floats, so a field of another type added to it would be
// tested as a float too.
bool plumeFinite(const gpu::NBPlume& r) {
    const float* f = reinterpret_cast<const float*>(&r);
    for (std::size_t i = 0; i < sizeof r / sizeof(float); ++i)
        if (!std::isfinite(f[i])) return false;
    return true;
}

/// A source whose shape cannot be drawn: a half angle outside [0, 90) plumeDegrees, a negative width or
/// a length that is not positive would put infinities or negative sizes into the march.
bool plumeDrawable(const data::Plumes::Source& s, const gpu::NBPlume& r) {
    // The angle is tested itself because the tangent in the record can be finite for angles out of
    // range: 100 degrees gives a negative slope.
    const double half = s.halfAngleDeg.value_or(10);
    return plumeFinite(r) && half >= 0 && half < 90 && r.baseWidth >= 0 && r.length > 0;
}

} // namespace

glm::dvec3 PlumeRecords::offset(double lonDeg, double latDeg, double altitude, const data::CameraPose& camera,
                                const Body& body) {
    const double R = body.radius;
    const double phi = latDeg * plumeDegrees, phiC = camera.latDeg * plumeDegrees;
    const double dLon = (lonDeg - camera.lonDeg) * plumeDegrees;
    // Wraps the longitude difference into ±180 degrees: 359 against 1 gives -2, not 358.
    const double alpha = std::atan2(std::sin(dLon), std::cos(dLon));
    const double h = altitude - plumeFlattening(body, latDeg);
    const double sHalfA = std::sin(alpha / 2);
    const double sDiff = std::sin((phi - phiC) / 2);
    // x and z are the point minus the spot on the sphere below the camera, in the camera's
    // meridian plane. Subtracting two positions of nearly a whole radius would lose the small
    // difference, so the cosine and sine differences are written as products of half-angle sines.
    // With equal coordinates the radius terms vanish and only the altitude difference is left, on
    // the up axis.
    const double x = h * std::cos(alpha) * std::cos(phi) +
                     R * (-2 * sHalfA * sHalfA * std::cos(phi) - 2 * sDiff * std::sin((phi + phiC) / 2));
    const double east = (R + h) * std::sin(alpha) * std::cos(phi);
    const double z = h * std::sin(phi) + 2 * R * sDiff * std::cos((phi + phiC) / 2);
    const double north = std::cos(phiC) * z - std::sin(phiC) * x;
    const double up = std::sin(phiC) * z + std::cos(phiC) * x - (camera.altitude - plumeFlattening(body, camera.latDeg));
    return {east, north, up};
}

glm::dvec3 PlumeRecords::toCamera(glm::dvec3 local, double lonDeg, double latDeg, const data::CameraPose& camera) {
    const auto v = data::CameraMath::enuBasis(lonDeg, latDeg);
    return onCameraAxes(v.east * local.x + v.north * local.y + v.up * local.z, camera);
}

PlumeRecords::Packed PlumeRecords::cone(const data::Plumes::Source& s, const data::CameraPose& camera,
                                        const Body& body) {
    const bool umbrella = s.kind == "umbrella";
    gpu::NBPlume r = plumeCommon(s);
    const double height = s.height.value_or(0);
    const glm::dvec3 vent = offset(s.lon, s.lat, height, camera, body);
    const double t = s.tiltDeg.value_or(0) * plumeDegrees, a = s.tiltAzimuthDeg.value_or(0) * plumeDegrees;
    // The azimuth runs from north towards east: a tilt of 90 degrees at azimuth 90 points due
    // east, and no tilt points straight up.
    const glm::dvec3 local{std::sin(t) * std::sin(a), std::sin(t) * std::cos(a), std::cos(t)};
    const glm::dvec3 axis = glm::normalize(toCamera(local, s.lon, s.lat, camera));
    const double length = s.length.value_or(umbrella ? 300000 : 6 * plumeScaleHeight(s));
    // The w parts already hold the scale height and the half-angle slope from plumeCommon, so they
    // are passed through when the vectors are written.
    r.position = plumeVec4(vent, r.position.w);
    r.axis = plumeVec4(axis, r.axis.w);
    r.kind = umbrella ? 1 : 0;
    r.length = float(length);
    // This field depends on the kind: the umbrella's radius, or the vent's height above the
    // ground. -1 marks that no ground was given, which differs from a vent at ground level, 0.
    if (umbrella) r.extra = float(s.radius.value_or(300000));
    else r.extra = s.ground ? float(std::max(0.0, height - *s.ground)) : -1.0f;
    // The half-width at the far end, used at both ends to be generous: a 500 m base, 60 km length
    // and 10 degree half angle give about 11080 m.
    const double reach = umbrella ? s.radius.value_or(300000) : r.baseWidth + length * r.axis.w;
    PlumeBox box;
    box.add(vent, reach);
    box.add(vent + axis * length, reach);
    return {r, box.low, box.high};
}

PlumeRecords::Packed PlumeRecords::curtain(const data::Plumes::Source& s, const data::CameraPose& camera,
                                           const Body& body) {
    gpu::NBPlume r = plumeCommon(s);
    const double base = s.ground.value_or(s.height.value_or(0));
    const double toLon = s.toLon.value_or(s.lon), toLat = s.toLat.value_or(s.lat);
    const glm::dvec3 a = bodyUp(s.lon, s.lat), b = bodyUp(toLon, toLat);
    glm::dvec3 normal = glm::cross(a, b);
    // Ends that coincide or lie opposite each other define no great circle, so the curtain then
    // takes the plane facing east at its start.
    if (glm::length(normal) < 1e-9) normal = data::CameraMath::enuBasis(s.lon, s.lat).east;
    normal = glm::normalize(onCameraAxes(glm::normalize(normal), camera));
    const double length = s.length.value_or(6 * plumeScaleHeight(s));
    // Unlike a cone's vent, this position is measured from the body's centre, though on the
    // camera's axes.
    r.position = plumeVec4(onCameraAxes(a, camera) * (body.radius + base), r.position.w);
    r.axis = plumeVec4(normal, r.axis.w);
    r.kind = 2;
    r.length = float(length);
    // The arc's angle in radians. The clamp keeps rounding from pushing the dot product outside
    // acos's domain, and the floor keeps a single-point curtain from having zero extent.
    r.extra = float(std::max(std::acos(std::clamp(glm::dot(a, b), -1.0, 1.0)), 1e-6));
    glm::dvec3 mid = a + b;
    mid = glm::length(mid) > 1e-12 ? glm::normalize(mid) : a;
    const double reach = r.baseWidth + length * r.axis.w;
    PlumeBox box;
    const auto add = [&](double lon, double lat) {
        box.add(offset(lon, lat, base, camera, body), reach);
        box.add(offset(lon, lat, base + length, camera, body), reach);
    };
    add(s.lon, s.lat);
    add(toLon, toLat);
    // The arc bulges away from the straight line between its ends, so its midpoint is boxed too.
    // For opposite ends the sum has no direction and the start stands in.
    add(std::atan2(mid.y, mid.x) / plumeDegrees, std::asin(std::clamp(mid.z, -1.0, 1.0)) / plumeDegrees);
    return {r, box.low, box.high};
}

std::uint32_t PlumeRecords::fill(gpu::NBVolumeUniforms& block, const data::Plumes& plumes,
                                 const data::CameraPose& camera, const Body& body, std::vector<std::size_t>* skipped) {
    block.plumeG = float(plumes.g.value_or(0.7));
    block.plumeIsotropic = float(plumes.isotropic.value_or(0.05));
    block.plumeGain = float(plumes.gain.value_or(1));
    if (plumes.horizon && plumes.horizon->size() == 2) {
        block.horizon0 = float((*plumes.horizon)[0]);
        block.horizon1 = float((*plumes.horizon)[1]);
        const glm::dvec3 pole = onCameraAxes({0, 0, 1}, camera);
        for (int i = 0; i < 3; ++i) block.polarAxis[i] = float(pole[i]);
    }
    PlumeBox box;
    double floor = std::numeric_limits<double>::infinity();
    std::uint32_t count = 0;
    const std::size_t n = std::min<std::size_t>(plumes.sources.size(), 32);
    for (std::size_t i = 0; i < n; ++i) {
        const data::Plumes::Source& s = plumes.sources[i];
        const Packed packed = s.kind == "curtain" ? curtain(s, camera, body) : cone(s, camera, body);
        // `skipped` receives the index in the source list, while `count` moves only for records
        // kept, so the block's records stay contiguous.
        if (!plumeDrawable(s, packed.record)) {
            if (skipped) skipped->push_back(i);
            continue;
        }
        block.plumes[count++] = packed.record;
        box.add(packed.low, 0);
        box.add(packed.high, 0);
        floor = std::min(floor, s.ground.value_or(s.height.value_or(0)));
    }
    block.plumeCount = count;
    // 1000 m below the lowest ground or vent height among the records kept.
    block.plumeFloor = count > 0 ? float(floor - 1000) : 0.0f;
    // The sphere's centre is the box's centre and its radius half the diagonal, so it encloses the
    // whole box.
    if (!box.empty())
        block.plumeBound = plumeVec4((box.low + box.high) / 2.0, glm::length(box.high - box.low) / 2);
    return count;
}

bool PlumeRecords::splats(const data::Plumes& plumes, const std::optional<double>& setting, bool lowEnd) {
    // An explicit setting wins over both rules below, even when it is 0.
    if (setting) return *setting != 0;
    if (lowEnd) return true;
    return std::any_of(plumes.sources.begin(), plumes.sources.end(),
                       [](const data::Plumes::Source& s) { return s.kind == "curtain"; });
}

std::pair<int, int> PlumeRecords::targetSize(int w, int h, double scale) {
    // Finiteness is tested first because clamp would let a NaN through. A scale of 0.5 turns 1920
    // by 1080 into 960 by 540, and neither side falls below one pixel.
    const double s = std::clamp(std::isfinite(scale) ? scale : 1.0, 0.05, 1.0);
    return {std::max(1, int(std::round(s * w))), std::max(1, int(std::round(s * h)))};
}

} // namespace atmosphere
