/*
 * Orders and filters numeric tables, returning the result as a new table.
 */
#include "data/decoders/Rows.hpp"

#include <algorithm>

namespace data {

Rows rowSort(Rows rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const std::vector<double>& a, const std::vector<double>& b) {
        // Keeps front() off empty rows; two empty rows compare as equivalent, as the sort
        // requires.
        if (a.empty() || b.empty()) return a.empty() && !b.empty();
        return a.front() < b.front();
    });
    return rows;
}

Rows rowsWithAtLeast(const Rows& rows, std::size_t minimumCount) {
    Rows out;
    for (const auto& row : rows) {
        if (row.size() >= minimumCount) out.push_back(row);
    }
    return out;
}

} // namespace data
