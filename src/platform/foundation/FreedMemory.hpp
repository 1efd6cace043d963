#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

/// What the process does with the memory it frees.
namespace FreedMemory {

/// From now on the process keeps the memory it frees for its next allocations instead of giving it
/// back to the system: blocks up to `largestBlock` bytes come from the heap rather than from mappings
/// of their own, and up to `keptAtTop` free bytes stay at the top of the heap. Memory fresh from the
/// system costs a page fault and a clearing for every page on first use, which a program that
/// allocates and frees megabytes every frame pays again every frame. False when the C library refused.
bool retain(std::size_t largestBlock, std::size_t keptAtTop);

/// Whether `retain` set the process to keep what it frees.
bool retaining();

/// Threads that allocate from now on share at most `arenas` of the C library's arenas, which each keep
/// free memory of their own: left alone, the library gives each new thread one (up to eight for each
/// core), and a CPU rasteriser's threads then keep more the more cores there are. A thread keeps the
/// arena it first allocated from, so this belongs at the process's start, before any other thread.
/// False when the C library refused.
bool shareArenas(int arenas);

/// The C library's heap: bytes handed out and not freed yet (`inUse`, blocks of their own mappings
/// included), freed bytes it keeps for later allocations (`kept`), and the arenas it keeps them in.
struct Heap {
    std::uint64_t inUse = 0;
    std::uint64_t kept = 0;
    int arenas = 0;
};
Heap heap();

/// Gives the whole free pages the heap keeps back to the system, wherever they lie in it: after a
/// large release (a world's textures on a CPU rasteriser) that the per-frame allocations will not
/// take up again. It walks every arena under its lock, so it belongs on a background thread.
void giveBack();

} // namespace FreedMemory
} // namespace platform
