#pragma once

#include "platform/draw/Font.hpp"
#include "platform/draw/TextLayout.hpp"
#include "platform/view/Geometry.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace overlay {

/// The live clocks of tour texts: a subtitle or description may hold "{clock}" (the viewer's local
/// date and time), "{sceneClock}" (the scene's date and time in UTC) or "{sceneDate}" (the scene's
/// date), replaced when shown by a text that changes every second. English month names and a 12-hour
/// clock whatever the user's language: "September 28, 2026, 12:58:58 PM UTC". Instants are seconds
/// since 1970.
///
/// Besides expansion this holds what pre-drawn bitmaps need: a widest-case sample per token and the
/// text with each token replaced by its sample drawn invisibly, with where those gaps lie, so that
/// clock layers can be laid over them.
namespace LiveClock {

/// In the order they are tried.
enum class Token { clock, sceneClock, sceneDate };

inline constexpr std::string_view token = "{clock}";
inline constexpr std::string_view sceneToken = "{sceneClock}";
inline constexpr std::string_view sceneDateToken = "{sceneDate}";

/// The scene's date (seconds since 1970), written by the tour on the ticks of space and eruption
/// sites and cleared when another site starts; absent at start. Main thread.
std::optional<double> sceneDate();
void setSceneDate(std::optional<double> secondsSince1970);

/// A byte range of a UTF-8 text holding a token's sample.
struct Range {
    std::size_t location = 0;
    std::size_t length = 0;
    bool operator==(const Range&) const = default;
};

/// The text holds a token (exact, case-sensitive).
bool hasToken(std::string_view text);
/// The local clock text of an instant, in the system's time zone as it is now (a change of zone
/// shows at the next call). Thread-safe.
std::string format(double secondsSince1970);
/// "May 3, 2024, 9:05:07 AM UTC". Thread-safe.
std::string formatUTC(double secondsSince1970);
/// "May 3, 2024". Thread-safe.
std::string formatUTCDate(double secondsSince1970);
/// The current text of one token: the scene texts are empty without a scene date.
std::string text(Token token, double now);
/// `text` with every token replaced by its current text.
std::string expand(std::string_view text, double now);
/// A sample of the token's text at its widest (the longest month, two-digit numbers), with no-break
/// spaces so that it never breaks across lines.
std::string placeholder(Token token);
/// The same font with digits of equal advance.
platform::Font tabular(const platform::Font& font);
/// `text` in `style` with every token replaced by its placeholder in the clear colour and the tabular
/// font, and the byte range and token of each placeholder in text order.
std::pair<platform::AttributedText, std::vector<std::pair<Range, Token>>> attributed(std::string_view text,
                                                                                     const platform::TextStyle& style);
/// Where each range lies when the text is laid out at `width` (points, top-left origin).
std::vector<std::pair<platform::Rect, Token>> rects(const platform::AttributedText& text, double width,
                                                    const std::vector<std::pair<Range, Token>>& ranges);

} // namespace LiveClock

/// A text of the overlay that may hold live clocks: plain when it holds none, else redrawn at every
/// whole second with its tokens expanded (in tabular digits, by the view that draws it).
struct LiveText {
    std::string text;

    bool isLive() const { return LiveClock::hasToken(text); }
    /// What to show at `now` (seconds since 1970).
    std::string textAt(double now) const { return isLive() ? LiveClock::expand(text, now) : text; }
    /// When the shown text next changes: the next whole second after `now`; never for plain text.
    std::optional<double> nextChange(double now) const;
};

} // namespace overlay
