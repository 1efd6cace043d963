/*
 * Turns drawing calls into cairo operations on a context that the caller must keep alive, as no
 * reference is taken. The shape methods build a path, set the colour and then fill or stroke,
 * which also clears the path for the next shape. Colour, line width and cap stay set on the
 * context until restore or the next change. Each save needs its restore and each beginLayer its
 * endLayer, properly nested.
 */
#include "platform/draw/DrawContext.hpp"

#include "platform/draw/Image.hpp"
#include "platform/draw/TextLayout.hpp"

#include <cairo.h>

#include <algorithm>
#include <numbers>

namespace platform {

namespace {

void setColor(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

// Scales a unit circle to the rectangle: x 10 and width 40 give centre 30 and radius 20. The
// restore undoes the scale but keeps the path, so a later stroke has an even line width.
void ellipsePath(cairo_t* cr, const Rect& r) {
    cairo_save(cr);
    cairo_translate(cr, r.x + r.width / 2, r.y + r.height / 2);
    // A scale of zero would make the matrix singular and put the context into an error state that
    // stops further drawing.
    cairo_scale(cr, std::max(r.width / 2, 1e-9), std::max(r.height / 2, 1e-9));
    cairo_new_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
    cairo_restore(cr);
}

} // namespace

DrawContext::DrawContext(cairo_t* cairo) : cairo_(cairo) {}

void DrawContext::save() { cairo_save(cairo_); }
void DrawContext::restore() { cairo_restore(cairo_); }
void DrawContext::translate(double dx, double dy) { cairo_translate(cairo_, dx, dy); }
void DrawContext::scale(double sx, double sy) { cairo_scale(cairo_, sx, sy); }

// Maps x to a*x + c*y + tx and y to b*x + d*y + ty, applied before the transform already in place.
void DrawContext::concat(double a, double b, double c, double d, double tx, double ty) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, a, b, c, d, tx, ty);
    cairo_transform(cairo_, &m);
}

// Intersects with the current clip, so only a restore to an earlier save widens it again.
void DrawContext::clip(const Rect& r) {
    cairo_rectangle(cairo_, r.x, r.y, r.width, r.height);
    cairo_clip(cairo_);
}

void DrawContext::fillRect(const Rect& r, const Color& color) {
    setColor(cairo_, color);
    cairo_rectangle(cairo_, r.x, r.y, r.width, r.height);
    cairo_fill(cairo_);
}

void DrawContext::fillRoundedRect(const Rect& r, double radius, const Color& color) {
    // A larger radius would make the corners overlap: 15 on a 100 by 20 rectangle becomes 10,
    // which rounds the short sides fully.
    const double k = std::clamp(radius, 0.0, std::min(r.width, r.height) / 2);
    constexpr double quarter = std::numbers::pi / 2;
    cairo_new_path(cairo_);
    // Cairo joins each arc to the previous one with a straight line, which forms the sides.
    cairo_arc(cairo_, r.maxX() - k, r.minY() + k, k, -quarter, 0);
    cairo_arc(cairo_, r.maxX() - k, r.maxY() - k, k, 0, quarter);
    cairo_arc(cairo_, r.minX() + k, r.maxY() - k, k, quarter, 2 * quarter);
    cairo_arc(cairo_, r.minX() + k, r.minY() + k, k, 2 * quarter, 3 * quarter);
    cairo_close_path(cairo_);
    setColor(cairo_, color);
    cairo_fill(cairo_);
}

void DrawContext::fillEllipse(const Rect& r, const Color& color) {
    ellipsePath(cairo_, r);
    setColor(cairo_, color);
    cairo_fill(cairo_);
}

void DrawContext::strokeEllipse(const Rect& r, double lineWidth, const Color& color) {
    ellipsePath(cairo_, r);
    setColor(cairo_, color);
    cairo_set_line_width(cairo_, lineWidth);
    cairo_stroke(cairo_);
}

void DrawContext::fillPolygon(const std::vector<Point>& points, const Color& color) {
    // Fewer than three points enclose no area.
    if (points.size() < 3) return;
    cairo_new_path(cairo_);
    cairo_move_to(cairo_, points[0].x, points[0].y);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cairo_, points[i].x, points[i].y);
    cairo_close_path(cairo_);
    setColor(cairo_, color);
    cairo_fill(cairo_);
}

void DrawContext::strokeLine(const std::vector<Point>& points, double lineWidth, const Color& color, LineCap cap) {
    if (points.size() < 2) return;
    cairo_new_path(cairo_);
    cairo_move_to(cairo_, points[0].x, points[0].y);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cairo_, points[i].x, points[i].y);
    setColor(cairo_, color);
    cairo_set_line_width(cairo_, lineWidth);
    cairo_set_line_cap(cairo_, cap == LineCap::round    ? CAIRO_LINE_CAP_ROUND
                               : cap == LineCap::square ? CAIRO_LINE_CAP_SQUARE
                                                        : CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cairo_);
}

void DrawContext::drawText(const TextLayout& layout, Point origin) { layout.draw(*this, origin); }

void DrawContext::drawImage(const Image& image, const Rect& rect, double opacity) {
    // Zero pixel sizes would divide by zero in the scale below, and an empty rectangle has nothing
    // to show.
    if (image.pixelWidth() == 0 || image.pixelHeight() == 0 || rect.isEmpty()) return;
    // Cairo only reads the pixels here; the image itself never changes.
    auto* data = const_cast<unsigned char*>(image.pixels().data());
    // The surface borrows the pixels instead of copying them, and cairo reads this format as
    // premultiplied alpha.
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        data, CAIRO_FORMAT_ARGB32, int(image.pixelWidth()), int(image.pixelHeight()), int(image.bytesPerRow()));
    cairo_save(cairo_);
    cairo_translate(cairo_, rect.x, rect.y);
    // One source unit is one pixel, so 200 pixels across a width of 50 need a scale of 0.25.
    cairo_scale(cairo_, rect.width / image.pixelWidth(), rect.height / image.pixelHeight());
    cairo_set_source_surface(cairo_, source, 0, 0);
    // The filter belongs to the source pattern, so it has to follow the call that sets the source.
    cairo_pattern_set_filter(cairo_get_source(cairo_), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cairo_, opacity);
    cairo_restore(cairo_);
    cairo_surface_destroy(source);
}

void DrawContext::beginLayer() { cairo_push_group(cairo_); }

// Opacity applies once to the finished layer, so overlapping shapes inside it do not show through
// each other. Popping the group also brings back the graphics state from beginLayer.
void DrawContext::endLayer(double opacity) {
    cairo_pop_group_to_source(cairo_);
    cairo_paint_with_alpha(cairo_, opacity);
}

} // namespace platform
