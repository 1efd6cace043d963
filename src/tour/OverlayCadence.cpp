/*
 * Counts ticks; in the low-end class every 30th at 60 fps, or 15th at 30 fps, refreshes.
 */
#include "tour/OverlayCadence.hpp"

namespace tour {

bool OverlayCadence::tick(bool lowEnd, int refreshesPerFrame) {
    ++ticks_;
    const std::int64_t every = lowEnd ? 30 / refreshesPerFrame : 2;
    return ticks_ % every == 0;
}

} // namespace tour
