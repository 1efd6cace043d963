#pragma once

#include "platform/foundation/Json.hpp"

#include <glm/vec3.hpp>

namespace data {

/// A value written either as one number x, meaning (x, x, x), or as an array of at least three numbers,
/// of which the first three are taken.
struct ScalarOrVec3 {
    glm::dvec3 value{0.0};

    /// Throws a DecodeError "expected a number or [r, g, b]" for an array of fewer than three numbers,
    /// and the usual type errors for anything else.
    static ScalarOrVec3 decode(const platform::json::Value& v);
};

} // namespace data
