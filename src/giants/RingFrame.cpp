/*
 * Turns a camera pose, a Sun direction and a world's ring assets into the uniforms for one frame
 * of rings, keeping no state between calls. `composeRingPrepass` leads: it takes the geometry from
 * `ringGeometry`, turns the directions into the camera's east-north-up axes, and lets `shearOf`,
 * `fillSamples` and `fillClasses` supply the rest. Positions are worked out in double and narrowed
 * to float last, so large ones are first wrapped or split into cell and offset. The other public
 * functions derive ownership, near plane and exposure from that geometry.
 */
#include "giants/RingFrame.hpp"


#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace giants {

namespace {

constexpr double ringRadiansPerDegree = std::numbers::pi / 180;
// The size classes start at 0.04 m, so their shares ln(upper / lower) / ln700 add up to ln 175 /
// ln 700, about 0.79, not to 1.
constexpr double ln700 = 6.551080335043404; // the radii from 0.01 m to 7 m
constexpr double keplerMu = 3.7931187e16;   // m³/s²

glm::vec4 enuOf(const glm::dvec3& v, const glm::dvec3& east, const glm::dvec3& north, const glm::dvec3& up) {
    return {float(glm::dot(v, east)), float(glm::dot(v, north)), float(glm::dot(v, up)), 0.0f};
}

/// Whether the planet hides the Sun from the camera (the oblate body scaled to the unit sphere).
bool inSunlight(const RingGeometry& g, const glm::dvec3& sun, double R, double f) {
    const glm::dvec3 p(g.position.x / R, g.position.y / R, g.position.z / (R * (1 - f)));
    const glm::dvec3 s(sun.x, sun.y, sun.z / (1 - f));
    const double b = glm::dot(p, s), c = (glm::dot(p, p) - 1) * glm::dot(s, s);
    // True when the ray towards the Sun misses the body. It hits when it heads inwards (b < 0)
    // with a positive discriminant: p = (-2, 0, 0) and s = (1, 0, 0) give b = -2 and c = 3, and 4
    // > 3 means shadow.
    return !(b < 0 && b * b > c);
}

/// An index into a table of `count` entries, the quotient clamped (infinite to the nearer end, NaN
/// to 0).
std::size_t tableIndex(double quotient, std::size_t count) {
    if (std::isnan(quotient)) return 0;
    // `count` must not be 0, or count - 1 would wrap round; `fillSamples` tests for empty tables
    // first.
    const double clamped = std::clamp(std::floor(quotient), 0.0, double(count - 1));
    return std::size_t(clamped);
}

std::int32_t cellIndex(double value) {
    const double lo = double(std::numeric_limits<std::int32_t>::min()), hi = double(std::numeric_limits<std::int32_t>::max());
    return std::isnan(value) ? 0 : std::int32_t(std::clamp(std::floor(value), lo, hi));
}

double wrap8192(double v) {
    // fmod keeps the sign of v, so -1 needs the added 8192 to become 8191. An infinite v gives NaN
    // and ends as 0.
    double m = std::fmod(v, 8192.0);
    if (m < 0) m += 8192;
    return std::isfinite(m) ? m : 0.0;
}

void fillSamples(gpu::NBRingUniforms& u, const RingAssets& a, double rho) {
    const RingsConfig& c = a.config;
    const double fineTexel = c.fineTexelMetres.value_or(1000);
    glm::vec4 fine(0, 1, 0.2f, 0.2f), coarse(1, 1, 1, 0);
    if (!a.fineCPU.empty()) fine = a.fineCPU[tableIndex((rho - c.innerRadius) / fineTexel, a.fineCPU.size())];
    if (!a.coarseCPU.empty()) {
        const double q = (rho - c.innerRadius) / (c.outerRadius - c.innerRadius) * double(a.coarseCPU.size());
        coarse = a.coarseCPU[tableIndex(q, a.coarseCPU.size())];
    }
    // Dividing by the luminance leaves only the tint of the coarse colour; the floor keeps a black
    // texel from dividing by zero.
    const float lum = std::max(0.0001f, 0.2126f * coarse.r + 0.7152f * coarse.g + 0.0722f * coarse.b);
    u.fine = {fine.x, fine.y, 0.0f, fine.z};
    u.coarse = {coarse.r / lum, coarse.g / lum, coarse.b / lum, 0.45f};
    u.fineTexelMetres = float(fineTexel);
    u.fineCount = float(a.fineCPU.size());
}

/// The size classes, their cells around the camera and their windows; the largest window.
std::int32_t fillClasses(gpu::NBRingUniforms& u, double x, double y, double pixelAngle, double minPixels) {
    std::int32_t widest = 0;
    for (int k = 0; k < 4; ++k) {
        const double s = ringClassSpacing(k), d = ringClassReach(k, pixelAngle, minPixels);
        u.classLower[k] = float(ringClassEdges[std::size_t(k)]);
        u.classUpper[k] = float(ringClassEdges[std::size_t(k) + 1]);
        u.spacing[k] = float(s);
        u.reach[k] = float(d);
        u.share[k] = float(std::log(ringClassEdges[std::size_t(k) + 1] / ringClassEdges[std::size_t(k)]) / ln700);
        // Cell and remainder are separated in double, because a single float would lose the fine
        // part of a large position. floor keeps the remainder from going negative: x = -1 at
        // spacing 4 is cell -1, offset 3.
        u.cellAcross[k] = cellIndex(x / s);
        u.cellAlong[k] = cellIndex(y / s);
        u.offsetAcross[k] = float(x - s * std::floor(x / s));
        u.offsetAlong[k] = float(y - s * std::floor(y / s));
        // Covers the reach on both sides of the camera's cell with one spare cell at each end: d =
        // 16 and s = 0.342 give 2 x 47 + 3 = 97.
        const double cells = 2 * std::ceil(d / s) + 3;
        u.window[k] = std::isfinite(cells) ? std::int32_t(std::min(cells, double(maxRingWindow))) : maxRingWindow;
        widest = std::max(widest, u.window[k]);
    }
    return widest;
}

/// The camera's place in the co-moving shear frame: across (x) and along (y) the ring, and 1.5 Omega.
struct Shear {
    double x, y, rate;
};

Shear shearOf(const RingAssets& a, const RingFrame& f, const RingGeometry& g) {
    const double r0 = f.flight ? f.flight->refRadius : a.config.innerRadius;
    const double omega = f.flight ? f.flight->omegaK : std::sqrt(keplerMu / (g.radius * g.radius * g.radius));
    const double phi = std::atan2(g.position.y, g.position.x);
    const double phi0 = f.flight ? f.flight->lon0 * ringRadiansPerDegree + f.time * f.flight->omegaFrame : 0.0;
    double delta = phi - phi0;
    // Brings the angle back to between -pi and pi, as phi0 grows with time: 1.5 pi becomes -0.5
    // pi.
    delta -= 2 * std::numbers::pi * std::floor((delta + std::numbers::pi) / (2 * std::numbers::pi));
    const double x = g.radius - r0;
    // Orbits x metres farther out fall behind by about 1.5 omega x metres a second. Adding that
    // drift back lets a particle on a circular orbit keep its y as time passes.
    return {x, r0 * delta + 1.5 * omega * f.time * x, 1.5 * omega};
}

} // namespace

