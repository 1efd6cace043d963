/*
 * Gives the luminance seen along a ray from the camera. EyeSite::set gathers what depends on the
 * world, and an EyeView then puts one camera pose into local east, north, up axes, with the
 * world's centre at the origin and the camera at height camDist on the up axis. Bodies are stored
 * relative to the camera instead, in a buffer the caller owns. sceneSample then layers ground or
 * sky, bodies and rings by distance, so it must get the buffer filled for the same view.
 */
#include "atmosphere/EyeSite.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "data/decoders/VectorValue.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <limits>
#include <utility>

namespace atmosphere {

namespace {

constexpr double metresPerAU = 1.495978707e11;

using data::vec3Of;

// The body's mean radius in metres: its mean, else the mean of a spheroid, else its equator.
double bodyRadius(const data::Tour::Sky::Body& body) {
    if (body.meanRadiusKm) return 1000 * *body.meanRadiusKm;
    if (body.polarRadiusKm) return 1000 * (2 * body.radiusKm + *body.polarRadiusKm) / 3;
    return 1000 * body.radiusKm;
}

void fillBodies(const data::Tour::Sky* sky, std::vector<SkyBody>& out) {
    // Clearing comes before the early return, so a world without a sky does not keep the bodies of
    // the previous one.
    out.clear();
    if (!sky || !sky->bodies) return;
    for (const auto& body : *sky->bodies) {
        if (body.positionM.size() != 3 || body.sunDir.size() != 3) continue;
        const glm::dvec3 sun = vec3Of(body.sunDir);
        const double length = glm::length(sun);
        // A zero or non-finite Sun direction becomes the x axis, which keeps the later cosines
        // finite.
        out.push_back({vec3Of(body.positionM), bodyRadius(body),
                       length > 0 && std::isfinite(length) ? sun / length : glm::dvec3(1.0, 0.0, 0.0),
                       body.albedo.value_or(0.3)});
    }
}

// The ray from the camera (at camDist on the up axis) along d hits the sphere of the view's ground at
// the returned distance, or not at all (infinity).
double groundHit(const EyeView& view, const glm::dvec3& d) {
    // Solves t² + 2bt + groundC = 0 for a unit d. With camDist 2 and a ground radius of 1, looking
    // straight down gives b = -2, groundC = 3, disc = 1 and t = 1, the near surface.
    const double b = view.camDist * d.z;
    const double disc = b * b - view.groundC;
    if (!(disc > 0)) return std::numeric_limits<double>::infinity();
    const double root = std::sqrt(disc);
    double t = -b - root;
    // The near root lies behind the camera when the camera is inside the sphere, and the far one
    // is then the hit. If both are behind, the ray misses.
    if (t <= 0) t = root - b;
    return t > 0 ? t : std::numeric_limits<double>::infinity();
}

double groundLuminance(const EyeView& view, const EyeSite& site, const glm::dvec3& d, double t) {
    const glm::dvec3 P(d.x * t, d.y * t, view.camDist + d.z * t);
    if (site.star) {
        // Linear limb darkening, down to 0.4 of the centre at the limb.
        const double mu = -glm::dot(d, P) / view.groundR;
        return mu > 0 ? site.starL0 * (1 - 0.6 * (1 - std::min(mu, 1.0))) : site.starL0 * 0.4;
    }
    // P / groundR is the outward surface normal, so this is the cosine of the Sun's incidence.
    const double cosI = glm::dot(view.sunENU, P) / view.groundR;
    return cosI > 0 ? site.albedo * cosI : site.night;
}

// The ring's reflectance where the ray crosses the equatorial plane before `tmax`; none elsewhere.
std::optional<double> ringLuminance(const EyeView& view, const glm::dvec3& d, double tmax) {
    const double den = glm::dot(view.ringNormal, d);
    if (!(std::abs(den) > 1e-12)) return std::nullopt;
    // The plane passes through the world's centre, so this is where the point on the ray has no
    // component along ringNormal. A crossing behind the camera or beyond the nearest hit is
    // dropped.
    const double tr = -view.camDist * view.ringNormal.z / den;
    if (!(tr > 0 && tr < tmax)) return std::nullopt;
    const double rho = glm::length(glm::dvec3(d.x * tr, d.y * tr, view.camDist + d.z * tr));
    if (rho > 92'000'000 && rho < 136'800'000) return 0.35 * view.ringLit;
    if (rho > 74'500'000 && rho <= 92'000'000) return 0.06 * view.ringLit;
    return std::nullopt;
}

} // namespace

std::optional<double> tabulatedAlbedo(std::string_view id) {
    static constexpr std::array<std::pair<std::string_view, double>, 27> table{{
        {"mercury", 0.14}, {"venus", 0.75}, {"moon", 0.12},    {"mars", 0.25},     {"phobos", 0.07},
        {"deimos", 0.07},  {"vesta", 0.42}, {"ceres", 0.09},   {"jupiter", 0.5},   {"io", 0.6},
        {"europa", 0.67},  {"ganymede", 0.43}, {"callisto", 0.2}, {"saturn", 0.45}, {"mimas", 0.9},
        {"enceladus", 1.0}, {"tethys", 0.8}, {"dione", 0.7},   {"rhea", 0.7},      {"titan", 0.22},
        {"iapetus", 0.3},  {"uranus", 0.5}, {"miranda", 0.32}, {"neptune", 0.42},  {"triton", 0.7},
        {"pluto", 0.55},   {"charon", 0.38},
    }};
    for (const auto& [name, albedo] : table)
        if (name == id) return albedo;
    return std::nullopt;
}

void EyeSite::set(const data::Tour::Sky* sky, const data::PlanetManifest& manifest) {
    id = manifest.id;
    radius = manifest.radius;
    // Without a kind both flags are reset, because this object may still hold those of an earlier
    // world.
    if (manifest.kind) {
        giant = manifest.isGiant();
        star = manifest.isStar();
        if (star) {
            // The centre luminance of a limb-darkened disc (mean 0.8 of the centre) whose light at 1 AU
            // equals the Sun's.
            const double theta = std::asin(std::min(radius / metresPerAU, 1.0));
            // The disc's solid angle, about pi * theta², times its mean 0.8 * starL0 comes to pi,
            // the light that gives a white diffuse surface a luminance of 1. A radius of 6.957e8 m
            // gives a starL0 of about 57,800.
            starL0 = 1 / (0.8 * theta * theta);
        }
    } else {
        giant = star = false;
    }
    const auto given = manifest.eye ? manifest.eye->groundAlbedo : std::nullopt;
    albedo = given ? *given : tabulatedAlbedo(id).value_or(0.3);
    const double a = manifest.ambient.value_or(0.25);
    // With the default ambient of 0.25 the night side gets 0.15 * 0.2 = 3 % of the albedo.
    night = albedo * a * 0.15 / (a + 1);
    // std::max passes a NaN first argument through, so the finite check below is still needed.
    dAU = std::max(sky ? sky->sunDistanceAU : 1.0, 0.001);
    if (!std::isfinite(dAU)) dAU = 1;
    // Inverse square: at 2 AU the unit is a quarter of its value at 1 AU.
    unit = whiteSurfaceAt1AU / (dAU * dAU);
    fillBodies(sky, bodies);
}

EyeView::EyeView(const data::CameraPose& pose, const glm::dvec3& sunPF, const EyeSite& site,
                 std::vector<BodyENU>& bodies) {
    const data::CameraPose::Basis basis = pose.basisENU();
    right = basis.right;
    up = basis.up;
    forward = basis.forward;
    const data::CameraMath::ENU enu = data::CameraMath::enuBasis(pose.lonDeg, pose.latDeg);
    const double alt = std::isfinite(pose.altitude) ? pose.altitude : 0.0;
    camDist = alt + site.radius;
    // Terrain worlds: a sphere 300 m below the datum, or below a camera under it.
    groundR = site.giant || site.star ? site.radius : site.radius + std::min(alt, 0.0) - 300;
    // Positive while the camera is outside the ground sphere, negative inside; the ray tests rely
    // on that sign.
    groundC = camDist * camDist - groundR * groundR;
    auto local = [&](const glm::dvec3& v) {
        return glm::dvec3(glm::dot(v, enu.east), glm::dot(v, enu.north), glm::dot(v, enu.up));
    };
    const glm::dvec3 sun = local(sunPF);
    const double sunLength = glm::length(sun);
    sunENU = sunLength > 0 && std::isfinite(sunLength) ? sun / sunLength : glm::dvec3(0.0, 0.0, 1.0);
    // The buffer is refilled for every view but keeps its capacity, so passing the same one again
    // avoids new allocations.
    bodies.clear();
    for (const SkyBody& body : site.bodies) {
        bodies.push_back({local(body.pos) - glm::dvec3(0.0, 0.0, camDist), body.radius * body.radius, body.radius,
                          local(body.sunDir), body.albedo});
    }
    // At the datum with the Sun overhead and an albedo of 0.25 the sky is 0.03; it fades by a
    // factor e for every 11.1 km of height.
    if (site.id == "mars" && alt < 40000 && sunENU.z > 0)
        skyL = std::sqrt(sunENU.z) * (alt > 0 ? std::exp(-alt / 11100) : 1.0) * site.albedo * 0.12;
    saturn = site.id == "saturn";
    // The body-fixed z axis written in the local axes.
    ringNormal = {enu.east.z, enu.north.z, enu.up.z};
    // If the camera and the Sun are on opposite sides of the equatorial plane, the unlit face is
    // seen, at 8 % of the lit one.
    ringLit = (enu.up.z >= 0) != (glm::dot(ringNormal, sunENU) >= 0) ? 0.08 : 1.0;
}

bool EyeView::groundHides(const glm::dvec3& v) const {
    const double q = camDist * v.z;
    const double disc = q * q - groundC;
    // The far root of groundHit's equation is positive, so the ground is met ahead of the camera.
    // v must be a unit vector.
    return disc > 0 && std::sqrt(disc) > q;
}

bool EyeView::sunInPicture(double tanH, double aspect) const {
    const double f = glm::dot(sunENU, forward);
    if (!(f > 0)) return false;
    // Dividing by f projects the Sun onto the image plane at distance 1. The negated comparisons
    // count a NaN as outside the picture.
    if (!(std::abs(glm::dot(sunENU, right) / f) < aspect * tanH) || !(std::abs(glm::dot(sunENU, up) / f) < tanH))
        return false;
    const double b = camDist * sunENU.z;
    const double disc = b * b - groundC;
    const bool behindGround = disc > 0 && b < std::sqrt(disc);
    return !behindGround;
}

SceneSample sceneSample(const EyeView& view, const EyeSite& site, std::span<const BodyENU> bodies,
                        const glm::dvec3& d) {
    double tmax = groundHit(view, d);
    bool ground = std::isfinite(tmax);
    double L = ground ? groundLuminance(view, site, d, tmax) : view.skyL;
    for (const BodyENU& body : bodies) {
        // bp is the distance along the ray to its closest approach to the body's centre; a body
        // behind the camera has none ahead and is skipped.
        const double bp = glm::dot(d, body.p);
        if (!(bp > 0)) continue;
        const glm::dvec3 offset = body.p - d * bp;
        const double dist2 = glm::dot(offset, offset);
        if (!(body.r2 > dist2)) continue;
        const double tb = bp - std::sqrt(body.r2 - dist2);
        // tmax shrinks with every accepted hit, so the nearest body wins whatever the order of the
        // list. A camera inside a body gives a negative tb and does not see it.
        if (!(tb > 0 && tb < tmax)) continue;
        const double cosI = glm::dot(body.sun, d * tb - body.p) / body.r;
        L = cosI > 0 ? body.albedo * cosI : 0.0;
        // A body counts as ground, so it also enters the ground mean that frameGround takes.
        ground = true;
        tmax = tb;
    }
    if (view.saturn) {
        // tmax is by now the nearest surface, so only a ring in front of it replaces the sample,
        // and that sample no longer counts as ground.
        if (const auto ring = ringLuminance(view, d, tmax)) {
            L = *ring;
            ground = false;
        }
    }
    const double luminance = site.unit * std::max(L, 0.0);
    return {std::isfinite(luminance) ? luminance : 0.0, ground};
}

double discSolidAngle(const BodyENU& body) {
    const double distance = glm::length(body.p);
    if (!(distance > body.r) || !(body.r > 0)) return 0;
    // The sine of the disc's angular radius is r / distance. At a distance of 2r the cosine is
    // 0.866 and the cap covers 0.84 sr.
    const double cosine = std::sqrt(std::max(1 - body.r2 / (distance * distance), 0.0));
    return 2 * std::numbers::pi * (1 - cosine);
}

double bodyLight(const BodyENU& body) {
    const double solidAngle = discSolidAngle(body);
    if (!(solidAngle > 0)) return 0;
    const double distance = glm::length(body.p);
    // Lambert's sphere: the disc's mean of cos(incidence) is 2/3 at full phase, times its phase law.
    const double sunLength = glm::length(body.sun);
    // body.p points from the camera to the body, hence the minus sign: the phase is 0 when the
    // camera sees the fully lit side.
    const double cosPhase =
        sunLength > 0 ? std::clamp(-glm::dot(body.p, body.sun) / (distance * sunLength), -1.0, 1.0) : 1.0;
    const double phase = std::acos(cosPhase);
    // 1 at full phase, 1 / pi = 0.32 at a right angle and 0 when the body is lit from behind.
    const double law = (std::sin(phase) + (std::numbers::pi - phase) * cosPhase) / std::numbers::pi;
    // Relative to a white surface like the other reflectances here; site.unit is not applied.
    return body.albedo * 2.0 / 3.0 * law * solidAngle;
}

} // namespace atmosphere
