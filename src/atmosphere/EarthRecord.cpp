/*
 * Turns a world's Earth settings, a site's sky and the camera pose into the numbers that the Earth
 * record and its lighting need. The functions share no state: fillAtmosphere writes the
 * coefficients and scale heights that zenithDepth reads back from the record, so it has to run
 * first. The depth from zenithDepth then goes into sunTransmittance for the green channel and into
 * sunReddening for the ratio of the others to it.
 */
#include "atmosphere/EarthRecord.hpp"

#include "data/astronomy/CameraMath.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace atmosphere::earth {

namespace {

constexpr double degrees = std::numbers::pi / 180.0;

/// Mends one number of the block: absent gives the default silently; not finite or outside
/// [lo, hi] gives the default and names the key.
float pick(const std::optional<double>& v, double fallback, double lo, double hi, const char* name,
           std::vector<std::string>& mended) {
    if (!v) return static_cast<float>(fallback);
    // NaN compares false with both bounds, so only the finite test keeps it out.
    if (!std::isfinite(*v) || *v < lo || *v > hi) {
        mended.emplace_back(name);
        return static_cast<float>(fallback);
    }
    return static_cast<float>(*v);
}

/// A number whose range is clamped rather than replaced.
float clamped(const std::optional<double>& v, double fallback, double lo, double hi, const char* name,
              std::vector<std::string>& mended) {
    if (!v) return static_cast<float>(fallback);
    if (!std::isfinite(*v)) {
        mended.emplace_back(name);
        return static_cast<float>(fallback);
    }
    if (*v < lo || *v > hi) mended.emplace_back(name);
    return static_cast<float>(std::clamp(*v, lo, hi));
}

// One bad channel drops the whole triple for the fallback, and the key is named once however many
// channels are bad.
glm::vec3 colour(const std::optional<std::vector<double>>& v, glm::vec3 fallback, const char* name,
                 std::vector<std::string>& mended) {
    const glm::vec3 c = data::PlanetManifest::Earth::triple(v, fallback);
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(c[i]) || c[i] < 0 || c[i] > 1e-2f) {
            mended.emplace_back(name);
            return fallback;
        }
    }
    return c;
}

} // namespace

std::vector<std::string> fillAtmosphere(gpu::NBEarthUniforms& r, const data::PlanetManifest::Earth& e, double radius,
                                        double flattening) {
    std::vector<std::string> mended;
    r.rayleigh = glm::vec4(colour(e.rayleigh, {5.802e-6f, 1.3558e-5f, 2.86e-5f}, "rayleigh", mended),
                           pick(e.rayleighScaleHeight, 8000, 1, 1e6, "rayleighScaleHeight", mended));
    // A mieScattering of -1 becomes 3.996e-6, a mieG of 1.2 becomes 0.999, and both keys are
    // reported. The lower bound of 1 on the scale heights keeps zenithDepth from dividing by zero.
    r.mie = glm::vec4(pick(e.mieScattering, 3.996e-6, 0, 1e-2, "mieScattering", mended),
                      pick(e.mieExtinction, 4.44e-6, 0, 1e-2, "mieExtinction", mended),
                      pick(e.mieScaleHeight, 1200, 1, 1e6, "mieScaleHeight", mended),
                      clamped(e.mieG, 0.8, -0.999, 0.999, "mieG", mended));
    r.ozone = glm::vec4(colour(e.ozone, {6.5e-7f, 1.881e-6f, 8.5e-8f}, "ozone", mended), 25000.0f);
    r.shape = glm::vec4(15000.0f, pick(e.top, 100000, 1000, 1e7, "top", mended),
                        clamped(e.groundAlbedo, 0.3, 0, 1, "groundAlbedo", mended), static_cast<float>(flattening));
    r.polePole.w = static_cast<float>(radius);
    r.msSteps = 20;
    return mended;
}

glm::vec4 window(const std::vector<double>& v, const data::CameraPose& camera) {
    // Wraps before narrowing to float: a site at 170 seen from -170 gives 340, floor(520 / 360) is
    // 1, and the result is -20.
    const double d = v[0] - camera.lonDeg;
    return {static_cast<float>(d - 360.0 * std::floor((d + 180.0) / 360.0)), static_cast<float>(v[1] - camera.latDeg),
            static_cast<float>(v[2]), static_cast<float>(v[3])};
}

glm::dvec3 zenithDepth(const gpu::NBEarthUniforms& r, double altitude) {
    const double h = std::max(altitude, 0.0);
    const double hR = r.rayleigh.w, hM = r.mie.z, betaM = r.mie.y;
    double column = 0;
    // Metres of full-strength ozone above h, for a layer rising linearly from 10 km to its peak at
    // 25 km and falling to nothing at 40 km. Both curves give 7500 at 25 km, half of the full
    // 15000, so they join without a step.
    if (h <= 10000) column = 15000;
    else if (h <= 25000) column = 15000 - (h - 10000) * (h - 10000) / 30000;
    else if (h < 40000) column = (40000 - h) * (40000 - h) / 30000;
    glm::dvec3 tau;
    // An exponential layer of scale height H holds beta * H * exp(-h / H) above h. With the
    // default values, green at sea level is 0.1085 + 0.0053 + 0.0282 = 0.142.
    for (int c = 0; c < 3; ++c)
        tau[c] = r.rayleigh[c] * hR * std::exp(-h / hR) + betaM * hM * std::exp(-h / hM) + r.ozone[c] * column;
    return tau;
}

