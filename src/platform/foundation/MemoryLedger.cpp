/*
 * Keeps a process-wide table of report functions and adds up their answers by name. An Entry puts
 * its function in on construction and takes it out on destruction, while read calls the functions
 * under the same lock. That lock is why a report is never running once its entry's destructor has
 * returned.
 */
#include "platform/foundation/MemoryLedger.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace platform::MemoryLedger {

namespace {

struct Registered {
    std::string name;
    Report report;
};

struct Ledger {
    std::mutex lock;
    // Starts at 1 because id 0 marks a default-constructed Entry, which has nothing to erase.
    std::uint64_t next = 1;
    std::map<std::uint64_t, Registered> entries; // by registration, so the order is stable
};

Ledger& ledger() {
    static auto* l = new Ledger; // outlives the caches that static destruction ends
    return *l;
}

} // namespace

Entry::Entry(std::string name, Report report) {
    Ledger& l = ledger();
    std::lock_guard lock(l.lock);
    id_ = l.next++;
    l.entries.emplace(id_, Registered{std::move(name), std::move(report)});
}

Entry::~Entry() {
    if (id_ == 0) return;
    Ledger& l = ledger();
    std::lock_guard lock(l.lock);
    l.entries.erase(id_);
}

std::vector<Line> read() {
    Ledger& l = ledger();
    std::lock_guard lock(l.lock);
    std::vector<Line> lines;
    for (const auto& item : l.entries) {
        const auto& entry = item.second;
        const Use use = entry.report();
        auto line = std::find_if(lines.begin(), lines.end(), [&](const Line& x) { return x.name == entry.name; });
        if (line == lines.end()) {
            lines.push_back({entry.name, use});
            continue;
        }
        // Two caches named "a" with 10 and 5 GPU bytes give one line with 15.
        line->use.gpuBytes += use.gpuBytes;
        line->use.cpuBytes += use.cpuBytes;
        line->use.entries += use.entries;
    }
    return lines;
}

} // namespace platform::MemoryLedger
