#include "platform/foundation/FreedMemory.hpp"

#include <atomic>
#include <climits>
#include <malloc.h>

namespace platform::FreedMemory {

namespace {
std::atomic<bool> retained{false};
}

bool retain(std::size_t largestBlock, std::size_t keptAtTop) {
    const auto clamp = [](std::size_t bytes) { return int(bytes > std::size_t(INT_MAX) ? INT_MAX : bytes); };
    // Both are fixed from here on: the C library no longer adjusts them to the sizes it sees freed.
    const bool mapped = mallopt(M_MMAP_THRESHOLD, clamp(largestBlock)) == 1;
    const bool trimmed = mallopt(M_TRIM_THRESHOLD, clamp(keptAtTop)) == 1;
    retained.store(true);
    return mapped && trimmed;
}

bool retaining() { return retained.load(); }

Heap heap() {
    const struct mallinfo2 info = mallinfo2();
    return {std::uint64_t(info.uordblks) + std::uint64_t(info.hblkhd), std::uint64_t(info.fordblks)};
}

void giveBack() { malloc_trim(0); }

} // namespace platform::FreedMemory
