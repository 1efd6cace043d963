/*
 * Writes instants out as English date and clock text and puts that text in place of tokens. Live
 * views go through expand, which asks text for each token it finds. Pre-drawn bitmaps go through
 * attributed, which leaves an invisible sample in each gap, and rects, which lays that text out to
 * find where the gaps fall. The scene's date is shared without a lock and text reads it whatever
 * the token, so text and expand belong to the main thread too.
 */
#include "overlay/LiveClock.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace overlay {

namespace LiveClock {

namespace {

constexpr std::array<const char*, 12> months = {"January", "February", "March",     "April",   "May",      "June",
                                                "July",    "August",   "September", "October", "November", "December"};
// hasToken, expand and attributed walk this table; a new token also needs its case in text and
// placeholder.
constexpr std::array<std::pair<Token, std::string_view>, 3> tokens = {
    {{Token::clock, token}, {Token::sceneClock, sceneToken}, {Token::sceneDate, sceneDateToken}}};
constexpr std::string_view noBreakSpace = "\xC2\xA0";

std::optional<double> currentSceneDate;

// The C library's time-zone state is process-wide: re-reading the zone and converting happen under
// one lock, so that the main thread and the bitmap queue never see each other's half-made state.
std::mutex zoneLock;

// Rounds down, so that instants before 1970 fall in the right second: -0.5 gives -1, where a plain
// cast would give 0. Infinite and NaN values become 0, since converting them to an integer is
// undefined.
std::time_t wholeSeconds(double secondsSince1970) {
    return std::isfinite(secondsSince1970) ? std::time_t(std::floor(secondsSince1970)) : std::time_t(0);
}

std::string date(const std::tm& t) {
    return std::string(months[std::size_t(t.tm_mon) % 12]) + " " + std::to_string(t.tm_mday) + ", " +
           std::to_string(t.tm_year + 1900);
}

std::string dateAndTime(const std::tm& t, std::string_view zone) {
    char time[32];
    // Hours 0 and 12 both show as 12: 0 gives 12 AM, 12 gives 12 PM, 13 gives 1 PM.
    const int hour = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    std::snprintf(time, sizeof time, "%d:%02d:%02d %s", hour, t.tm_min, t.tm_sec, t.tm_hour < 12 ? "AM" : "PM");
    return date(t) + ", " + time + " " + std::string(zone);
}

std::tm utc(double secondsSince1970) {
    const std::time_t s = wholeSeconds(secondsSince1970);
    std::tm t{};
    gmtime_r(&s, &t);
    return t;
}

// The search goes on behind the inserted text, so a replacement that contains `what` is not
// replaced again. `what` must not be empty, or the loop would match forever.
void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

} // namespace

std::optional<double> sceneDate() { return currentSceneDate; }
void setSceneDate(std::optional<double> secondsSince1970) { currentSceneDate = secondsSince1970; }

bool hasToken(std::string_view text) {
    for (const auto& [_, t] : tokens)
        if (text.find(t) != std::string_view::npos) return true;
    return false;
}

std::string format(double secondsSince1970) {
    const std::time_t s = wholeSeconds(secondsSince1970);
    std::tm t{};
    std::string zone;
    {
        std::lock_guard lock(zoneLock);
        tzset(); // the system's zone as it is now
        localtime_r(&s, &t);
        zone = t.tm_zone ? t.tm_zone : ""; // points into the library's zone state
    }
    return dateAndTime(t, zone);
}

std::string formatUTC(double secondsSince1970) { return dateAndTime(utc(secondsSince1970), "UTC"); }

std::string formatUTCDate(double secondsSince1970) { return date(utc(secondsSince1970)); }

std::string text(Token which, double now) {
    const auto scene = sceneDate();
    switch (which) {
    case Token::clock: return format(now);
    case Token::sceneClock: return scene ? formatUTC(*scene) : std::string();
    case Token::sceneDate: return scene ? formatUTCDate(*scene) : std::string();
    }
    return {};
}

std::string expand(std::string_view text, double now) {
    std::string out(text);
    for (const auto& [which, t] : tokens)
        if (out.find(t) != std::string::npos) replaceAll(out, t, LiveClock::text(which, now));
    return out;
}

std::string placeholder(Token which) {
    // 28 September 2026, 12:58:58: the longest month name and two digits everywhere.
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 8;
    t.tm_mday = 28;
    t.tm_hour = 12;
    t.tm_min = 58;
    t.tm_sec = 58;
    // Lets mktime decide on summer time; 0 would turn 12:58:58 into 1:58:58 PM where summer time
    // is in force in September, a narrower sample.
    t.tm_isdst = -1;
    std::time_t instant;
    if (which == Token::clock) {
        // Released before format takes the same lock below, as a std::mutex cannot be locked twice
        // by one thread. mktime reads the fields as local time and format turns them back, so the
        // wide digits survive the zone's offset.
        std::lock_guard lock(zoneLock);
        tzset();
        instant = std::mktime(&t);
    } else {
        instant = timegm(&t);
    }
    // Both calls report failure as -1; the present time then serves as the sample.
    const double seconds = instant == std::time_t(-1) ? double(std::time(nullptr)) : double(instant);
    std::string sample = which == Token::clock ? format(seconds) : which == Token::sceneClock ? formatUTC(seconds)
                                                                                               : formatUTCDate(seconds);
    replaceAll(sample, " ", noBreakSpace);
    return sample;
}

platform::Font tabular(const platform::Font& font) { return font.tabular(); }

std::pair<platform::AttributedText, std::vector<std::pair<Range, Token>>> attributed(std::string_view text,
                                                                                     const platform::TextStyle& style) {
    platform::AttributedText out{{}, style, {}};
    std::vector<std::pair<Range, Token>> ranges;
    std::string_view rest = text;
    for (;;) {
        std::size_t earliest = std::string_view::npos;
        const std::pair<Token, std::string_view>* found = nullptr;
        for (const auto& entry : tokens) {
            const std::size_t at = rest.find(entry.second);
            // A token that is not found gives npos, which is never smaller, so the leftmost match
            // wins.
            if (at < earliest) {
                earliest = at;
                found = &entry;
            }
        }
        if (!found) break;
        out.text.append(rest.substr(0, earliest));
        const std::string sample = placeholder(found->first);
        // Taken before the sample is appended, so the size so far is where it starts: in "At
        // {clock}" the range begins at byte 3.
        const Range range{out.text.size(), sample.size()};
        out.runs.push_back({range.location, range.length, tabular(style.font), platform::Color::clear()});
        ranges.emplace_back(range, found->first);
        out.text.append(sample);
        rest.remove_prefix(earliest + found->second.size());
    }
    out.text.append(rest);
    return {std::move(out), std::move(ranges)};
}

std::vector<std::pair<platform::Rect, Token>> rects(const platform::AttributedText& text, double width,
                                                    const std::vector<std::pair<Range, Token>>& ranges) {
    platform::AttributedText laid = text;
    laid.style.wrapWidth = width;
    const platform::TextLayout layout(laid);
    std::vector<std::pair<platform::Rect, Token>> out;
    out.reserve(ranges.size());
    for (const auto& [range, which] : ranges) out.emplace_back(layout.rangeRect(range.location, range.length), which);
    return out;
}

} // namespace LiveClock

std::optional<double> LiveText::nextChange(double now) const {
    if (!isLive()) return std::nullopt;
    // Strictly later than `now`: 12.0 and 12.7 both give 13, so a caller that wakes on the second
    // does not get the same instant again.
    return std::floor(now) + 1;
}

} // namespace overlay
