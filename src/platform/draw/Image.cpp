/*
 * Loads PNG resources as premultiplied bitmaps and looks up the alpha of single pixels.
 * Image::named reads a file, has decodePNG turn it into straight RGBA and repacks that into
 * native-endian words. alphaAt relies on the same packing, with alpha in the top eight bits.
 */
#include "platform/draw/Image.hpp"

#include "platform/draw/PNG.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace platform {

namespace {

// A missing file and one that does not decode both give nullopt, so the caller moves on to its
// next candidate either way.
std::optional<PNGImage> readPNG(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return decodePNG(bytes.data(), bytes.size());
}

/// Straight RGBA to premultiplied native-endian ARGB words.
std::vector<std::uint8_t> premultiplied(const PNGImage& png) {
    std::vector<std::uint8_t> out(png.rgba.size());
    for (std::size_t i = 0; i + 3 < png.rgba.size(); i += 4) {
        const unsigned a = png.rgba[i + 3];
        // Adding 127 rounds to the nearest value: c = 1 with a = 128 gives 255 / 255 = 1, where
        // plain division would give 0. The result never exceeds a, as premultiplied pixels
        // require.
        const auto pre = [a](unsigned c) { return std::uint8_t((c * a + 127) / 255); };
        const std::uint32_t word = (std::uint32_t(a) << 24) | (std::uint32_t(pre(png.rgba[i])) << 16) |
                                   (std::uint32_t(pre(png.rgba[i + 1])) << 8) | pre(png.rgba[i + 2]);
        std::memcpy(&out[i], &word, 4);
    }
    return out;
}

} // namespace

Image::Image(std::vector<std::uint8_t> pixels, std::uint32_t pixelWidth, std::uint32_t pixelHeight,
             std::uint32_t bytesPerRow, double scale)
    : pixels_(std::move(pixels)), pixelWidth_(pixelWidth), pixelHeight_(pixelHeight), bytesPerRow_(bytesPerRow),
      scale_(scale > 0 ? scale : 1) {}

std::shared_ptr<const Image> Image::named(const std::filesystem::path& folder, std::string_view name) {
    const std::string base(name);
    for (const auto& [suffix, scale] : {std::pair{"@2x.png", 2.0}, std::pair{".png", 1.0}}) {
        const auto png = readPNG(folder / (base + suffix));
        if (!png || png->width == 0 || png->height == 0) continue;
        return std::make_shared<const Image>(premultiplied(*png), png->width, png->height, png->width * 4, scale);
    }
    return nullptr;
}

std::uint8_t Image::alphaAt(std::uint32_t x, std::uint32_t y) const {
    if (x >= pixelWidth_ || y >= pixelHeight_) return 0;
    std::uint32_t word;
    // Widened to size_t before multiplying, so that offsets in large bitmaps do not wrap at 32
    // bits.
    std::memcpy(&word, &pixels_[std::size_t(y) * bytesPerRow_ + std::size_t(x) * 4], 4);
    return std::uint8_t(word >> 24);
}

} // namespace platform
