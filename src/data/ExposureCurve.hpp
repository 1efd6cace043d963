#pragma once

#include "data/Rows.hpp"

#include <optional>

namespace data {

/// The factor of a curve of [abscissa, factor] rows at `x`, interpolating the logarithm of the factor
/// (haze exposure over camera altitude, display gain over site time). Rows with fewer than two numbers
/// or a factor of 0 or less are dropped and the rest sorted stably by abscissa; below the first row
/// the first factor holds, above the last the last. No curve, or no usable row, gives 1.
double exposureCurve(const std::optional<Rows>& rows, double x);

} // namespace data
