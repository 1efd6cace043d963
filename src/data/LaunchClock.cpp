#include "data/LaunchClock.hpp"

#include "platform/foundation/ProcessInfo.hpp"

namespace data::LaunchClock {

double processStart() {
    static const double start = platform::ProcessInfo::processStartTime();
    return start;
}

} // namespace data::LaunchClock
