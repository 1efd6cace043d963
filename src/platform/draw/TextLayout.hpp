#pragma once

#include "platform/draw/Color.hpp"
#include "platform/draw/Font.hpp"
#include "platform/view/Geometry.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class DrawContext;

enum class TextAlignment { leading, centre, trailing };

/// How a text is set: font, colour, alignment of its lines, extra space between letters (points) and
/// the width at which it wraps (none: one line per paragraph).
struct TextStyle {
    Font font = Font::system(12);
    Color color = Color::black();
    TextAlignment alignment = TextAlignment::leading;
    double letterSpacing = 0;
    std::optional<double> wrapWidth;
    /// Extra points between the lines of a paragraph.
    double lineSpacing = 0;
};

/// A text with a base style and runs of other fonts or colours over byte ranges of its UTF-8.
struct AttributedText {
    struct Run {
        std::size_t start = 0;  // bytes
        std::size_t length = 0; // bytes
        std::optional<Font> font;
        std::optional<Color> color;
    };
    std::string text;
    TextStyle style;
    std::vector<Run> runs;
};

/// `text` with every invalid UTF-8 sequence replaced, so that it can be laid out.
std::string validUTF8(std::string_view text);
/// `text` (made valid first) in upper case.
std::string uppercased(std::string_view text);

/// A laid-out text (lines wrapped, glyphs placed), measured in points with the origin at the top-left
/// of its first line. Layouts can be made and measured on any thread; each thread uses its own text
/// context.
class TextLayout {
public:
    TextLayout(const std::string& text, const TextStyle& style);
    explicit TextLayout(const AttributedText& text);
    ~TextLayout();
    TextLayout(TextLayout&&) noexcept;
    TextLayout& operator=(TextLayout&&) noexcept;

    /// The logical extent of the lines: the widest line's advance and the lines' total height (with
    /// the wrap width, the width of the wrapped lines, not the wrap width).
    Size size() const;
    /// Where the glyphs of a byte range lie, from the first to the last character (top-left origin).
    Rect rangeRect(std::size_t start, std::size_t length) const;
    /// Draws the text with its top-left at `origin`.
    void draw(DrawContext& context, Point origin) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
