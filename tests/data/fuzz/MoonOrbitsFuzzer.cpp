// Feeds arbitrary bytes as the moon orbits, then evaluates each moon's orbit and its state through
// the ephemeris across a wide span of times.

#include "EphemerisQueries.hpp"
#include "support/FuzzFiles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const data::MoonOrbits orbits(fuzzfiles::write("moon_orbits.json", bytes, size));
    for (const auto& [parent, moons] : orbits.moonsOf()) {
        for (const auto& moon : moons) {
            for (const double t : fuzzephemeris::kTimes) {
                if (const auto r = orbits.relative(moon, t)) fuzzephemeris::sink = r->y;
                fuzzephemeris::use(orbits.relativeState(moon, t));
            }
        }
    }
    data::Ephemeris ephemeris(fuzzfiles::folder() / "no-tables", orbits);
    fuzzephemeris::askEverything(ephemeris, orbits);
    return 0;
}
