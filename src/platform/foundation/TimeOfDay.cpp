/*
 * Turns an instant into local wall-clock text with milliseconds.
 */
#include "platform/foundation/TimeOfDay.hpp"

#include "platform/foundation/Log.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace platform {

std::string localTimeOfDay(double secondsSince1970) {
    const double whole = std::floor(secondsSince1970);
    const auto seconds = static_cast<std::time_t>(whole);
    // Rounding down keeps the fraction positive before 1970: -0.25 gives second -1 and 750 ms. The
    // clamp keeps three digits.
    const int millis = std::clamp(static_cast<int>((secondsSince1970 - whole) * 1000.0), 0, 999);
    std::tm local{};
    localtime_r(&seconds, &local);
    return stringf("%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, millis);
}

} // namespace platform
