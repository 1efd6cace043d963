/*
 * Gives Font values their families and turns them into Pango descriptions and metrics. Each thread
 * gets one Pango context of its own, built on first use with its own font map, at 72 dpi and
 * without hinting. fontMetrics goes through the same textContext and fontDescription helpers as
 * text layout, so measuring and laying out resolve a font alike.
 */
#include "platform/draw/Font.hpp"

#include "platform/draw/TextContext.hpp"

#include <pango/pangocairo.h>

#include <memory>
#include <utility>

namespace platform {

namespace {

// Fontconfig takes the first installed family of each list.
constexpr const char* standardFamilies = "Inter, Cantarell, DejaVu Sans, sans-serif";
constexpr const char* roundedFamilies = "Nunito, Varela Round, Quicksand, M PLUS Rounded 1c, DejaVu Sans, sans-serif";
constexpr const char* monospacedFamilies = "DejaVu Sans Mono, Liberation Mono, monospace";

struct ContextHolder {
    PangoFontMap* map = nullptr;
    PangoContext* context = nullptr;
    ContextHolder() {
        map = pango_cairo_font_map_new();
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72.0);
        context = pango_font_map_create_context(map);
        // Metrics from the outlines, not from hinted pixels, so that sizes do not depend on the scale.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        // Rounded positions would snap advances to whole units, here whole points, and coarsen the
        // spacing once the drawing is scaled up.
        pango_context_set_round_glyph_positions(context, FALSE);
    }
    ~ContextHolder() {
        g_object_unref(context);
        g_object_unref(map);
    }
};

} // namespace

namespace detail {

PangoContext* textContext() {
    // The holder lives until its thread ends, so callers borrow the context: they must neither
    // unref it nor hand it to another thread.
    thread_local ContextHolder holder;
    return holder.context;
}

// The family may be a comma-separated list, tried in order. tabularDigits has no place in a
// description; text layout applies it as a font feature.
PangoFontDescription* fontDescription(const Font& font) {
    PangoFontDescription* d = pango_font_description_from_string(font.family.c_str());
    // Pango counts in 1/1024 units, so 12 points become 12288.
    pango_font_description_set_absolute_size(d, font.size * PANGO_SCALE);
    // The enum's values 400 to 700 are Pango's own weight numbers, so a cast is enough.
    pango_font_description_set_weight(d, PangoWeight(int(font.weight)));
    return d;
}

} // namespace detail

Font Font::system(double size, Weight weight, Design design) {
    const char* families = design == Design::rounded      ? roundedFamilies
                           : design == Design::monospaced ? monospacedFamilies
                                                          : standardFamilies;
    return Font{families, size, weight, false};
}

Font Font::named(std::string family, double size, Weight weight) { return Font{std::move(family), size, weight, false}; }

Font Font::tabular() const {
    Font f = *this;
    f.tabularDigits = true;
    return f;
}

FontMetrics fontMetrics(const Font& font) {
    PangoFontDescription* d = detail::fontDescription(font);
    PangoFontMetrics* m = pango_context_get_metrics(detail::textContext(), d, nullptr);
    const double ascent = pango_font_metrics_get_ascent(m) / double(PANGO_SCALE);
    const double descent = pango_font_metrics_get_descent(m) / double(PANGO_SCALE);
    const double height = pango_font_metrics_get_height(m) / double(PANGO_SCALE);
    pango_font_metrics_unref(m);
    pango_font_description_free(d);
    // Pango reports the descent as a positive number, hence the sign change. Ascent 11, descent 3
    // and height 16 give {11, -3, 2}; a height of 0, Pango's answer when it is unknown, gives a
    // leading of 0.
    return {ascent, -descent, height > ascent + descent ? height - ascent - descent : 0.0};
}

} // namespace platform
