/*
 * Keeps one process-wide table of named holds, shared by all threads behind a mutex. Taking a hold
 * adds an entry and returns its id, which is the key for removing it again.
 */
#include "platform/view/DisplaySleep.hpp"

#include <map>
#include <mutex>

namespace platform::DisplaySleep {

namespace {

struct Holds {
    std::mutex lock; // guards the fields below
    std::map<std::uint32_t, std::string> names;
    std::uint32_t next = 1;
};

Holds& holds() {
    // Allocated once and never destroyed, so holds can still be taken or dropped while other
    // static objects are torn down at exit.
    static Holds* const shared = new Holds();
    return *shared;
}

} // namespace

std::optional<std::uint32_t> preventIdleSleep(const std::string& name) {
    auto& h = holds();
    const std::lock_guard guard(h.lock);
    const std::uint32_t id = h.next++;
    h.names.emplace(id, name);
    return id;
}

void allowIdleSleep(std::uint32_t id) {
    auto& h = holds();
    const std::lock_guard guard(h.lock);
    h.names.erase(id);
}

int holdCount() {
    auto& h = holds();
    const std::lock_guard guard(h.lock);
    return static_cast<int>(h.names.size());
}

} // namespace platform::DisplaySleep
