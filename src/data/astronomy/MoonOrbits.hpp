#pragma once

#include "data/astronomy/Ephemeris.hpp"

#include <glm/vec3.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::json {
class Value;
}

namespace data {

/// Moons that no ephemeris table covers, on precessing Keplerian ellipses read from
/// `<data root>/solar_system/ephem/moon_orbits.json`: each moon's state relative to its parent, and the
/// small shift of a parent's centre that its moons cause. Immutable after construction, so every
/// operation may run on any thread; none allocates.
class MoonOrbits {
public:
    /// Elements of one moon in the J2000 ecliptic and equinox; times TDB seconds since J2000, angles in
    /// radians, rates per second, `a` in metres.
    struct Orbit {
        double t0 = 0;
        double a = 0;
        double e = 0;
        double i = 0;
        double di = 0;
        double node = 0;
        double dnode = 0;
        double varpi = 0;
        double dvarpi = 0;
        double lambda = 0;
        double n = 0;
        std::string parent;
        double massRatio = 0;

        static Orbit decode(const platform::json::Value& value);
    };

    /// The process-wide instance, read once from the data root.
    static const MoonOrbits& shared();

    /// No moons.
    MoonOrbits() = default;
    /// Reads `file`. A missing or malformed file leaves no moons (silently); an orbit the ellipse
    /// cannot take (an eccentricity of magnitude 1 or more) is left out with a log line.
    explicit MoonOrbits(const std::filesystem::path& file);

    const std::map<std::string, Orbit, std::less<>>& orbits() const { return orbits_; }
    const std::map<std::string, std::vector<std::string>, std::less<>>& moonsOf() const { return moonsOf_; }

    bool has(std::string_view name) const { return orbits_.find(name) != orbits_.end(); }
    /// The moon's orbit, or nullptr.
    const Orbit* orbit(std::string_view name) const;

    /// Position relative to the parent, metres; nullopt for a name without an orbit.
    std::optional<glm::dvec3> relative(std::string_view name, double tdb) const;
    /// Relative position and velocity (central difference over +-30 s).
    std::optional<Ephemeris::State> relativeState(std::string_view name, double tdb) const;
    /// The parent's centre shift: minus the mass-weighted sum of its moons' relative positions;
    /// nullopt when the name is nobody's parent.
    std::optional<glm::dvec3> centerOffset(std::string_view parent, double tdb) const;

private:
    std::map<std::string, Orbit, std::less<>> orbits_;
    std::map<std::string, std::vector<std::string>, std::less<>> moonsOf_;
};

} // namespace data
