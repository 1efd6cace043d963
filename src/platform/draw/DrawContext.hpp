#pragma once

#include "platform/draw/Color.hpp"
#include "platform/view/Geometry.hpp"

#include <vector>

using cairo_t = struct _cairo;

namespace platform {

class Image;
class TextLayout;

enum class LineCap { butt, round, square };

/// Drawing into a bitmap in points, origin at the top-left, y growing downward (the bitmap's pixel
/// scale is already applied). Handed to the drawing function of an `ImageRenderer`; lives for that
/// call only.
class DrawContext {
public:
    explicit DrawContext(cairo_t* cairo);
    DrawContext(const DrawContext&) = delete;
    DrawContext& operator=(const DrawContext&) = delete;

    void save();
    void restore();
    void translate(double dx, double dy);
    void scale(double sx, double sy);
    /// Multiplies the current transform by x' = a x + c y + tx, y' = b x + d y + ty.
    void concat(double a, double b, double c, double d, double tx, double ty);
    /// Limits later drawing to `rect` (until `restore`).
    void clip(const Rect& rect);

    void fillRect(const Rect& rect, const Color& color);
    void fillRoundedRect(const Rect& rect, double radius, const Color& color);
    void fillEllipse(const Rect& rect, const Color& color);
    void strokeEllipse(const Rect& rect, double lineWidth, const Color& color);
    void fillPolygon(const std::vector<Point>& points, const Color& color);
    /// A polyline through `points`.
    void strokeLine(const std::vector<Point>& points, double lineWidth, const Color& color, LineCap cap = LineCap::butt);
    void drawText(const TextLayout& layout, Point origin);
    /// Draws `image` scaled into `rect` with the given opacity.
    void drawImage(const Image& image, const Rect& rect, double opacity = 1);
    /// Everything drawn until `endLayer` is composed on its own, then laid down with `opacity`.
    void beginLayer();
    void endLayer(double opacity = 1);

    /// Layer-internal.
    cairo_t* cairo() const { return cairo_; }

private:
    cairo_t* cairo_;
};

} // namespace platform
