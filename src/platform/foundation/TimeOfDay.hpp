#pragma once

#include <string>

namespace platform {

/// The local time of day of an instant (seconds since 1970) as "HH:mm:ss.SSS", the clock the
/// diagnostic lines print.
std::string localTimeOfDay(double secondsSince1970);

} // namespace platform
