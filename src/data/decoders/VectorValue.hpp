#pragma once

#include <glm/vec3.hpp>

#include <vector>

namespace data {

/// A decoded list of numbers as a vector: its first three, which the caller makes sure are there.
inline glm::dvec3 vec3Of(const std::vector<double>& v) { return {v[0], v[1], v[2]}; }

} // namespace data
