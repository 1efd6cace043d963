#include "data/astronomy/SpaceTime.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Iso8601.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace data::SpaceTime {

const std::array<LeapDate, 27>& leapDates() {
    static const std::array<LeapDate, 27> table = [] {
        std::array<LeapDate, 27> dates{};
        for (size_t k = 0; k < leaps.size(); ++k) {
            const long long days =
                platform::iso8601::daysFromCivil(leaps[k].year, static_cast<unsigned>(leaps[k].month), 1);
            dates[k] = {static_cast<double>(days) * 86400.0, leaps[k].taiMinusUtc};
        }
        return dates;
    }();
    return table;
}

double taiMinusUtc(double unixSeconds) {
    double value = 10;
    for (const LeapDate& leap : leapDates())
        if (leap.unixTime <= unixSeconds) value = leap.taiMinusUtc;
    return value;
}

double tdb(double date) { return date - unixJ2000 + taiMinusUtc(date) + ttMinusTai; }

double date(double tdb) {
    // x = u + TAI-UTC(u). A row of value v starts to count at x = (its start) + v; looking the value up
    // by that threshold inverts `tdb` exactly, also in the seconds right after a leap.
    const double x = tdb + unixJ2000 - ttMinusTai;
    double value = 10;
    for (const LeapDate& leap : leapDates())
        if (leap.unixTime + leap.taiMinusUtc <= x) value = leap.taiMinusUtc;
    return x - value;
}

namespace {

/// The whole text as a number in the C library's syntax, independent of the process's locale.
std::optional<double> number(std::string_view text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(text);
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale);
    if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

/// A date-time whose seconds read 60: a leap second, the second after hh:mm:59 on the old TAI-UTC.
std::optional<double> leapSecond(std::string_view text) {
    if (text.size() < 20 || text[16] != ':' || text.substr(17, 2) != "60") return std::nullopt;
    std::string before(text);
    before[18] = '9';
    before[17] = '5';
    const auto unixSeconds = platform::iso8601::parse(before);
    if (!unixSeconds) return std::nullopt;
    return tdb(*unixSeconds) + 1;
}

} // namespace

std::optional<double> parse(std::string_view text) {
    if (text == "now") return tdb(platform::wallClock());
    if (auto seconds = number(text)) return seconds;
    if (auto unixSeconds = platform::iso8601::parse(text)) return tdb(*unixSeconds);
    return leapSecond(text);
}

} // namespace data::SpaceTime
