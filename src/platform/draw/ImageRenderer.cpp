/*
 * Runs a drawing function on a new cairo surface and copies the pixels into an Image. pixelSize
 * settles the dimensions first, so an oversized bitmap is refused before anything is allocated.
 * The same effective scale goes into the cairo transform and into the Image, which keeps both the
 * drawing and the image's size in points.
 */
#include "platform/draw/ImageRenderer.hpp"

#include "platform/draw/DrawContext.hpp"
#include "platform/draw/Image.hpp"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// Cairo's own limit on a side of an image surface.
constexpr double maxSide = 32767;

} // namespace

ImageRenderer::ImageRenderer(Size size, ImageRendererFormat format) : size(size), format(format) {}

Size ImageRenderer::pixelSize() const {
    const double s = effectiveScale();
    const auto side = [s](double points) {
        // Rounding up keeps a partly covered edge: 10.2 points at scale 2 are 20.4, so 21 pixels.
        // Zero, negative, NaN and infinite sides all end as 1.
        const double p = std::ceil(points * s);
        return std::isfinite(p) ? std::max(1.0, p) : 1.0;
    };
    return {side(size.width), side(size.height)};
}

std::shared_ptr<const Image> ImageRenderer::image(const std::function<void(DrawContext&)>& draw) const {
    const Size pixels = pixelSize();
    // Compared as doubles, because converting a value beyond the range of int is undefined.
    if (pixels.width > maxSide || pixels.height > maxSide) return nullptr;
    const int w = int(pixels.width), h = int(pixels.height);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);
    const double s = effectiveScale();
    cairo_scale(cr, s, s);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY); // no subpixel (coloured) smoothing
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    if (draw) {
        DrawContext context(cr);
        draw(context);
    }
    // Cairo keeps the first error in the context, so one check after drawing covers the calls made
    // on it; it has to come before the context is destroyed.
    const bool failed = cairo_status(cr) != CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    std::shared_ptr<const Image> result;
    if (!failed) {
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        // A copy is needed because the data belongs to the surface destroyed below. Cairo chooses
        // the stride, so it is passed on rather than taken to be width x 4.
        std::vector<std::uint8_t> bytes(data, data + std::size_t(stride) * std::size_t(h));
        result = std::make_shared<const Image>(std::move(bytes), std::uint32_t(w), std::uint32_t(h),
                                               std::uint32_t(stride), s);
    }
    cairo_surface_destroy(surface);
    return result;
}

} // namespace platform
