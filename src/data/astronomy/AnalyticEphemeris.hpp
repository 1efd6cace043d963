#pragma once

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace data {

/// The analytic sources of body positions: the approximate planet elements, the geocentric Moon series
/// and the constants they share. Static, pure and allocation-free; Ephemeris falls back on them where
/// its tables do not serve.
class AnalyticEphemeris {
public:
    /// One row of the approximate planet elements: at J2000 `el` = (a [au], e, I [deg], L [deg],
    /// longitude of perihelion [deg], longitude of the ascending node [deg]), `rate` = their rates per
    /// Julian century, `extra` = (b, c, s, f) extra mean-anomaly terms of the outer planets.
    struct Elements {
        std::array<double, 6> el;
        std::array<double, 6> rate;
        std::optional<std::array<double, 4>> extra;
    };
    struct NamedElements {
        std::string_view name;
        Elements row;
    };

    /// The osculating ellipse of a body at an instant: a in metres, angles in radians.
    struct OrbitElements {
        double a = 0;
        double e = 0;
        double i = 0;
        double argPerihelion = 0;
        double ascendingNode = 0;
        double meanAnomaly = 0;
    };

    /// One periodic term of the Moon series: multiples of D, M, M', F (each within -4 ... 4) and the
    /// coefficients of the sine (longitude or latitude, 1e-6 degree) and of the cosine (distance,
    /// 0.001 km; 0 for latitude terms).
    struct MoonTerm {
        int d, m, mp, f;
        double sine;
        double cosine;
    };

    /// Rows "mercury", "venus", "emb" (Earth-Moon barycentre), "mars", "jupiter", "saturn", "uranus",
    /// "neptune", "pluto".
    static const std::array<NamedElements, 9> elements;
    /// The Moon's longitude and distance terms, and its latitude terms.
    static const std::array<MoonTerm, 60> moonLR;
    static const std::array<MoonTerm, 60> moonB;

    /// Rotation from the equatorial ICRF frame to the J2000 ecliptic: about x by the obliquity
    /// 23.4392911 degrees. Rows (1, 0, 0), (0, c, s), (0, -s, c).
    static const glm::dmat3 eclipticFromICRF;

    static constexpr double julianCentury = 3155760000.0;   // seconds
    static constexpr double astronomicalUnit = 1.495978707e11; // metres
    static constexpr double sunRadius = 6.957e8;               // metres
    /// One plus the Earth/Moon mass ratio: the barycentre lies 1/82.3 of the way from the Earth to the Moon.
    static constexpr double earthMoonDivisor = 82.30056907;

    /// The analytic models hold within this many seconds (100,000 years) of J2000; an instant beyond is
    /// taken at the nearer end, where the models still give finite positions.
    static constexpr double modelSpan = 100000 * 365.25 * 86400;
    /// `tdb` within the models' span.
    static double modelInstant(double tdb);

    /// Heliocentric position in metres of "sun", "moon", "earth", "emb" or a row of `elements`;
    /// nullopt for other names.
    static std::optional<glm::dvec3> modelPosition(std::string_view name, double tdb);
    /// Mean elements of a row at an instant ("earth" reads the "emb" row); nullopt without a row.
    static std::optional<OrbitElements> meanElements(std::string_view name, double tdb);
    /// Eccentric anomaly for mean anomaly M (radians) and eccentricity e below 1: Newton's iteration from
    /// M + e sin M, kept inside the bracket of the root so that it converges also for orbits close to
    /// parabolic. The result lies in the same turn as M.
    static double solveKepler(double M, double e);
    /// The Moon's geocentric position in metres, J2000 ecliptic and equinox, without nutation.
    static glm::dvec3 moonGeocentric(double tdb);
};

} // namespace data
