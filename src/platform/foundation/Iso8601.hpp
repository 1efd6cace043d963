#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::iso8601 {

/// Parses an internet date-time, "YYYY-MM-DDTHH:MM:SS" with optional fractional seconds and a
/// mandatory zone "Z", "+hh:mm" or "-hh:mm"; returns seconds since 1970-01-01T00:00:00Z. Anything else
/// (a space in place of the T, a missing zone, an impossible date or time) gives nullopt.
std::optional<double> parse(std::string_view text);

/// Formats seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ", or with milliseconds
/// ("YYYY-MM-DDTHH:MM:SS.sssZ") when `fractionalSeconds` is set.
std::string format(double secondsSince1970, bool fractionalSeconds = false);

/// Days since 1970-01-01 of a proleptic Gregorian date, and back.
long long daysFromCivil(long long year, unsigned month, unsigned day);
void civilFromDays(long long days, long long& year, unsigned& month, unsigned& day);

} // namespace platform::iso8601
