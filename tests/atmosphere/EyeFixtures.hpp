#pragma once

#include "data/decoders/PlanetManifest.hpp"

namespace atmosphere::testing {

/// The Moon's manifest as far as the eye model reads it.
inline data::PlanetManifest moon() {
    data::PlanetManifest m;
    m.id = "moon";
    m.radius = 1737400;
    return m;
}

} // namespace atmosphere::testing
