#pragma once

#include <cstdint>

namespace tour {

/// How often the tick refreshes the overlay's statistics line and status text: every second tick,
/// or twice a second at either frame rate in the low-end class. Main thread.
class OverlayCadence {
public:
    /// Counts a tick drawn at one frame per `refreshesPerFrame` refreshes of a 60 Hz display; whether
    /// the overlay is refreshed on it.
    bool tick(bool lowEnd, int refreshesPerFrame);
    /// The overlay was refreshed.
    void noteUpdate() { ++updates_; }
    std::int64_t updates() const { return updates_; }

private:
    std::int64_t ticks_ = 0;
    std::int64_t updates_ = 0;
};

} // namespace tour
