#pragma once

#include <numbers>

namespace platform {

/// Degrees to radians and back, for code that keeps angles in degrees where its data do.
inline constexpr double radiansPerDegree = std::numbers::pi / 180;
inline constexpr double degreesPerRadian = 180 / std::numbers::pi;

} // namespace platform