RingGeometry ringGeometry(const data::CameraPose& camera, double R, double f, const RingsConfig& config) {
    const double lon = camera.lonDeg * ringRadiansPerDegree, lat = camera.latDeg * ringRadiansPerDegree;
    const double s = std::sin(lat);
    const double r = R + camera.altitude - R * f * s * s;
    RingGeometry g;
    g.position = r * glm::dvec3(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), s);
    g.normal = ringPole(config);
    g.height = glm::dot(g.position, g.normal);
    const glm::dvec3 inPlane = g.position - g.height * g.normal;
    const double length = glm::length(inPlane);
    // Within 1 m of the ring axis the outward direction is ill-defined, so +x is taken; `radius`
    // is held at 1 m to keep later divisions finite.
    g.radial = length < 1 ? glm::dvec3(1, 0, 0) : inPlane / length;
    g.prograde = glm::cross(g.normal, g.radial);
    g.radius = std::max(length, 1.0);
    return g;
}

bool ringsOwned(bool ringFlight, const RingGeometry& g, const RingsConfig& config) {
    if (ringFlight) return true;
    return std::abs(g.height) < 1'000'000 && config.innerRadius - 2'000'000 < g.radius &&
           g.radius < config.outerRadius + 2'000'000;
}

double ringNearPlane(double height) { return std::min(50.0, std::max(0.03, 0.02 * std::abs(height))); }

double ringExposureScale(double height) {
    static constexpr double heights[] = {12, 40, 300, 3000};
    static constexpr double factors[] = {0.42, 0.5, 0.72, 1.0};
    const double a = std::abs(height);
    if (!(a > 12)) return 0.42;
    if (a > 3000) return 1.0;
    int i = 0;
    while (a > heights[i + 1]) ++i;
    const double h0 = heights[i], h1 = heights[i + 1], e0 = factors[i], e1 = factors[i + 1];
    // Interpolates the log of the factor over the log of the height: at 109.5 m, the geometric
    // mean of 40 and 300, the result is sqrt(0.5 x 0.72) = 0.6.
    return std::exp(std::log(e0) + std::log(a / h0) / std::log(h1 / h0) * (std::log(e1) - std::log(e0)));
}

