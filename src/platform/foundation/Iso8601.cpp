/*
 * Converts between internet date-times and seconds since 1970 with pure calendar arithmetic, so
 * neither the system's time zone nor its locale plays a part. Reading checks each character
 * position, turns the date into a day count, adds the time of day and subtracts the zone offset.
 * Writing goes the other way: it splits the seconds into whole days and a remainder, then turns
 * the days back into a date.
 */
#include "platform/foundation/Iso8601.hpp"

#include <cmath>
#include <cstdio>

namespace platform::iso8601 {

long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // Years are counted from March here, so the leap day falls at the end: 2000-02-29 belongs to
    // year 1999 as day 365, and the result is 11016.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // gives era -1 and year 399 within it.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civilFromDays(long long z, long long& year, unsigned& month, unsigned& day) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this is
    // 145999 / 365 = 399, where a plain division would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<long long>(yoe) + era * 400 + (month <= 2);
}

namespace {

bool digits(std::string_view text, size_t pos, size_t count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

unsigned daysInMonth(int year, int month) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

std::optional<double> parse(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The length test comes before the direct indexing; 20 characters are the shortest form, 19
    // for date and time plus a "Z".
    if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    // The month is checked first because daysInMonth indexes its table with it. Second 60 is
    // refused, so leap seconds do not parse.
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    size_t pos = 19;
    double fraction = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        double scale = 0.1;
        const size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            fraction += (s[pos] - '0') * scale;
            scale *= 0.1;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    int offsetSeconds = 0;
    if (pos < s.size() && s[pos] == 'Z') {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        const int sign = s[pos] == '-' ? -1 : 1;
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        // Local time runs ahead of UTC by a positive offset, hence the subtraction below: 12:00 at
        // +02:00 is 10:00Z.
        offsetSeconds = sign * (oh * 3600 + om * 60);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    const long long days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 + second + fraction - offsetSeconds;
}

std::string format(double t, bool fractionalSeconds) {
    if (!std::isfinite(t)) t = 0;
    // Rounding down keeps the fraction non-negative before 1970: -0.25 becomes second -1 plus 750
    // milliseconds.
    double whole = std::floor(t);
    long long millis = fractionalSeconds ? std::llround((t - whole) * 1000.0) : 0;
    // Rounding can reach a full second, as 0.9996 does, which must carry rather than print four
    // digits.
    if (millis >= 1000) {
        whole += 1;
        millis -= 1000;
    }
    const long long total = static_cast<long long>(whole);
    long long days = total / 86400;
    long long rem = total % 86400;
    // The remainder takes the sign of the total: -1 gives day 0 and -1, corrected to day -1 and
    // 86399, or 23:59:59 on 1969-12-31.
    if (rem < 0) {
        rem += 86400;
        days -= 1;
    }
    long long year;
    unsigned month, day;
    civilFromDays(days, year, month, day);
    char buf[64];
    const int h = static_cast<int>(rem / 3600), m = static_cast<int>(rem / 60 % 60), sec = static_cast<int>(rem % 60);
    if (fractionalSeconds)
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03lldZ", year, month, day, h, m, sec, millis);
    else
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02dZ", year, month, day, h, m, sec);
    return buf;
}

} // namespace platform::iso8601
