#pragma once

#include "platform/foundation/MemoryLedger.hpp"
#include "platform/gpu/ObjectMemory.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace render {

/// What the process holds, for a long run to print ("MEM" lines on standard output): the resident
/// total, the C library's heap (in use, and freed but kept), the storage of the live GPU textures and
/// buffers (a CPU rasteriser keeps it in the heap), the pipelines and compiled stages the driver keeps
/// (their code is the driver's and in the heap not accounted), and one line per cache of the memory
/// ledger with its size and bound. A texture that two caches hold shows in both lines.
struct MemoryTable {
    std::uint64_t resident = 0;
    std::uint64_t heapInUse = 0;
    std::uint64_t heapKept = 0;
    int heapArenas = 0;
    gpu::ObjectMemory objects;
    std::vector<platform::MemoryLedger::Line> caches;

    /// The table now; main thread (it reads every cache's report on the calling thread).
    static MemoryTable now();

    /// The heap in use that neither the GPU objects nor the caches' own CPU memory account for: the
    /// driver's own share (its compiled shaders, its state and the frames' work) and the program's
    /// other data.
    std::int64_t heapUnaccounted() const;

    /// The lines: "MEM t=<s> rss ..." and "MEM  <cache> ..." for each cache.
    std::vector<std::string> lines(double seconds) const;
};

} // namespace render
