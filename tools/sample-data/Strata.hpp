#pragma once

#include "Relief.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace sample {

/// The colour (sRGB code fractions) of the rock a canyon exposes at a height: from the dark old rock
/// of the inner gorge, through brown and grey cliffs and red slopes, to the pale layers under the rim;
/// the mean over the `spanMetres` of height around it that a texel takes in (0: at the height alone).
std::array<double, 3> rockColour(const Canyon& canyon, double heightMetres, double spanMetres = 0);

/// `colour` where the ground lies on the plateau; the rock of its height where a canyon cuts into it
/// (over the span of heights its texel takes in), blended over the first tens of metres of the cut.
std::array<double, 3> exposeRock(const std::array<double, 3>& colour, const Relief& relief, double lonDeg,
                                 double latDeg, double finestDeg, double heightMetres, double spanMetres);

/// The strata table of a canyon site (`width` texels from the floor to the rim, `levels` mip levels):
/// the rock's colour at each height, which the full class gives the canyon's steep walls, and in alpha
/// thin beds of lighter and darker rock about a neutral 0.5, which it lays over the ground's colour by
/// height, so that the layers the colour map holds get their fine bedding.
std::vector<std::uint8_t> strataTable(const Canyon& canyon, std::uint32_t width, std::uint32_t levels);

} // namespace sample
