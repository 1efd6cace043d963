#pragma once

#include "platform/dispatch/DispatchQueue.hpp"

#include <functional>
#include <memory>

namespace platform {

/// Counts outstanding work: `enter` before starting a piece, `leave` when it is done. A cheap,
/// copyable handle; copies share one count. All operations may be called from any thread.
///
/// Wait timeouts are real seconds, also under a virtual clock (see `VirtualClock`).
class DispatchGroup {
public:
    DispatchGroup();

    void enter() const;
    /// A `leave` without a matching `enter` is a programming error (asserted; ignored otherwise).
    void leave() const;

    /// Blocks until the count is zero.
    void wait() const;
    /// Blocks until the count is zero or `timeoutSeconds` have passed; returns whether the work
    /// completed. A timeout of 0 (or less) polls without blocking.
    bool wait(double timeoutSeconds) const;

    /// Queues `work` on `queue` once the count is zero: at once when it is zero now, otherwise when
    /// the last `leave` comes.
    void notify(const DispatchQueue& queue, std::function<void()> work) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform
