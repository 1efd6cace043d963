/*
 * Composes decoded pictures into one labelled grid image. The first entry with a picture fixes the
 * cell height, the grid is sized from the entry count, and a renderer callback then draws each
 * cell. Pixels are swapped from RGBA to BGRA on the way into the renderer and back again on the
 * way out, with alpha forced to 255 both times.
 */
#include "ContactSheet.hpp"

#include "platform/draw/DrawContext.hpp"
#include "platform/draw/Image.hpp"
#include "platform/draw/ImageRenderer.hpp"
#include "platform/draw/TextLayout.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace pictures {

namespace {

constexpr double margin = 8, labelHeight = 26, fontSize = 15;

/// An opaque drawable image of a decoded PNG: its pixels as blue, green, red, alpha words.
std::shared_ptr<const platform::Image> drawable(const platform::PNGImage& png) {
    std::vector<std::uint8_t> pixels(png.rgba.size());
    for (std::size_t i = 0; i + 3 < png.rgba.size(); i += 4) {
        pixels[i] = png.rgba[i + 2];
        pixels[i + 1] = png.rgba[i + 1];
        pixels[i + 2] = png.rgba[i];
        pixels[i + 3] = 255;
    }
    return std::make_shared<const platform::Image>(std::move(pixels), png.width, png.height, png.width * 4, 1.0);
}

} // namespace

std::optional<platform::PNGImage> contactSheet(const std::vector<SheetEntry>& entries, int columns, int thumbWidth) {
    const auto shown = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.image.width > 0; });
    // Past this check there is at least one entry and one column, so the divisions by `cols` below
    // cannot be by zero; an empty list also stops here.
    if (shown == entries.end() || columns < 1 || thumbWidth < 1) return std::nullopt;
    const auto& first = shown->image;
    // Every cell gets this height whatever its own picture's shape: a 1920 x 1080 first picture at
    // width 480 gives 270.
    const double w = thumbWidth, h = std::round(w * first.height / first.width);
    const int cols = std::min<int>(columns, int(entries.size()));
    // Rounds up so that a part-filled last row counts: 5 entries in 4 columns give (5 + 3) / 4 = 2
    // rows.
    const int rows = (int(entries.size()) + cols - 1) / cols;
    const platform::Size size{margin + cols * (w + margin), margin + rows * (h + labelHeight + margin)};
    platform::TextStyle style;
    style.font = platform::Font::system(fontSize, platform::Font::Weight::medium);
    style.color = platform::Color::white(0.92);

    const auto sheet = platform::ImageRenderer(size, {1, true}).image([&](platform::DrawContext& context) {
        context.fillRect({0, 0, size.width, size.height}, {0.06, 0.06, 0.07, 1});
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const double x = margin + double(i % std::size_t(cols)) * (w + margin);
            const double y = margin + double(i / std::size_t(cols)) * (h + labelHeight + margin);
            if (entries[i].image.width > 0) context.drawImage(*drawable(entries[i].image), {x, y, w, h});
            const platform::TextLayout label(entries[i].label, style);
            context.drawText(label, {x + 4, y + h + (labelHeight - label.size().height) / 2});
        }
    });
    if (!sheet) return std::nullopt;
    platform::PNGImage out{sheet->pixelWidth(), sheet->pixelHeight(), {}};
    out.rgba.reserve(std::size_t(out.width) * out.height * 4);
    for (std::uint32_t row = 0; row < out.height; ++row) {
        // Each row starts from the sheet's own stride, which need not equal width * 4.
        const std::uint8_t* p = sheet->pixels().data() + std::size_t(row) * sheet->bytesPerRow();
        for (std::uint32_t col = 0; col < out.width; ++col, p += 4) out.rgba.insert(out.rgba.end(), {p[2], p[1], p[0], 255});
    }
    return out;
}

} // namespace pictures
