// The ephemeris tables of the sample data root: the residual table the program loads at start, the
// trajectory of the probe that the space tour names, and the orbits of a few moons.

#include "SampleRootWriters.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <utility>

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

using Vec = std::array<double, 3>;

/// The cruise site's camera sets out 30 Earth radii from the Earth in this direction (azimuth 0,
/// elevation 20 degrees in the ecliptic frame); its right and up on the screen.
constexpr Vec cameraRight = {0, 1, 0};
const Vec cameraUp = {-std::sin(20 * kRadians), 0, std::cos(20 * kRadians)};
const Vec cameraForward = {-std::cos(20 * kRadians), 0, -std::sin(20 * kRadians)};

/// The direction the probe leaves the Earth in: away from the cruise's first camera, to the right of
/// the Earth on its screen and a little up, so that it stays in view while the camera closes in.
Vec probeCourse() {
    Vec v{};
    for (std::size_t i = 0; i < 3; ++i) v[i] = cameraRight[i] + 0.8 * cameraForward[i] + 0.15 * cameraUp[i];
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (double& c : v) c /= n;
    return v;
}

/// The probe's distance from the Earth's centre (metres) and its speed, `tau` seconds after its
/// launch: 1.5 km/s for three days from 7000 km out, then speeding up to 17 km/s over a few weeks.
std::pair<double, double> probeFlight(double tau) {
    constexpr double start = 7.0e6, early = 1500, cruise = 17000, coast = 3 * kDay, ramp = 20 * kDay;
    if (tau <= coast) return {start + early * tau, early};
    const double k = 1 - std::exp(-(tau - coast) / ramp);
    return {start + early * coast + cruise * (tau - coast) - (cruise - early) * ramp * k, early + (cruise - early) * k};
}

/// The probe's table: launched from the Earth at the cruise site's epoch, it is placed relative to the
/// Earth for the rest of the table (to 2063), so that the cruise's camera, which flies about the
/// Earth, meets it on its way out.
Json probeTable() {
    constexpr double launch = 768571269.184; // 2024-05-10T00:00:00Z
    const Vec course = probeCourse();
    Json times = Json::array(), positions = Json::array(), velocities = Json::array();
    for (double days : {0.0, 0.5, 1.0, 2.0, 3.0, 4.0, 6.0, 10.0, 15.0, 25.0, 40.0, 70.0, 120.0, 200.0, 365.25,
                        730.5, 1461.0, 2922.0, 5844.0, 14245.0}) {
        const auto [distance, speed] = probeFlight(days * kDay);
        times.push_back(launch + days * kDay);
        for (double c : course) positions.push_back(distance * c);
        for (double c : course) velocities.push_back(speed * c);
    }
    return {{"id", "probe1"},
            {"segments", Json::array({{{"center", "earth"}, {"t", times}, {"p", positions}, {"v", velocities}}})}};
}

} // namespace

Vec probeDirectionFromTheEarth() { return probeCourse(); }

void addEphemerides(SampleRoot& root) {
    // A zero residual for Mars: it is loaded with the ephemeris and moves nothing.
    root.json("solar_system/ephem/planets_residual.json") = Json::parse(R"({
      "id": "planets_residual",
      "segments": [{"center": "model", "body": "mars", "t": [-1e10, 1e10],
                    "p": [0, 0, 0, 0, 0, 0], "v": [0, 0, 0, 0, 0, 0]}]})");

    root.json("solar_system/ephem/probe1.json") = probeTable();

    root.json("solar_system/ephem/moon_orbits.json") = {
        {"moons",
         {{"io", moon(421.7e6, 0.0041, 2.2, 337, 106, 1.769, "jupiter", 4.70e-5)},
          {"europa", moon(671.0e6, 0.009, 1.8, 330, 176, 3.551, "jupiter", 2.53e-5)},
          {"titan", moon(1221.9e6, 0.0288, 27.7, 169, 15, 15.945, "saturn", 2.37e-4)}}}};
}

} // namespace sample