std::uint32_t skySteps(std::int64_t setting, std::optional<std::int64_t> manifest, double altitude, bool lowEnd) {
    const bool low = altitude < 20000;
    const std::optional<std::int64_t> n = setting > 0 ? std::optional(setting) : manifest;
    std::int64_t steps;
    if (!n) steps = low ? 48 : 24;
    else if (*n <= 4) steps = low ? 8 : 4;
    else if (*n >= 65) steps = low ? 128 : 64;
    else steps = low ? 2 * *n : *n;
    // Halved last, in whole numbers: a manifest value of 21 gives 42 and then 21 at 10 km, but 21
    // and then 10 above 20 km.
    if (lowEnd) steps /= 2;
    return static_cast<std::uint32_t>(steps);
}

std::uint32_t terrainSteps(std::int64_t setting, std::optional<std::int64_t> manifest, double altitude, bool lowEnd) {
    const std::optional<std::int64_t> t = setting > 0 ? std::optional(setting) : manifest;
    const std::int64_t steps = t ? std::clamp<std::int64_t>(*t, 2, 32) : 10;
    const std::int64_t divisor = lowEnd ? (altitude < 20000 ? 3 : 2) : 1;
    return static_cast<std::uint32_t>(steps / divisor);
}

std::optional<MoonTerm> moonTerm(const data::Tour::Sky& sky, const data::CameraPose& camera, double radius) {
    if (!sky.bodies) return std::nullopt;
    const auto body = std::find_if(sky.bodies->begin(), sky.bodies->end(), [](const auto& b) { return b.name == "moon"; });
    if (body == sky.bodies->end() || body->positionM.size() != 3 || body->sunDir.size() != 3) return std::nullopt;
    const double h = camera.altitude;
    const double lon = camera.lonDeg * degrees, lat = camera.latDeg * degrees;
    // The camera on a sphere, flattening left out, with x through longitude 0 and z through the
    // north pole; positionM must use the same axes.
    const glm::dvec3 P = (radius + h) * glm::dvec3(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
    const glm::dvec3 D = glm::dvec3(body->positionM[0], body->positionM[1], body->positionM[2]) - P;
    const double d = glm::length(D);
    const glm::dvec3 sunDir(body->sunDir[0], body->sunDir[1], body->sunDir[2]);
    // Negated comparisons let NaN fail too; a zero-length sunDir could not be normalized further
    // down.
    if (!(d > 0) || !(glm::length(sunDir) > 0) || !std::isfinite(d)) return std::nullopt;
    const glm::dvec3 u = D / d;
    const auto enu = data::CameraMath::enuBasis(camera.lonDeg, camera.latDeg);
    const glm::dvec3 dir = glm::normalize(glm::dvec3(glm::dot(u, enu.east), glm::dot(u, enu.north), glm::dot(u, enu.up)));
    // Phase angle at the Moon between the camera and the Sun, 0 when full; the clamp keeps
    // rounding past 1 from turning acos into NaN.
    const double alpha = std::acos(std::clamp(glm::dot(-u, glm::normalize(sunDir)), -1.0, 1.0)) / degrees;
    // Magnitude by phase and distance, then a flux ratio against the Sun at -26.74: a full Moon at
    // 3.844e8 m has V = -12.73 and a ratio of 10^-5.604, about 2.5e-6.
    const double V = -12.73 + 0.026 * alpha + 4e-9 * std::pow(alpha, 4) + 5 * std::log10(d / 3.844e8);
    const double ratio = std::pow(10.0, -0.4 * (V + 26.74));
    MoonTerm term{glm::vec4(glm::vec3(dir), static_cast<float>(ratio)), false};
    if (ratio > 1e-9) {
        // The horizon sinks by the dip as the camera rises, and the Moon counts until 18 degrees
        // (0.314 rad) below it.
        const double dip = std::acos(std::min(1.0, radius / (radius + std::max(h, 0.0))));
        const double el = std::asin(std::clamp(dir.z, -1.0, 1.0));
        term.lights = el > -(dip + 0.3141592653589793);
    }
    return term;
}

namespace {
// The Kasten and Young air mass towards a Sun whose elevation has the sine `s`.
double airMassTowards(double s) {
    const double e = std::asin(std::clamp(s, -1.0, 1.0)) / degrees;
    // The floor of 0.01 keeps the base positive, since pow of a negative base with this fractional
    // exponent is NaN. The air mass is about 1 at the zenith and 38 at the horizon.
    return 1.0 / (0.50572 * std::pow(std::max(e + 6.07995, 0.01), -1.6364) + std::max(s, 0.0));
}
} // namespace

glm::dvec3 sunReddening(const glm::dvec3& tau, double s) {
    const double airMass = airMassTowards(s);
    glm::dvec3 tint(1.0);
    for (int c = 0; c < 3; ++c) {
        // Green is 1 by construction. With the default depths at sea level and the Sun on the
        // horizon, red comes to about 21 and blue to 0.03, so a channel may exceed 1.
        const double t = std::exp(-(tau[c] - tau.g) * airMass);
        if (std::isfinite(t)) tint[c] = t;
    }
    return tint;
}

double sunTransmittance(const glm::dvec3& tau, double s, double radius, double altitude) {
    const double e = std::asin(std::clamp(s, -1.0, 1.0)) / degrees;
    const double airMass = airMassTowards(s);
    const double dip = altitude > 0 ? -std::acos(std::min(radius / (radius + altitude), 1.0)) / degrees : 0.0;
    // The fade runs from 0 at 0.3 degrees below the dipped horizon, through one half on it, to 1
    // at 0.3 degrees above.
    return std::exp(-tau.g * airMass) * std::clamp((e - dip + 0.3) / 0.6, 0.0, 1.0);
}

} // namespace atmosphere::earth
