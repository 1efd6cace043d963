#include "platform/foundation/FreedMemory.hpp"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string_view>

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

bool shareArenas(int arenas) { return mallopt(M_ARENA_MAX, arenas) == 1; }

namespace {

// The C library reports its arenas only in its XML statistics: one "<heap nr=" element each.
int arenaCount() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    if (!stream) return 0;
    const bool written = malloc_info(0, stream) == 0;
    std::fclose(stream);
    int count = 0;
    if (written && text) {
        const std::string_view xml(text, size);
        for (auto at = xml.find("<heap nr="); at != std::string_view::npos; at = xml.find("<heap nr=", at + 1)) ++count;
    }
    std::free(text);
    return count;
}

} // namespace

Heap heap() {
    const struct mallinfo2 info = mallinfo2();
    return {std::uint64_t(info.uordblks) + std::uint64_t(info.hblkhd), std::uint64_t(info.fordblks), arenaCount()};
}

void giveBack() { malloc_trim(0); }

} // namespace platform::FreedMemory
