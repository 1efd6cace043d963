#pragma once

#include <cstddef>
#include <vector>

namespace data {

/// A numeric table as the data files write it: an array of rows, each an array of numbers (curves,
/// bands, time keys).
using Rows = std::vector<std::vector<double>>;

/// The one sort of numeric tables: by each row's first number, ascending and stable (rows with equal
/// first numbers keep their file order). Readers drop the rows they cannot use before sorting; a row
/// without any number, should one reach the sort, goes first.
Rows rowSort(Rows rows);

/// The rows that hold at least `minimumCount` numbers, in their order.
Rows rowsWithAtLeast(const Rows& rows, std::size_t minimumCount);

} // namespace data
