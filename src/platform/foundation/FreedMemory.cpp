#include "platform/foundation/FreedMemory.hpp"

#include <climits>
#include <malloc.h>

namespace platform::FreedMemory {

bool retain(std::size_t largestBlock, std::size_t keptAtTop) {
    const auto clamp = [](std::size_t bytes) { return int(bytes > std::size_t(INT_MAX) ? INT_MAX : bytes); };
    // Both are fixed from here on: the C library no longer adjusts them to the sizes it sees freed.
    const bool mapped = mallopt(M_MMAP_THRESHOLD, clamp(largestBlock)) == 1;
    const bool trimmed = mallopt(M_TRIM_THRESHOLD, clamp(keptAtTop)) == 1;
    return mapped && trimmed;
}

} // namespace platform::FreedMemory
