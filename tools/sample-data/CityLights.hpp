#pragma once

#include "Imagery.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace sample {

/// How many lights a place has at night, 0..1 (the share of texels lit), at a longitude and latitude
/// for texels `footprintDeg` tall.
using LightDensity = std::function<double(double lonDeg, double latDeg, double footprintDeg)>;

/// A night-lights map of `region`: scattered points of light, as many as the density asks for, dark
/// between them. Each coarser level averages the finer one's light, so that far lights fade into a
/// faint glow instead of growing into blotches.
std::vector<std::uint8_t> cityLightsMap(const Region& region, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t levels, const LightDensity& density, std::uint32_t seed);

/// The Earth's lights: where the installed night picture is bright, else a synthetic pattern of
/// populated lands; gathered into towns and villages at the scales a map's texels resolve.
LightDensity earthLights(const Imagery* picture);

/// A town of lit streets, a village, a road between them and farms around, south of the Earth's
/// night site.
LightDensity nightSiteTown();

} // namespace sample
