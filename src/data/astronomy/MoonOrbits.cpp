/*
 * Loads moon orbits from JSON and evaluates them as slowly turning ellipses around a parent. The
 * constructor drops orbits the maths cannot take and files the rest in two maps, one by moon and
 * one by parent. relative() turns an orbit and an instant into a position; relativeState()
 * differences it for velocity, and centerOffset() sums it over a parent's moons.
 */
#include "data/astronomy/MoonOrbits.hpp"

#include "data/DataRoot.hpp"
#include "data/decoders/FileData.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Log.hpp"

#include <cmath>
#include <numbers>

namespace data {

namespace {

namespace json = platform::json;

struct OrbitsFile {
    std::map<std::string, MoonOrbits::Orbit> moons;

    static OrbitsFile decode(const json::Value& value) {
        return {value.required<std::map<std::string, MoonOrbits::Orbit>>("moons")};
    }
};

/// Whether the ellipse maths can take the orbit: at |e| = 1 the Kepler step divides by zero and the
/// minor axis vanishes; beyond it the square root is undefined.
bool usable(const MoonOrbits::Orbit& o) { return std::abs(o.e) < 1.0; }

} // namespace

MoonOrbits::Orbit MoonOrbits::Orbit::decode(const json::Value& value) {
    Orbit o;
    o.t0 = value.required<double>("t0");
    o.a = value.required<double>("a");
    o.e = value.required<double>("e");
    o.i = value.required<double>("i");
    o.di = value.required<double>("di");
    o.node = value.required<double>("node");
    o.dnode = value.required<double>("dnode");
    o.varpi = value.required<double>("varpi");
    o.dvarpi = value.required<double>("dvarpi");
    o.lambda = value.required<double>("lambda");
    o.n = value.required<double>("n");
    o.parent = value.required<std::string>("parent");
    o.massRatio = value.required<double>("massRatio");
    return o;
}

const MoonOrbits& MoonOrbits::shared() {
    // The function-local static is initialised once even when threads race for it; later changes
    // to the file are not picked up.
    static const MoonOrbits instance(DataRoot::url() / "solar_system" / "ephem" / "moon_orbits.json");
    return instance;
}

MoonOrbits::MoonOrbits(const std::filesystem::path& file) {
    std::string problem;
    auto decoded = decodeFile<OrbitsFile>(file, problem);
    if (!decoded) {
        reportUnusableFile("moon orbits", file, problem);
        return;
    }
    for (auto& [name, orbit] : decoded->moons) {
        if (!usable(orbit)) {
            platform::Log::system(platform::stringf(
                "moon orbit %s ignored: eccentricity %g is not below 1", name.c_str(),
                orbit.e));
            continue;
        }
        // Every name listed under a parent also gets an entry in orbits_, which centerOffset()
        // relies on. The parent must be read here, before the next line moves the orbit away.
        moonsOf_[orbit.parent].push_back(name);
        orbits_.emplace(name, std::move(orbit));
    }
}

const MoonOrbits::Orbit* MoonOrbits::orbit(std::string_view name) const {
    const auto found = orbits_.find(name);
    return found == orbits_.end() ? nullptr : &found->second;
}

std::optional<glm::dvec3> MoonOrbits::relative(std::string_view name, double tdb) const {
    const Orbit* o = orbit(name);
    if (!o) return std::nullopt;
    const double dt = Ephemeris::modelInstant(tdb) - o->t0;
    // The periapsis, the node and the inclination precess linearly.
    const double P = o->varpi + o->dvarpi * dt;
    const double N = o->node + o->dnode * dt;
    const double I = o->i + o->di * dt;
    // The mean longitude minus the periapsis longitude is the mean anomaly. fmod keeps the sign of
    // its input, so M lies between -2 pi and 2 pi and may be negative.
    const double M = std::fmod(o->lambda + o->n * dt - P, 2 * std::numbers::pi);
    const double E = Ephemeris::solveKepler(M, o->e);

    const double w = P - N;
    // Coordinates in the orbit's plane with the parent at the origin and periapsis on +x. With a =
    // 4e8 and e = 0.25, E = 0 gives x = 3e8 and E = pi gives x = -5e8.
    const double x = o->a * (std::cos(E) - o->e);
    const double y = o->a * std::sqrt(1 - o->e * o->e) * std::sin(E);
    const double cN = std::cos(N), sN = std::sin(N), cw = std::cos(w), sw = std::sin(w);
    const double cI = std::cos(I), sI = std::sin(I);
    return glm::dvec3((cN * cw - cI * sN * sw) * x + (-cN * sw - cI * sN * cw) * y,
                      (sN * cw + cI * cN * sw) * x + (cI * cN * cw - sN * sw) * y, (sI * sw) * x + (sI * cw) * y);
}

std::optional<Ephemeris::State> MoonOrbits::relativeState(std::string_view name, double tdb) const {
    const auto p = relative(name, tdb);
    // Differencing whole positions brings the precession into the velocity without separate
    // derivatives; the two samples lie 60 s apart, hence the divisor.
    const auto after = relative(name, tdb + 30);
    const auto before = relative(name, tdb - 30);
    if (!p || !after || !before) return std::nullopt;
    return Ephemeris::State{*p, (*after - *before) / 60.0};
}

std::optional<glm::dvec3> MoonOrbits::centerOffset(std::string_view parent, double tdb) const {
    const auto found = moonsOf_.find(parent);
    if (found == moonsOf_.end()) return std::nullopt;
    glm::dvec3 shift(0.0);
    // A moon at 4e8 m with a mass ratio of 0.01 moves the centre 4e6 m the opposite way.
    for (const std::string& moon : found->second)
        if (auto r = relative(moon, tdb)) shift -= orbits_.find(moon)->second.massRatio * *r;
    return shift;
}

} // namespace data
