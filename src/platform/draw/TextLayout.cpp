/*
 * Lays out styled text with Pango, measures it, draws it through cairo and repairs or uppercases
 * UTF-8 strings. makeLayout builds the Pango layout once, from the base style first and the runs
 * after it; size, rangeRect and draw then work from that layout. Text positions are byte offsets
 * into the UTF-8 text, and lengths are converted between points and Pango's 1/1024 units. A layout
 * is tied to the text context of the thread that made it, which is not synchronised with other
 * threads.
 */
#include "platform/draw/TextLayout.hpp"

#include "platform/draw/DrawContext.hpp"
#include "platform/draw/TextContext.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <limits>

namespace platform {

namespace {

// Clamped first, so that values outside 0 to 1 cannot wrap; 0.5 becomes 32768.
guint16 channel(double v) { return guint16(std::clamp(v, 0.0, 1.0) * 65535.0 + 0.5); }

// The list takes ownership of `a`, so callers must not free it. The largest size_t as length means
// up to the end of the text and is tested first because start + length would overflow.
void addRange(PangoAttrList* list, PangoAttribute* a, std::size_t start, std::size_t length) {
    a->start_index = guint(start);
    a->end_index = length == std::numeric_limits<std::size_t>::max() ? PANGO_ATTR_INDEX_TO_TEXT_END
                                                                     : guint(start + length);
    pango_attr_list_insert(list, a);
}

void addFont(PangoAttrList* list, const Font& font, std::size_t start, std::size_t length) {
    PangoFontDescription* d = detail::fontDescription(font);
    addRange(list, pango_attr_font_desc_new(d), start, length);
    // The attribute holds its own copy of the description, so this one is freed here.
    pango_font_description_free(d);
    // The off state is written out too, so that a run can cancel tabular digits set by the base
    // font.
    addRange(list, pango_attr_font_features_new(font.tabularDigits ? "tnum=1" : "tnum=0"), start, length);
}

void addColor(PangoAttrList* list, const Color& c, std::size_t start, std::size_t length) {
    addRange(list, pango_attr_foreground_new(channel(c.red), channel(c.green), channel(c.blue)), start, length);
    // Pango treats an alpha of 0 as "unset": a clear run keeps the smallest alpha instead, which draws
    // nothing visible.
    addRange(list, pango_attr_foreground_alpha_new(std::max<guint16>(channel(c.alpha), 1)), start, length);
}

PangoLayout* makeLayout(const AttributedText& t) {
    PangoLayout* layout = pango_layout_new(detail::textContext());
    pango_layout_set_text(layout, t.text.data(), int(t.text.size()));
    const TextStyle& s = t.style;
    // Without a wrap width only line breaks in the text start new lines. A negative width is
    // raised to 0, since Pango reads -1 as no wrapping at all. A word wider than the line is
    // broken between characters.
    if (s.wrapWidth) {
        pango_layout_set_width(layout, int(std::max(*s.wrapWidth, 0.0) * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    if (s.lineSpacing > 0) pango_layout_set_spacing(layout, int(s.lineSpacing * PANGO_SCALE));
    pango_layout_set_alignment(layout, s.alignment == TextAlignment::centre     ? PANGO_ALIGN_CENTER
                                       : s.alignment == TextAlignment::trailing ? PANGO_ALIGN_RIGHT
                                                                                : PANGO_ALIGN_LEFT);
    PangoAttrList* list = pango_attr_list_new();
    constexpr auto all = std::numeric_limits<std::size_t>::max();
    // The base attributes go in before the runs, because the later of two overlapping attributes
    // wins.
    addFont(list, s.font, 0, all);
    addColor(list, s.color, 0, all);
    if (s.letterSpacing != 0)
        addRange(list, pango_attr_letter_spacing_new(int(s.letterSpacing * PANGO_SCALE)), 0, all);
    for (const AttributedText::Run& run : t.runs) {
        if (run.start >= t.text.size()) continue;
        // Cuts a run at the end of the text without adding start and length, which could overflow:
        // start 7 and length 5 in a text of 10 bytes leave 3.
        const std::size_t length = std::min(run.length, t.text.size() - run.start);
        if (run.font) addFont(list, *run.font, run.start, length);
        if (run.color) addColor(list, *run.color, run.start, length);
    }
    pango_layout_set_attributes(layout, list);
    // The layout keeps its own reference to the list.
    pango_attr_list_unref(list);
    return layout;
}

} // namespace

struct TextLayout::Impl {
    PangoLayout* layout = nullptr;
    ~Impl() {
        if (layout) g_object_unref(layout);
    }
};

TextLayout::TextLayout(const std::string& text, const TextStyle& style) : TextLayout(AttributedText{text, style, {}}) {}

TextLayout::TextLayout(const AttributedText& text) : impl_(std::make_unique<Impl>()) { impl_->layout = makeLayout(text); }

// Defined here because unique_ptr needs the complete Impl to destroy it.
TextLayout::~TextLayout() = default;
// A moved-from layout has no Impl, so it may only be destroyed or assigned to; the other methods
// would dereference null.
TextLayout::TextLayout(TextLayout&&) noexcept = default;
TextLayout& TextLayout::operator=(TextLayout&&) noexcept = default;

Size TextLayout::size() const {
    PangoRectangle logical;
    // Logical extents count spaces and full line heights rather than inked pixels, so an empty
    // text still has the height of a line.
    pango_layout_get_extents(impl_->layout, nullptr, &logical);
    return {logical.width / double(PANGO_SCALE), logical.height / double(PANGO_SCALE)};
}

Rect TextLayout::rangeRect(std::size_t start, std::size_t length) const {
    if (length == 0) return {};
    const char* text = pango_layout_get_text(impl_->layout);
    const std::size_t size = std::char_traits<char>::length(text);
    if (start >= size) return {};
    const std::size_t end = std::min(size, start + length);
    // The union of the character boxes from the first character to the last one of the range.
    PangoRectangle first, last;
    pango_layout_index_to_pos(impl_->layout, int(start), &first);
    // `end` lies just past the range, so this steps back to where its last character begins: in
    // "aé", three bytes long, end 3 leads to byte 1.
    const char* lastChar = g_utf8_find_prev_char(text, text + end);
    pango_layout_index_to_pos(impl_->layout, int(lastChar ? lastChar - text : int(start)), &last);
    const auto box = [](const PangoRectangle& r) {
        // Right-to-left characters come with a negative width and x at their right edge: x = 5120
        // and width = -1024 become 4 to 5 points.
        const double x0 = std::min(r.x, r.x + r.width) / double(PANGO_SCALE);
        const double x1 = std::max(r.x, r.x + r.width) / double(PANGO_SCALE);
        return Rect{x0, r.y / double(PANGO_SCALE), x1 - x0, r.height / double(PANGO_SCALE)};
    };
    const Rect a = box(first), b = box(last);
    const double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    return {x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0};
}

void TextLayout::draw(DrawContext& context, Point origin) const {
    cairo_t* cr = context.cairo();
    cairo_save(cr);
    // Pango puts the layout's top-left corner, not its baseline, at the current point. The colour
    // comes from the attributes set by makeLayout.
    cairo_move_to(cr, origin.x, origin.y);
    pango_cairo_show_layout(cr, impl_->layout);
    cairo_restore(cr);
}

std::string validUTF8(std::string_view text) {
    if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return std::string(text);
    // Invalid bytes become U+FFFD, which takes three bytes, so offsets for runs have to be worked
    // out on the returned string.
    gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

std::string uppercased(std::string_view text) {
    // g_utf8_strup needs valid input. The result can differ in length, as "ß" becomes "SS", so
    // offsets into the original may not fit it.
    const std::string valid = validUTF8(text);
    gchar* upper = g_utf8_strup(valid.data(), gssize(valid.size()));
    std::string out(upper);
    g_free(upper);
    return out;
}

} // namespace platform
