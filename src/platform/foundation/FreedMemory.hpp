#pragma once

#include <cstddef>

namespace platform {

/// What the process does with the memory it frees.
namespace FreedMemory {

/// From now on the process keeps the memory it frees for its next allocations instead of giving it
/// back to the system: blocks up to `largestBlock` bytes come from the heap rather than from mappings
/// of their own, and up to `keptAtTop` free bytes stay at the top of the heap. Memory fresh from the
/// system costs a page fault and a clearing for every page on first use, which a program that
/// allocates and frees megabytes every frame pays again every frame. False when the C library refused.
bool retain(std::size_t largestBlock, std::size_t keptAtTop);

} // namespace FreedMemory
} // namespace platform
