// The ephemeris tables of the sample data root: the residual table the program loads at start, the
// trajectory of the probe that the space tour names, and the orbits of a few moons.

#include "Parts.hpp"

#include <numbers>

namespace sample {

namespace {

constexpr double kDay = 86400.0;
constexpr double kYear = 365.25 * kDay;
constexpr double kRadians = std::numbers::pi / 180.0;

/// A moon on a near-circular orbit whose node and periapsis precess slowly; epoch J2000, angles in the
/// J2000 ecliptic.
Json moon(double a, double e, double iDeg, double nodeDeg, double lambdaDeg, double periodDays, const char* parent,
          double massRatio) {
    return {{"t0", 0},
            {"a", a},
            {"e", e},
            {"i", iDeg * kRadians},
            {"di", 0},
            {"node", nodeDeg * kRadians},
            {"dnode", -2 * std::numbers::pi / (20 * kYear)},
            {"varpi", (nodeDeg + 40) * kRadians},
            {"dvarpi", 2 * std::numbers::pi / (30 * kYear)},
            {"lambda", lambdaDeg * kRadians},
            {"n", 2 * std::numbers::pi / (periodDays * kDay)},
            {"parent", parent},
            {"massRatio", massRatio}};
}

} // namespace

void addEphemerides(SampleRoot& root) {
    // A zero residual for Mars: it is loaded with the ephemeris and moves nothing.
    root.json("solar_system/ephem/planets_residual.json") = Json::parse(R"({
      "id": "planets_residual",
      "segments": [{"center": "model", "body": "mars", "t": [-1e10, 1e10],
                    "p": [0, 0, 0, 0, 0, 0], "v": [0, 0, 0, 0, 0, 0]}]})");

    // The probe flies straight out at 17 km/s and is 2.0e13 m from the Sun at J2000 (133.7 AU, 18 hours
    // 32 minutes of light); the table covers 1968 to 2063.
    const double speed = 17000, atJ2000 = 2.0e13;
    Json times = Json::array(), positions = Json::array(), velocities = Json::array();
    for (double t : {-1e9, 0.0, 1e9, 2e9}) {
        times.push_back(t);
        positions.insert(positions.end(), {atJ2000 + speed * t, 0.0, 0.0});
        velocities.insert(velocities.end(), {speed, 0.0, 0.0});
    }
    root.json("solar_system/ephem/probe1.json") = {
        {"id", "probe1"},
        {"segments", Json::array({{{"center", "sun"}, {"t", times}, {"p", positions}, {"v", velocities}}})}};

    root.json("solar_system/ephem/moon_orbits.json") = {
        {"moons",
         {{"io", moon(421.7e6, 0.0041, 2.2, 337, 106, 1.769, "jupiter", 4.70e-5)},
          {"europa", moon(671.0e6, 0.009, 1.8, 330, 176, 3.551, "jupiter", 2.53e-5)},
          {"titan", moon(1221.9e6, 0.0288, 27.7, 169, 15, 15.945, "saturn", 2.37e-4)}}}};
}

} // namespace sample
