#pragma once

namespace data {

namespace LaunchClock {

/// When the process started, in seconds since 1970 (from the kernel's process information; the time
/// of the first call when that is unavailable). Read once. The seconds since process start are the
/// wall-clock time minus this.
double processStart();

/// Seconds since the process started: the wall-clock time minus `processStart()`.
double secondsSinceStart();

} // namespace LaunchClock
} // namespace data
