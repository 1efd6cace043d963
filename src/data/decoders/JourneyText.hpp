#pragma once

#include <string>
#include <string_view>

namespace data {

class Ephemeris;

/// Live distances in tour texts. A token "{au:<body>}", "{lightHours:<body>}" or "{km:<body>}" is
/// replaced by the body's current distance from the Sun in astronomical units ("133.7 AU"), as light
/// time ("18 hours 32 minutes") or in billions of kilometres ("20.0 billion km"). The body name is
/// everything between the colon and the next "}", taken as written. Stateless; safe on any thread.
class JourneyText {
public:
    /// The text with every complete token replaced; a body the ephemeris cannot place becomes the empty
    /// text and a token without its closing brace stays as written. `now` is a date in Unix seconds.
    /// Texts without a token are returned unchanged without consulting the ephemeris.
    static std::string expand(std::string_view text, double now);
    /// The same against a given ephemeris instead of Ephemeris::shared().
    static std::string expand(std::string_view text, double now, const Ephemeris& ephemeris);

private:
    /// Light time of a distance in metres as "H hour(s) M minute(s)", minutes rounded half away from
    /// zero; the empty text for a distance that is not finite.
    static std::string formatLight(double metres);
};

} // namespace data
