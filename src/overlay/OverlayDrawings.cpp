/*
 * Defines the overlay's text styles and turns texts and marks into draw calls and matching sizes.
 * Title measuring and drawing go through one list of lines, and card measuring and drawing through
 * one attributed text, so a size and its drawing agree when given the same texts and width. The
 * clock-rectangle functions lay out the same texts again to find the placeholders and shift them
 * by the offsets used in the bitmap. The functions that draw text clip to their box between a save
 * and a restore, and none keeps state of its own between calls.
 */
#include "overlay/OverlayDrawings.hpp"

#include "overlay/LabelLayoutEngine.hpp"
#include "overlay/OverlayStyle.hpp"
#include "platform/draw/DrawContext.hpp"

#include <algorithm>
#include <cmath>

namespace overlay {

using platform::Color;
using platform::Font;
using platform::Point;
using platform::Rect;
using platform::Size;
using platform::TextLayout;
using platform::TextStyle;

OverlayMargins OverlayMargins::from(const platform::EdgeInsets& insets) {
    // An inset of 60 gives 84 and is raised to the minimum of 90 on the left; an inset of 80 gives
    // 104 and stands.
    return {std::max(insets.left + 24, 90.0), std::max(insets.right + 24, 90.0), std::max(insets.top + 24, 70.0),
            std::max(insets.bottom + 24, 70.0)};
}

namespace OverlayDrawings {

namespace {

TextStyle style(double size, Font::Weight weight, double alpha, double spacing = 0) {
    TextStyle s;
    s.font = Font::system(size, weight, Font::Design::rounded);
    s.color = Color::white(alpha);
    s.letterSpacing = spacing;
    return s;
}

/// A text line of the title, with its gap above and its height.
struct Line {
    platform::AttributedText text;
    double gap = 0;
    double height = 0;
};

platform::AttributedText plain(std::string text, const TextStyle& s) { return {std::move(text), s, {}}; }

// Keeps only the attributed text; the token ranges are dropped here and found again by the
// clock-rectangle functions, which must therefore use the same style.
platform::AttributedText liveOrPlain(const std::string& text, const TextStyle& s) {
    const std::string valid = validText(text);
    if (!LiveClock::hasToken(valid)) return plain(valid, s);
    return LiveClock::attributed(valid, s).first;
}

// Lists the lines from top to bottom. The system and subtitle lines are left out when empty, while
// the planet and site lines keep their height even then. `subtitleClockRects` repeats these gaps
// and heights as a sum, so a change here has to be made there too.
std::vector<Line> titleLines(const TitleTexts& t) {
    std::vector<Line> lines;
    const bool hasSystem = !t.system.empty();
    if (hasSystem) lines.push_back({plain(upperText(t.system), systemStyle()), 0, lineHeight(systemStyle().font) - 4});
    lines.push_back({plain(upperText(t.planet), planetStyle()), hasSystem ? 6.0 : 0.0, lineHeight(planetStyle().font)});
    lines.push_back({plain(validText(t.site), siteStyle()), 6, lineHeight(siteStyle().font)});
    if (!t.subtitle.empty())
        lines.push_back({liveOrPlain(t.subtitle, subtitleStyle()), 6, lineHeight(subtitleStyle().font)});
    return lines;
}

platform::AttributedText cardText(const std::string& description, double width) {
    return liveOrPlain(description, cardStyle(width));
}

} // namespace

TextStyle systemStyle() { return style(22, Font::Weight::semibold, 0.4, 6); }
TextStyle planetStyle() { return style(22, Font::Weight::semibold, 0.6, 6); }
TextStyle siteStyle() { return style(54, Font::Weight::bold, 1); }
TextStyle subtitleStyle() { return style(26, Font::Weight::regular, 0.75); }

TextStyle cardStyle(double width) {
    TextStyle s = style(28, Font::Weight::regular, 0.92);
    s.wrapWidth = width;
    s.lineSpacing = 4;
    return s;
}

TextStyle statusStyle() {
    TextStyle s;
    s.font = Font::system(20, Font::Weight::regular, Font::Design::monospaced);
    s.color = Color::white(0.8);
    return s;
}

// With ascender 20, descender -5 and leading 1 the result is 26.
double lineHeight(const Font& font) {
    const auto m = platform::fontMetrics(font);
    return m.ascender - m.descender + m.leading;
}

Size titleSize(const TitleTexts& texts, double maxWidth) {
    double width = 0, height = 0;
    for (const Line& line : titleLines(texts)) {
        // The width comes from the laid-out text, but the height below adds the fixed line
        // heights, which `drawTitle` also steps by.
        width = std::max(width, TextLayout(line.text).size().width);
        height += line.gap + line.height;
    }
    return {std::min(std::ceil(width), std::max(maxWidth, 1.0)), std::ceil(height)};
}

void drawTitle(platform::DrawContext& c, const TitleTexts& texts, double maxWidth) {
    c.save();
    // The clip is practically unlimited in height, so only text beyond `maxWidth` is cut.
    c.clip({0, 0, std::max(maxWidth, 1.0), 1e6});
    double y = 0;
    for (const Line& line : titleLines(texts)) {
        y += line.gap;
        TextLayout(line.text).draw(c, {0, y});
        y += line.height;
    }
    c.restore();
}

std::vector<std::pair<Rect, LiveClock::Token>> subtitleClockRects(const std::string& system,
                                                                  const std::string& subtitle) {
    const std::string valid = validText(subtitle);
    if (!LiveClock::hasToken(valid)) return {};
    auto [text, ranges] = LiveClock::attributed(valid, subtitleStyle());
    // The subtitle style has no wrap width, so a generous 4000 stands where the card passes its
    // real one.
    auto rects = LiveClock::rects(text, 4000, ranges);
    const double s = system.empty() ? 0 : lineHeight(systemStyle().font) - 4 + 6;
    // Sums what `titleLines` puts above the subtitle. With line heights of 26 for system and
    // planet and 64 for the site, s = 28 and dy = 22 + 28 + 26 + 6 + 64 + 6 = 152; without a
    // system line s is 0 and dy is 124.
    const double dy = titleMargin + s + lineHeight(planetStyle().font) + 6 + lineHeight(siteStyle().font) + 6;
    for (auto& [rect, token] : rects) {
        rect.x += titleMargin;
        rect.y += dy;
    }
    return rects;
}

Size cardSize(const std::string& description, double width, double maxHeight) {
    const double h = std::ceil(TextLayout(cardText(description, width)).size().height);
    // Text 150.3 high gives 151 + 48 = 199. A `maxHeight` of 180 cuts that to 180, and one below
    // 48 still leaves both paddings.
    return {width + 2 * cardPadding, std::min(h + 2 * cardPadding, std::max(maxHeight, 2 * cardPadding))};
}

void drawCard(platform::DrawContext& c, const std::string& description, Size size, double width) {
    c.fillRoundedRect({0, 0, size.width, size.height}, 18, Color::black(0.35));
    c.save();
    // A card cut to 180 points leaves 180 - 48 = 132 for text, so overlong text ends at the
    // padding and not at the plate's edge.
    c.clip({cardPadding, cardPadding, width, std::max(size.height - 2 * cardPadding, 0.0)});
    TextLayout(cardText(description, width)).draw(c, {cardPadding, cardPadding});
    c.restore();
}

std::vector<std::pair<Rect, LiveClock::Token>> cardClockRects(const std::string& description, double width) {
    const std::string valid = validText(description);
    if (!LiveClock::hasToken(valid)) return {};
    // `width` must be the one the card was drawn with, or the lines break elsewhere and the clocks
    // miss their gaps.
    auto [text, ranges] = LiveClock::attributed(valid, cardStyle(width));
    auto rects = LiveClock::rects(text, width, ranges);
    for (auto& [rect, token] : rects) {
        rect.x += cardPadding;
        rect.y += cardPadding;
    }
    return rects;
}

TextStyle sunChannelStyle() { return style(26, Font::Weight::semibold, 0.85); }
TextStyle sunDetailStyle() { return style(22, Font::Weight::regular, 0.6); }

namespace {

constexpr double sunLineSpacing = 4;

} // namespace

// Takes the wider of the two lines and stacks their line heights: 31 and 26 give 31 + 4 + 26 = 61.
// An empty detail adds neither its height nor the spacing.
Size sunCaptionSize(const std::string& channel, const std::string& detail, double maxWidth) {
    double width = TextLayout(validText(channel), sunChannelStyle()).size().width;
    double height = lineHeight(sunChannelStyle().font);
    if (!detail.empty()) {
        width = std::max(width, TextLayout(validText(detail), sunDetailStyle()).size().width);
        height += sunLineSpacing + lineHeight(sunDetailStyle().font);
    }
    return {std::min(std::ceil(width), std::max(maxWidth, 1.0)), std::ceil(height)};
}

void drawSunCaption(platform::DrawContext& c, const std::string& channel, const std::string& detail, Size size) {
    c.save();
    c.clip({0, 0, size.width, size.height});
    const TextLayout first(validText(channel), sunChannelStyle());
    // Right alignment comes from the measured width. Text of 340 in a box of 300 starts at x =
    // -40, so the clip cuts its beginning and keeps its end.
    first.draw(c, {size.width - first.size().width, 0});
    if (!detail.empty()) {
        const TextLayout second(validText(detail), sunDetailStyle());
        second.draw(c, {size.width - second.size().width, lineHeight(sunChannelStyle().font) + sunLineSpacing});
    }
    c.restore();
}

// These words become part of the image keys, so each part needs its own; a value outside the enum
// counts as "all".
const char* partName(LabelPart part) {
    switch (part) {
    case LabelPart::all: return "all";
    case LabelPart::name: return "name";
    case LabelPart::blurb: return "blurb";
    }
    return "all";
}

// Everything that changes the drawn text has to be in the key, or two different labels would share
// an image. A missing and an empty blurb give the same key, which is right because `drawLabelText`
// draws nothing for either.
std::string labelTextKey(const LabelState& label, Size size, LabelPart part) {
    std::string key = "label";
    key += keySeparator;
    key += label.name;
    key += keySeparator;
    key += label.blurb.value_or("");
    key += keySeparator;
    key += label.alignTrailing ? "true" : "false";
    key += keySeparator;
    key += decimalText(size.width) + "x" + decimalText(size.height);
    key += keySeparator;
    key += partName(part);
    return key;
}

void drawLabelText(platform::DrawContext& c, const std::string& name, const std::optional<std::string>& blurb,
                   bool trailing, Size size, LabelPart part) {
    c.save();
    c.clip({0, 0, size.width, size.height});
    TextStyle nameStyle;
    nameStyle.font = LabelLayoutEngine::nameFont();
    nameStyle.color = Color::white();
    if (part != LabelPart::blurb) {
        const TextLayout layout(validText(name), nameStyle);
        layout.draw(c, {trailing ? size.width - layout.size().width : 0, 0});
    }
    if (part != LabelPart::name && blurb && !blurb->empty()) {
        // The blurb wraps at 522 points at most. In a trailing box of 600 its column starts at x =
        // 600 - 522 = 78, so it still ends at the right edge.
        const double b = std::min(size.width, 522.0);
        TextStyle blurbStyle;
        blurbStyle.font = LabelLayoutEngine::blurbFont();
        blurbStyle.color = Color::white(0.85);
        blurbStyle.wrapWidth = b;
        blurbStyle.alignment = trailing ? platform::TextAlignment::trailing : platform::TextAlignment::leading;
        // The vertical offset counts the name line even when only the blurb is drawn, so separate
        // name and blurb copies of one size line up when laid over each other. A name line height
        // of 38.4 puts the blurb at 39 + 4 = 43.
        TextLayout(validText(*blurb), blurbStyle)
            .draw(c, {trailing ? size.width - b : 0, std::ceil(lineHeight(nameStyle.font)) + 4});
    }
    c.restore();
}

void drawDot(platform::DrawContext& c, Point p) {
    c.fillEllipse({p.x - 5, p.y - 5, 10, 10}, Color::white());
    c.strokeEllipse({p.x - 11, p.y - 11, 22, 22}, 6, Color::white(0.5));
}

void drawMarker(platform::DrawContext& c, Point p) { c.fillEllipse({p.x - 3, p.y - 3, 6, 6}, Color::white(0.7)); }

Size pauseIconSize() { return {30, 36}; }

void drawPauseIcon(platform::DrawContext& c, const Rect& r) {
    // At the icon's width of 30 each bar is 10.8 wide with corners of 3.24, leaving a gap of 8.4.
    const double bar = r.width * 0.36;
    c.fillRoundedRect({r.x, r.y, bar, r.height}, bar * 0.3, Color::white(0.7));
    c.fillRoundedRect({r.maxX() - bar, r.y, bar, r.height}, bar * 0.3, Color::white(0.7));
}

// Clamps `from` into the box, with the top limit lowered by 18. From (0, 0) to a box at (100, 50)
// sized 200 by 60 the aim is (100, 68). The bottom test comes last, so a box lower than 18 points
// yields its bottom edge.
Point leaderAim(Point from, const Rect& to) {
    Point p = from;
    if (from.x <= to.minX()) p.x = to.minX();
    if (to.maxX() < p.x) p.x = to.maxX();
    if (from.y <= to.minY() + 18) p.y = to.minY() + 18;
    if (to.maxY() < p.y) p.y = to.maxY();
    return p;
}

std::vector<Point> leaderPath(Point from, const Rect& to, double gap) {
    const Point p = leaderAim(from, to);
    double d = std::hypot(p.x - from.x, p.y - from.y);
    // An anchor inside the box can aim at itself; the floor of 1 avoids a division by zero, and
    // with a gap of zero or more such a short distance ends in no line.
    if (d <= 1) d = 1;
    const Point u{(p.x - from.x) / d, (p.y - from.y) / d};
    // With a gap of 12 a distance of 20 gives 15 < 15 and no line, while 50 gives a line from 12
    // to 45 along the way. The negated form also turns a NaN distance into no line.
    if (!(gap + 3 < d - 5)) return {};
    return {{from.x + u.x * gap, from.y + u.y * gap}, {p.x - u.x * 5, p.y - u.y * 5}};
}

} // namespace OverlayDrawings

} // namespace overlay
