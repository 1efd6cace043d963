/*
 * Replaces distance tokens in a text with a body's distance from the Sun at a given date. `expand`
 * returns early when no token opening occurs; otherwise it converts the date once and takes the
 * units in turn, editing the text in place until no complete token of that unit is left.
 */
#include "data/decoders/JourneyText.hpp"

#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/SpaceTime.hpp"

#include <glm/geometric.hpp>

#include <array>
#include <charconv>
#include <cmath>

namespace data {

namespace {

/// A number in fixed notation with `decimals` digits after a point, whatever the process's locale.
std::string fixed(double value, int decimals) {
    std::array<char, 512> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed,
                                      decimals);
    // The largest finite double has 309 digits before the point, so 512 characters suffice for the
    // few decimals asked for here.
    if (result.ec != std::errc()) return {};
    return std::string(buffer.data(), result.ptr);
}

} // namespace

std::string JourneyText::formatLight(double metres) {
    if (!std::isfinite(metres)) return {};
    // Rounding before the split keeps the remainder below 60: 7199 light seconds become 120
    // minutes, so "2 hours 0 minutes" and not "1 hour 60 minutes".
    const double minutes = std::round(metres / 299792458.0 / 60.0);
    const double hours = std::trunc(minutes / 60.0), rest = std::fmod(minutes, 60.0);
    return fixed(hours, 0) + (hours == 1 ? " hour " : " hours ") + fixed(rest, 0) +
           (rest == 1 ? " minute" : " minutes");
}

std::string JourneyText::expand(std::string_view text, double now) { return expand(text, now, Ephemeris::shared()); }

std::string JourneyText::expand(std::string_view text, double now, const Ephemeris& ephemeris) {
    std::string result(text);
    if (result.find("{au:") == std::string::npos && result.find("{lightHours:") == std::string::npos &&
        result.find("{km:") == std::string::npos)
        return result;

    enum class Unit { au, lightHours, km };
    struct Token {
        std::string_view opening;
        Unit unit;
    };
    static constexpr std::array<Token, 3> tokens = {{
        {"{au:", Unit::au},
        {"{lightHours:", Unit::lightHours},
        {"{km:", Unit::km},
    }};

    const double tdb = SpaceTime::tdb(now);
    for (const Token& token : tokens) {
        for (;;) {
            const size_t start = result.find(token.opening);
            if (start == std::string::npos) break;
            const size_t nameStart = start + token.opening.size();
            const size_t close = result.find('}', nameStart);
            // Without a closing brace after this opening, no later one can have one either.
            if (close == std::string::npos) break;
            // This view points into `result` and is invalid after the `replace` below.
            const std::string_view body(result.data() + nameStart, close - nameStart);

            std::string replacement;
            if (const auto state = ephemeris.state(body, tdb, 0)) {
                const double d = glm::length(state->p);
                switch (token.unit) {
                case Unit::au: replacement = fixed(d / 149597870700.0, 1) + " AU"; break;
                case Unit::lightHours: replacement = formatLight(d); break;
                // 1e12 metres are a billion kilometres: 2e13 gives "20.0 billion km".
                case Unit::km: replacement = fixed(d / 1e12, 1) + " billion km"; break;
                }
            }
            // Each pass removes a closing brace and the replacement contains none, so the loop
            // ends.
            result.replace(start, close - start + 1, replacement);
        }
    }
    return result;
}

} // namespace data
