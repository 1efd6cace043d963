#include "data/decoders/ExposureCurve.hpp"

#include <algorithm>
#include <cmath>

namespace data {

std::optional<double> curveFactor(const Rows& rows, double x) {
    // The rows that the sorted curve needs, found without sorting: the first and the last row in sort
    // order, and the neighbours of x (the first row at or above x and the one sorted just before it).
    const std::vector<double>* first = nullptr;
    const std::vector<double>* last = nullptr;
    const std::vector<double>* above = nullptr;
    const std::vector<double>* below = nullptr;
    for (const auto& row : rows) {
        if (row.size() < 2 || !(row[1] > 0)) continue;
        const double a = row[0];
        if (!first || a < (*first)[0]) first = &row;
        if (!last || a >= (*last)[0]) last = &row;
        if (a >= x) {
            if (!above || a < (*above)[0]) above = &row;
        } else if (!below || a >= (*below)[0]) {
            below = &row;
        }
    }
    if (!first) return std::nullopt;
    if (x <= (*first)[0]) return (*first)[1];
    if (!above || !below) return (*last)[1];
    const double a0 = (*below)[0], f0 = (*below)[1], a1 = (*above)[0], f1 = (*above)[1];
    const double span = std::max(a1 - a0, 1e-6);
    return std::exp(std::log(f0) + (x - a0) / span * (std::log(f1) - std::log(f0)));
}

double exposureCurve(const std::optional<Rows>& rows, double x) {
    if (!rows) return 1;
    return curveFactor(*rows, x).value_or(1);
}

} // namespace data
