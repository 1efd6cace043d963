#pragma once

#include "data/decoders/Rows.hpp"

#include <optional>

namespace data {

/// The factor of a curve of [abscissa, factor] rows at `x`, interpolating the logarithm of the factor
/// between neighbouring rows. Rows with fewer than two numbers or a factor of 0 or less are dropped and
/// the rest taken in the order of the row sort (by abscissa, rows of equal abscissa in file order);
/// below the first row the first factor holds, above the last the last. nullopt when no row is usable.
/// Allocates nothing, so it may run every frame.
std::optional<double> curveFactor(const Rows& rows, double x);

/// `curveFactor` where no curve, or no usable row, gives 1 (haze exposure over camera altitude,
/// display gain over site time).
double exposureCurve(const std::optional<Rows>& rows, double x);

} // namespace data
