#pragma once

#include "data/decoders/Rows.hpp"

#include <glm/mat3x3.hpp>

namespace space {

/// The matrix whose columns are the three lists of three numbers; the identity for any other shape.
glm::mat3 starMatrix(const data::Rows& columns);

} // namespace space
