/*
 * Measures the process's age from a cached start time, so adjusting the wall clock shifts the
 * result.
 */
#include "data/LaunchClock.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/ProcessInfo.hpp"

namespace data::LaunchClock {

double processStart() {
    static const double start = platform::ProcessInfo::processStartTime();
    return start;
}

double secondsSinceStart() { return platform::wallClock() - processStart(); }

} // namespace data::LaunchClock
