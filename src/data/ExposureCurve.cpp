/*
 * Evaluates a curve by filtering and sorting its rows, then blending between the two that enclose
 * x.
 */
#include "data/ExposureCurve.hpp"

#include <algorithm>
#include <cmath>

namespace data {

double exposureCurve(const std::optional<Rows>& rows, double x) {
    if (!rows) return 1;
    Rows usable;
    for (const auto& row : *rows) {
        if (row.size() >= 2 && row[1] > 0) usable.push_back(row);
    }
    if (usable.empty()) return 1;
    usable = rowSort(std::move(usable));
    if (x <= usable.front()[0]) return usable.front()[1];
    for (std::size_t i = 1; i < usable.size(); ++i) {
        const auto& a = usable[i - 1];
        const auto& b = usable[i];
        if (b[0] >= x) {
            const double span = std::max(b[0] - a[0], 1e-6);
            // Blending logarithms makes equal steps in x equal ratios: halfway between factors 1
            // and 4 the result is 2, not 2.5.
            return std::exp(std::log(a[1]) + (x - a[0]) / span * (std::log(b[1]) - std::log(a[1])));
        }
    }
    return usable.back()[1];
}

} // namespace data
