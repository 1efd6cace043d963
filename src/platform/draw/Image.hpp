#pragma once

#include "platform/view/Geometry.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace platform {

/// A bitmap, never changed once made, shared by reference: 32-bit pixels holding premultiplied alpha,
/// red, green and blue in one native-endian word (blue first in memory on this machine), rows top
/// first, `bytesPerRow` apart; `scale` pixels per point.
class Image {
public:
    Image(std::vector<std::uint8_t> pixels, std::uint32_t pixelWidth, std::uint32_t pixelHeight,
          std::uint32_t bytesPerRow, double scale);

    /// The image resource `name` in `folder`: "<name>@2x.png" when present (scale 2), else
    /// "<name>.png" (scale 1); none when neither exists or decodes. Reads a file: off the main thread.
    static std::shared_ptr<const Image> named(const std::filesystem::path& folder, std::string_view name);

    const std::vector<std::uint8_t>& pixels() const { return pixels_; }
    std::uint32_t pixelWidth() const { return pixelWidth_; }
    std::uint32_t pixelHeight() const { return pixelHeight_; }
    std::uint32_t bytesPerRow() const { return bytesPerRow_; }
    double scale() const { return scale_; }
    /// The size in points: pixels divided by the scale.
    Size size() const { return {pixelWidth_ / scale_, pixelHeight_ / scale_}; }
    /// The alpha (0..255) of the pixel at column `x`, row `y` (row 0 at the top).
    std::uint8_t alphaAt(std::uint32_t x, std::uint32_t y) const;

private:
    std::vector<std::uint8_t> pixels_;
    std::uint32_t pixelWidth_;
    std::uint32_t pixelHeight_;
    std::uint32_t bytesPerRow_;
    double scale_;
};

} // namespace platform
