/*
 * Creates the shared moon orbits and ephemeris on first use and turns table names into file paths.
 */
#include "data/Ephemeris.hpp"
#include "data/MoonOrbits.hpp"

namespace data {

namespace {

std::filesystem::path ephemerisFolder() { return std::filesystem::path("PlanetData") / "solar_system" / "ephem"; }

} // namespace

const MoonOrbits& MoonOrbits::shared() {
    static const MoonOrbits instance(ephemerisFolder() / "moon_orbits.json");
    return instance;
}

Ephemeris& Ephemeris::shared() {
    // The initialiser runs once and loads planets_residual before any caller receives the
    // instance.
    static Ephemeris& instance = [] () -> Ephemeris& {
        static Ephemeris ephemeris(ephemerisFolder(), MoonOrbits::shared());
        ephemeris.loadTable("planets_residual");
        return ephemeris;
    }();
    return instance;
}

// Checks the name one slash-separated component at a time: "a/b" becomes a/b.json under the table
// folder, while "a//b", "a/" and "../a" give nullopt.
std::optional<std::filesystem::path> Ephemeris::tablePath(std::string_view name) const {
    const std::filesystem::path relative(name);
    if (name.empty() || relative.is_absolute()) return std::nullopt;
    for (size_t start = 0;;) {
        const size_t slash = name.find('/', start);
        const std::string_view component = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
        if (component.empty() || component == "..") return std::nullopt;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return tableFolder_ / (std::string(name) + ".json");
}

} // namespace data
