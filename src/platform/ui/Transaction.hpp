#pragma once

#include <cstdint>

namespace platform::ui {

/// Groups changes of the layer tree: what changes between `begin` and `commit` shows together, in one
/// composition. Layers never animate implicitly, so actions are always off; `setDisableActions` is
/// kept for the callers that state it. Nested transactions commit with the outermost. Main thread.
class Transaction {
public:
    static void begin();
    static void commit();
    static void setDisableActions(bool disable);

    /// A counter that moves with every committed change of any layer (and every change made outside a
    /// transaction): the compositor draws the tree again when it moved.
    static std::uint64_t revision();
    /// Layer-internal: a layer changed.
    static void changed();
};

/// Begins a transaction and commits it at the end of the scope.
class TransactionScope {
public:
    TransactionScope() { Transaction::begin(); Transaction::setDisableActions(true); }
    ~TransactionScope() { Transaction::commit(); }
    TransactionScope(const TransactionScope&) = delete;
    TransactionScope& operator=(const TransactionScope&) = delete;
};

} // namespace platform::ui
