#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

/// How the pixels handed to `encodePNG` are laid out (8 bits per channel, 4 bytes per pixel).
enum class PNGPixels {
    /// Red, green, blue, alpha (straight, not premultiplied): the PNG keeps the alpha.
    rgba8,
    /// Blue, green, red and a byte that is ignored, as GPU frames are read back: an opaque PNG.
    bgra8IgnoringAlpha,
};

/// A decoded image: `width` x `height` RGBA8 pixels (straight alpha), rows top first, 4 x `width`
/// bytes each.
struct PNGImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

/// The PNG file of an image whose rows, top first, are `bytesPerRow` apart; nullopt when it cannot
/// be made (no pixels, a row pitch smaller than the row). Encoding takes time: keep it off the main
/// thread. Thread-safe.
std::optional<std::vector<uint8_t>> encodePNG(const void* pixels, uint32_t width, uint32_t height,
                                              size_t bytesPerRow, PNGPixels layout);

/// The image of a PNG file of any colour type and depth, as RGBA8; nullopt for data that is not a
/// whole, valid PNG or an image larger than 16384 pixels on a side. Decoding takes time: keep it off
/// the main thread. Thread-safe.
std::optional<PNGImage> decodePNG(const void* data, size_t size);

} // namespace platform
