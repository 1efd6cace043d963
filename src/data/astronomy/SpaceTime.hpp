#pragma once

#include <array>
#include <optional>
#include <string_view>

/// The program's one time scale for astronomical instants: a double of TDB seconds since J2000.0
/// (2000-01-01 12:00:00 TT), with TDB taken equal to TT. Converts to and from wall-clock dates (Unix
/// seconds, which count UTC without leap seconds) and parses the time texts of tour files and settings.
/// Every operation is pure apart from the once-built leap table, and callable from any thread.
namespace data::SpaceTime {

/// TAI-UTC in force from 00:00:00 UTC on the first day of the month.
struct Leap {
    int year;
    int month;
    double taiMinusUtc;
};

/// The whole-second era of UTC, ascending. Before the first row TAI-UTC is 10 s; after the last it
/// stays 37 s.
inline constexpr std::array<Leap, 27> leaps = {{
    {1972, 7, 11}, {1973, 1, 12}, {1974, 1, 13}, {1975, 1, 14}, {1976, 1, 15}, {1977, 1, 16}, {1978, 1, 17},
    {1979, 1, 18}, {1980, 1, 19}, {1981, 7, 20}, {1982, 7, 21}, {1983, 7, 22}, {1985, 7, 23}, {1988, 1, 24},
    {1990, 1, 25}, {1991, 1, 26}, {1992, 7, 27}, {1993, 7, 28}, {1994, 7, 29}, {1996, 1, 30}, {1997, 7, 31},
    {1999, 1, 32}, {2006, 1, 33}, {2009, 1, 34}, {2012, 7, 35}, {2015, 7, 36}, {2017, 1, 37},
}};

/// A row of `leaps` as the Unix time of its start and its TAI-UTC.
struct LeapDate {
    double unixTime;
    double taiMinusUtc;
};

/// `leaps` with their start instants, built once on first use.
const std::array<LeapDate, 27>& leapDates();

/// TAI-UTC in seconds at a Unix time.
double taiMinusUtc(double unixSeconds);

/// TDB seconds of a date given as Unix seconds.
double tdb(double date);

/// The date (Unix seconds) of a TDB instant; the exact inverse of `tdb` (an instant inside an inserted
/// leap second maps into the second that follows it).
double date(double tdb);

/// TDB seconds of a time text, first match wins: "now" (exactly); a plain number (TDB seconds, the
/// whole text in the C library's number syntax, finite); an internet date-time with or without a
/// fraction of a second, zone "Z" or "+hh:mm"/"-hh:mm", whose seconds 60 (a leap second) count as the
/// second after :59 on the TAI-UTC before the leap. Anything else gives nullopt; never throws or logs.
std::optional<double> parse(std::string_view text);

/// Unix seconds of 2000-01-01 12:00:00 UTC, and TT-TAI.
inline constexpr double unixJ2000 = 946728000.0;
inline constexpr double ttMinusTai = 32.184;

} // namespace data::SpaceTime
