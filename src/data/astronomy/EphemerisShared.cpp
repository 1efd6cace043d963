#include "data/DataRoot.hpp"
#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/MoonOrbits.hpp"
#include "data/decoders/SafePath.hpp"

namespace data {

namespace {

std::filesystem::path ephemerisFolder() { return DataRoot::url() / "solar_system" / "ephem"; }

} // namespace

const MoonOrbits& MoonOrbits::shared() {
    static const MoonOrbits instance(ephemerisFolder() / "moon_orbits.json");
    return instance;
}

Ephemeris& Ephemeris::shared() {
    static Ephemeris& instance = []() -> Ephemeris& {
        static Ephemeris ephemeris(ephemerisFolder(), MoonOrbits::shared());
        ephemeris.loadTable("planets_residual");
        return ephemeris;
    }();
    return instance;
}

std::optional<std::filesystem::path> Ephemeris::tablePath(std::string_view name) const {
    // The check before the suffix: "" or ".." with ".json" added would pass as a name of its own.
    if (!isSafeRelativeName(name)) return std::nullopt;
    return safeJoin(tableFolder_, std::string(name) + ".json");
}

} // namespace data
