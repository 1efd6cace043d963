#pragma once

// The colour cache's plan inputs of a camera over a Moon-sized world, shared by the plan's and the
// cover's tests.

#include "terrain/LayerCachePlan.hpp"

namespace terrain_test {

/// A camera 3 km over a Moon-sized world, its colour cache's plan made looking along `heading`.
inline terrain::ColorCachePlan::Inputs moonColorCacheInputs(double heading = 90) {
    terrain::ColorCachePlan::Inputs in;
    in.longitude = 10;
    in.latitude = 5;
    in.altitude = 3000;
    in.heading = heading;
    in.pixelAngle = 0.002;
    in.radius = 1737400;
    in.minHeight = -9000;
    in.maxHeight = 10000;
    in.texelDeg = 0.01;
    return in;
}

} // namespace terrain_test
