/*
 * Queries an ephemeris by fixed names and times, then by its own table spans and the moons in the
 * orbits. Parts of the answers go to a volatile sink, so the compiler can't drop the reads.
 */
#pragma once

// The questions the ephemeris fuzz targets ask of whatever loaded.

#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/MoonOrbits.hpp"

#include <optional>

namespace fuzzephemeris {

inline volatile double sink;

inline constexpr double kTimes[] = {-1e12, -3.2e9, 0, 1.5, 7.7e8, 1e12};
inline constexpr const char* kNames[] = {"probe1", "earth", "moon", "io", "jupiter", "sun", "venus", "x", "comet"};

inline void use(const std::optional<data::Ephemeris::State>& state) {
    if (state) sink = state->p.x + state->v.z;
}

inline void askEverything(const data::Ephemeris& ephemeris, const data::MoonOrbits& orbits) {
    for (const char* name : kNames) {
        for (const double t : kTimes) use(ephemeris.state(name, t));
        if (const auto span = ephemeris.tableSpan(name)) {
            // The fixed times may all miss a table's span, so its midpoint is asked for too.
            use(ephemeris.state(name, 0.5 * (span->start + span->end)));
            sink = static_cast<double>(ephemeris.knots(name, span->start, span->end, 200).size());
        }
    }
    for (const auto& [parent, moons] : orbits.moonsOf())
        for (const auto& moon : moons) use(ephemeris.state(moon, 1e8));
}

} // namespace fuzzephemeris
