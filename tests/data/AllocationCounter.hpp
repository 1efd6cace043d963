#pragma once

#include <cstddef>

/// Counts the calls of the global operator new in the executable that links AllocationCounter.cpp,
/// to check that per-frame operations allocate nothing.
namespace allocations {

std::size_t count();

} // namespace allocations
