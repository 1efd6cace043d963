#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

/// The caches of the process that say what they hold, for the memory table a long run prints. A cache
/// registers for as long as it lives (an `Entry` member, declared last so that it goes first, before
/// the members its report reads: a test reads every class of the sources for a data member after it);
/// the table asks every registered cache in turn, on the thread that reads it, so a cache's report
/// takes its own lock where its contents change on other threads. A report neither makes nor ends an entry,
/// and no entry is made or ended under a lock a report takes.
namespace MemoryLedger {

/// What one cache holds now: GPU storage (textures and buffers, which a CPU rasteriser keeps in the
/// process) and memory of its own on the CPU, its number of entries, and its bound in words.
struct Use {
    std::uint64_t gpuBytes = 0;
    std::uint64_t cpuBytes = 0;
    std::uint64_t entries = 0;
    std::string bound;
};

using Report = std::function<Use()>;

/// A cache's registration; the report is not called once the entry is gone.
class Entry {
public:
    Entry() = default;
    Entry(std::string name, Report report);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

private:
    std::uint64_t id_ = 0;
};

struct Line {
    std::string name;
    Use use;
};

/// Every registered cache's report, summed by name (several objects may register under one name,
/// their bound the first one's), in the order the names first registered.
std::vector<Line> read();

} // namespace MemoryLedger
} // namespace platform
