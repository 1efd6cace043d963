#include "SampleRootWriters.hpp"

#include <cmath>
#include <string>

namespace sample {

namespace {

constexpr double sunRadiusM = 6.957e8;
constexpr double epochUnix = 1715126400; // 2024-05-08T00:00:00Z
constexpr double degree = 3.14159265358979323846 / 180;

struct Vec {
    double x, y, z;
};

Vec normalised(Vec v) {
    const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / n, v.y / n, v.z / n};
}

// Rotations by rows, as the Sun's Carrington frame is defined: R3 about z, R1 about x.
Vec r3(double t, Vec v) { return {std::cos(t) * v.x + std::sin(t) * v.y, -std::sin(t) * v.x + std::cos(t) * v.y, v.z}; }
Vec r1(double t, Vec v) { return {v.x, std::cos(t) * v.y + std::sin(t) * v.z, -std::sin(t) * v.y + std::cos(t) * v.z}; }
Vec r3t(double t, Vec v) { return r3(-t, v); }
Vec r1t(double t, Vec v) { return r1(-t, v); }

// A direction given in the Sun's Carrington frame at a date, in the ecliptic J2000 frame: the inverse of
// the ecliptic -> ICRF -> Carrington rotations, so that a CME leaves the Sun where the Sun site's camera
// sees it.
Vec eclipticFromCarrington(Vec carrington, double unix) {
    const double d = (unix + 69.184) / 86400 + 2440587.5 - 2451545;
    const double w = std::fmod(84.176 + 14.1844 * d, 360.0) * degree;
    const Vec icrf = r3t(6.564706915526272, r1t(0.45605453354611836, r3t(w, carrington)));
    const double c = 0.9174820620691818, s = 0.3977771559319137;
    return {icrf.x, c * icrf.y + s * icrf.z, -s * icrf.y + c * icrf.z};
}

Json vec(Vec v) { return Json::array({v.x, v.y, v.z}); }

// One CME: a launch, a speed reached after about twenty minutes of acceleration, and its apex sampled
// every half hour for three days.
Json cme(const std::string& id, double launch, double speedKms, Vec direction, Vec legs, double kappa,
         double alphaDeg, double electrons) {
    Json t = Json::array(), apex = Json::array(), speed = Json::array();
    const double v = speedKms * 1000, tau = 1200;
    for (int i = 0; i <= 144; ++i) {
        const double dt = i * 1800.0;
        t.push_back(launch + dt);
        apex.push_back(1.05 * sunRadiusM + v * (dt - tau * (1 - std::exp(-dt / tau))));
        speed.push_back(v * (1 - std::exp(-dt / tau)));
    }
    const Vec dir = normalised(direction);
    // The source region lies a little off the direction the CME takes, so the shell leans as it rises.
    const Vec source = normalised({dir.x + 0.15 * legs.x, dir.y + 0.15 * legs.y, dir.z + 0.15 * legs.z});
    Json c = {{"id", id}, {"flare", "X" + id}, {"flarePeak", "2024-05-08T00:00:00Z"}};
    c["gcs"] = {{"latDeg", 0}, {"lonDeg", 0}, {"tiltDeg", 0}, {"kappa", kappa}, {"alphaDeg", alphaDeg},
                {"speedKms", speedKms}, {"kappaFractions", {0.25, 0.5, 1}}, {"unitVolume", {0.03, 0.08, 0.2}},
                {"sheathGain", 1.5}};
    c["directionEcliptic"] = vec(dir);
    c["legAxisEcliptic"] = vec(legs);
    c["sourceEcliptic"] = vec(source);
    c["electrons"] = electrons;
    c["launchSeconds"] = launch;
    c["t"] = t;
    c["apexM"] = apex;
    c["apexSpeed"] = speed;
    return c;
}

} // namespace

void addCoronalMassEjections(SampleRoot& root) {
    // Two CMEs leave the Sun's limbs as the Sun site's camera sees them, the third heads for the Earth.
    const double a = 19800, b = 30600, c = 54000;
    Json& table = root.json("cme/may2024.json");
    table = {{"epochUTC", "2024-05-08T00:00:00Z"}, {"sunRadiusM", sunRadiusM}, {"kappaEarly", 0.3}};
    table["cmes"] = Json::array(
        {cme("A", a, 1100, eclipticFromCarrington({0.2, 1, 0.25}, epochUnix + a), {0, 0, 1}, 0.4, 35, 4e38),
         cme("B", b, 700, eclipticFromCarrington({0.1, -1, -0.3}, epochUnix + b), {0, 0, 1}, 0.35, 28, 3e38),
         cme("C", c, 1500, {-0.669, -0.743, 0.02}, {0.1, -0.1, 1}, 0.45, 40, 6e38)});

    // The Sun site's ejections show at their physical brightness, normalised far out, so that they rise
    // into view with the site's display gain.
    for (Json& s : root.json("sun/tour.json")["sites"]) {
        if (s["id"] != "disc") continue;
        s["cme"]["gradeExponent"] = 0;
        s["cme"]["unitDistanceAU"] = 110;
    }

    // A space site over the Sun's north through the same day: the CMEs expand on the scene's clock, their
    // fronts outlined in the ecliptic.
    root.json("solar_system/tour.json")["sites"].push_back(Json::parse(R"({
      "id": "storm", "name": "Solar Storm", "description": "Coronal mass ejections leaving the Sun.",
      "keyframes": [], "pois": [],
      "space": {"epoch": "2024-05-08T06:00:00Z", "timeRate": 1800, "duration": 40, "bodies": ["sun", "earth"],
                "camera": [{"t": 0, "centre": "sun", "distanceRadii": 70, "elevation": 70},
                           {"t": 40, "centre": "sun", "distanceRadii": 90, "elevation": 60}]},
      "cme": {"startUTC": "2024-05-08T06:00:00Z", "gradeExponent": 2, "gradeReferenceRsun": 20,
              "frontOutline": 0.8, "marchRows": 240}
    })"));
}

} // namespace sample
