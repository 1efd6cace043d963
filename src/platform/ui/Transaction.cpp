/*
 * Counts committed layer changes, folding those inside a transaction into one step: ten changes
 * between `begin` and `commit` move the revision by one.
 */
#include "platform/ui/Transaction.hpp"

#include <atomic>

namespace platform::ui {

namespace {

// Atomic, so other threads may read the revision; `depth` and `pending` are plain and belong to
// one thread.
std::atomic<std::uint64_t> committed{0};
int depth = 0;
bool pending = false;

} // namespace

void Transaction::begin() { ++depth; }

void Transaction::commit() {
    // A commit without a begin leaves the depth at zero.
    if (depth > 0) --depth;
    if (depth == 0 && pending) {
        pending = false;
        committed.fetch_add(1, std::memory_order_release);
    }
}

void Transaction::setDisableActions(bool) {}

std::uint64_t Transaction::revision() { return committed.load(std::memory_order_acquire); }

void Transaction::changed() {
    if (depth > 0) pending = true;
    else committed.fetch_add(1, std::memory_order_release);
}

} // namespace platform::ui
