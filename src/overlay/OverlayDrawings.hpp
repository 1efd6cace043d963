#pragma once

#include "overlay/LabelState.hpp"
#include "overlay/LiveClock.hpp"
#include "platform/draw/TextLayout.hpp"
#include "platform/view/Geometry.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class DrawContext;
}

namespace overlay {

/// The overlay's edge margins in canvas points, from the canvas insets: the title starts at (left,
/// top), the card and status line stand `bottom` above the canvas bottom.
struct OverlayMargins {
    double left = 90;
    double right = 90;
    double top = 70;
    double bottom = 70;

    static OverlayMargins from(const platform::EdgeInsets& insets);
};

/// The texts of a site's title block.
struct TitleTexts {
    std::string system;
    std::string planet;
    std::string site;
    std::string subtitle;
    bool operator==(const TitleTexts&) const = default;
};

/// The overlay's text styles and how its title block, description card, label texts and marks are
/// drawn. Texts are made valid UTF-8 first; a title line or card never grows past the room given
/// (it is clipped there). Any thread.
namespace OverlayDrawings {

inline constexpr double titleMargin = 22;
inline constexpr double labelMargin = 16;
inline constexpr double dotMargin = 19;
inline constexpr double cardPadding = 24;

platform::TextStyle systemStyle();
platform::TextStyle planetStyle();
platform::TextStyle siteStyle();
platform::TextStyle subtitleStyle();
/// The card's text wrapped at `width`.
platform::TextStyle cardStyle(double width);
platform::TextStyle statusStyle();

/// A font's line height: ascender − descender + leading.
double lineHeight(const platform::Font& font);

/// The title block's size without margins: `maxWidth` caps the widest line.
platform::Size titleSize(const TitleTexts& texts, double maxWidth);
/// Draws the title block's lines with the block's top-left at the origin (clock tokens as invisible
/// placeholders).
void drawTitle(platform::DrawContext& c, const TitleTexts& texts, double maxWidth);
/// Where the subtitle's clock placeholders lie in the title bitmap (with its margin).
std::vector<std::pair<platform::Rect, LiveClock::Token>> subtitleClockRects(const std::string& system,
                                                                           const std::string& subtitle);

/// The card's full size (padding included) for the text wrapped at `width`; its height never exceeds
/// `maxHeight`.
platform::Size cardSize(const std::string& description, double width, double maxHeight);
/// The card: the rounded dark plate and its text, top-left at the origin.
void drawCard(platform::DrawContext& c, const std::string& description, platform::Size size, double width);
std::vector<std::pair<platform::Rect, LiveClock::Token>> cardClockRects(const std::string& description, double width);

/// The Sun caption: its channel line and, below it, its detail line (none when empty), each aligned
/// to the right edge of a box whose width never exceeds `maxWidth`.
platform::TextStyle sunChannelStyle();
platform::TextStyle sunDetailStyle();
platform::Size sunCaptionSize(const std::string& channel, const std::string& detail, double maxWidth);
/// Draws the caption into `size` (from `sunCaptionSize`) with its top-left at the origin.
void drawSunCaption(platform::DrawContext& c, const std::string& channel, const std::string& detail,
                    platform::Size size);

/// Which part of a label's text a copy shows (name and blurb fade apart when split).
enum class LabelPart { all, name, blurb };
const char* partName(LabelPart part);
/// The image key of a label text: "label", name, blurb, alignment, "<w>x<h>", part.
std::string labelTextKey(const LabelState& label, platform::Size size, LabelPart part);
/// Draws a label's name and blurb in a box of `size` at the origin; the part not shown is left out.
void drawLabelText(platform::DrawContext& c, const std::string& name, const std::optional<std::string>& blurb,
                   bool trailing, platform::Size size, LabelPart part);
/// The anchor dot (10 pt disc with a 22 pt half-white ring) centred on `centre`.
void drawDot(platform::DrawContext& c, platform::Point centre);
/// The space-label marker (6 pt disc) centred on `centre`.
void drawMarker(platform::DrawContext& c, platform::Point centre);
/// The pause icon: two rounded bars filling `rect`.
void drawPauseIcon(platform::DrawContext& c, const platform::Rect& rect);
/// The size of the pause icon.
platform::Size pauseIconSize();

/// The leader line from an anchor towards its text box: empty when it would be 8 + `gap` points or
/// shorter; otherwise from `gap` past the anchor to 5 points short of the box, aimed no higher than 18
/// points below the box's top.
std::vector<platform::Point> leaderPath(platform::Point from, const platform::Rect& to, double gap);
/// The point of `to` a leader line from `from` aims at: the nearest on the box, no higher than 18 points
/// below its top.
platform::Point leaderAim(platform::Point from, const platform::Rect& to);

} // namespace OverlayDrawings

} // namespace overlay