double ringDiskGain(std::optional<double> worldExposure, std::optional<double> diskExposure, double frameExposure) {
    return std::min(1.0, worldExposure.value_or(1) * diskExposure.value_or(1.15) / std::max(frameExposure, 0.000001));
}

double ringClassSpacing(int k) {
    const double a = ringClassEdges[std::size_t(k)], b = ringClassEdges[std::size_t(k) + 1];
    const double L = std::log(b / a);
    const double tau = 0.6 * L / ln700;
    // The divisor of tau is the mean disc area of radii from a to b whose number density falls as
    // r^-3. One particle per s x s cell then covers the fraction tau: about 0.34 m for class 0,
    // 22.8 m for class 3.
    return 1 / std::sqrt(tau / (std::numbers::pi * 2 * a * a * L / (1 - (a / b) * (a / b))));
}

// The distance at which the class's smallest particle still has the wanted pixel radius: 0.04 m at
// 0.001 rad a pixel and 2.5 pixels gives 16 m.
double ringClassReach(int k, double pixelAngle, double minPixelRadius) {
    const double pixels = std::max(minPixelRadius, RingSettings::minPixelFloor);
    return ringClassEdges[std::size_t(k)] / (std::max(pixelAngle, 1e-9) * pixels);
}

RingPrepass composeRingPrepass(const RingAssets& a, const RingFrame& f, const RingSettings& settings) {
    const RingGeometry g = ringGeometry(f.camera, f.planetRadius, f.flattening, a.config);
    const double lon = f.camera.lonDeg * ringRadiansPerDegree, lat = f.camera.latDeg * ringRadiansPerDegree;
    const glm::dvec3 east(-std::sin(lon), std::cos(lon), 0);
    const glm::dvec3 north(-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat));
    const glm::dvec3 up(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
    const double sunLength = glm::length(f.sunDirection);
    const glm::dvec3 S = sunLength > 0 ? f.sunDirection / sunLength : glm::dvec3(0, 0, 1);
    const double R = f.planetRadius, distance = std::max(glm::length(g.position), 1.0);

    RingPrepass out;
    gpu::NBRingUniforms& u = out.uniforms;
    u.radial = enuOf(g.radial, east, north, up);
    u.prograde = enuOf(g.prograde, east, north, up);
    u.normal = enuOf(g.normal, east, north, up);
    const double ns = glm::dot(g.normal, S);
    u.sun = {float(glm::dot(g.radial, S)), float(glm::dot(g.prograde, S)), float(ns), ns * g.height >= 0 ? 1.0f : 0.0f};
    // Capped at 1 to stay within asin's domain when the camera is nearer the centre than R, as it
    // can be over a flattened pole.
    const double apparent = std::min(1.0, R / distance);
    u.planet = {float(-g.radius / 1e6), 0.0f, float(-g.height / 1e6), float(std::asin(apparent))};
    const double k = apparent * apparent * (1 + glm::dot(S, g.position) / distance) / 2 * 0.4;
    u.planetLight = {float(k), float(0.88 * k), float(0.68 * k), inSunlight(g, S, R, f.flattening) ? 1.0f : 0.0f};
    u.height = float(g.height);
    u.radius = float(g.radius);
    const double pixelAngle = 2 * std::tan(f.camera.fovYDeg * ringRadiansPerDegree / 2) / std::max(1.0, f.drawableHeight);
    u.pixelAngle = float(pixelAngle);
    const Shear shear = shearOf(a, f, g);
    u.shearPhase = float(shear.rate * f.time);
    u.across = float(wrap8192(shear.x));
    u.along = float(wrap8192(shear.y));
    u.time = float(f.time);
    u.innerRadius = float(a.config.innerRadius);
    u.outerRadius = float(a.config.outerRadius);
    const double thickness = f.flight && f.flight->thickness ? *f.flight->thickness : a.config.thicknessMetres.value_or(12);
    u.thickness = float(thickness);
    u.constant = 2.0408163f;
    u.wakes = f.enhanced && settings.wakes ? 1.0f : 0.0f;
    u.wakeWavelength = float(f.flight && f.flight->wakeWavelength ? *f.flight->wakeWavelength : 50.0);
    u.planetRadius = float(R);
    u.inversePolarFactor = float(1 / (1 - f.flattening));
    const bool allowed = f.enhanced && f.flight && settings.particlesEnabled;
    u.particles = allowed ? 1.0f : 0.0f;
    fillSamples(u, a, g.radius);
    out.gridEdge = std::uint32_t(fillClasses(u, shear.x, shear.y, pixelAngle, settings.minPixelRadius));
    // Must follow `fillClasses`, which writes the reach. Class 3 has the largest particles and so
    // the longest reach; beyond it no class is worth drawing, and the cull is skipped.
    out.particles = allowed && std::abs(g.height) - thickness < double(u.reach[3]);
    return out;
}

} // namespace giants
