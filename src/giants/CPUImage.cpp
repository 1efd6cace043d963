/*
 * Turns one level of a packed-float texture container into plain RGB floats and looks colours up
 * in it. `load` hands a file's bytes to `decode`, which walks the level records until one is
 * narrow enough and has `decodeLevel` unpack it. `sample` then needs only the finished image. A
 * failed check gives an empty optional, and no state is shared between calls.
 */
#include "giants/CPUImage.hpp"

#include "platform/foundation/RegularFile.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace giants {

namespace {

constexpr std::uint32_t rg11b10Format = 92;
constexpr std::size_t headerBytes = 24, recordBytes = 16;

std::uint32_t word(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

/// A half-precision value to single precision, exactly.
float halfToFloat(std::uint16_t h) {
    // Moving the exponent's bias from 15 to 127 adds 112, and the 10-bit mantissa moves up 13
    // places to fill 23 bits: 0x3c00 has exponent 15, which becomes 127 and gives 1.0. The sign
    // bit is ignored, as the packed channels have none.
    const std::uint32_t exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff;
    if (exponent == 0) return std::ldexp(float(mantissa), -24); // zero and subnormals
    if (exponent == 31) return mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    return std::bit_cast<float>(((exponent + 112) << 23) | (mantissa << 13));
}

/// A level's texels, or none when its rows would read past its own data.
std::optional<CPUImage> decodeLevel(const std::uint8_t* data, std::uint64_t length, std::uint64_t rowPitch,
                                    std::uint32_t width, std::uint32_t height) {
    CPUImage image;
    image.width = int(width);
    image.height = int(height);
    if (width == 0 || height == 0) return image;
    // Every row's texels lie inside the level's stated data, and rows do not overlap: a pitch shorter
    // than a row would let a few bytes claim any number of rows.
    const std::uint64_t rowBytes = 4ull * width;
    // The last row needs only its texels, not a full pitch. For 4 x 3 texels in 48 bytes a row
    // takes 16, so the pitch may be at most (48 - 16) / 2 = 16.
    if (rowBytes > length || (height > 1 && (rowPitch < rowBytes || rowPitch > (length - rowBytes) / (height - 1))))
        return std::nullopt;
    image.rgb.resize(std::size_t(width) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = data + rowPitch * y;
        for (std::uint32_t x = 0; x < width; ++x) image.rgb[std::size_t(y) * width + x] = unpackRG11B10(word(row + 4 * x));
    }
    return image;
}

} // namespace

std::array<float, 3> unpackRG11B10(std::uint32_t w) {
    // Each channel has a half's 5-bit exponent but a shorter mantissa (6 bits, blue 5), so a shift
    // lines it up with a half: red 0x3c0 becomes 0x3c00, which is 1.0.
    const auto r = std::uint16_t((w & 0x7ff) << 4);
    const auto g = std::uint16_t(((w >> 11) & 0x7ff) << 4);
    const auto b = std::uint16_t(((w >> 22) & 0x3ff) << 5);
    return {halfToFloat(r), halfToFloat(g), halfToFloat(b)};
}

std::optional<CPUImage> CPUImage::load(const std::filesystem::path& url, std::int64_t maxWidth) {
    // Comet images are small; a larger file is not read whole into memory.
    const auto bytes = platform::regular_file::read(url, std::size_t(1) << 28);
    if (!bytes) return std::nullopt;
    return decode(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size(), maxWidth);
}

std::optional<CPUImage> CPUImage::decode(const std::uint8_t* bytes, std::size_t size, std::int64_t maxWidth) {
    if (!bytes || size <= headerBytes) return std::nullopt;
    if (std::memcmp(bytes, "NBTX", 4) != 0 || word(bytes + 16) != rg11b10Format) return std::nullopt;
    const std::uint32_t levels = word(bytes + 20);
    std::uint64_t at = headerBytes;
    // The level count comes unchecked from the file, but each turn returns or advances by at least
    // 16 bytes, so the file's size bounds the loop.
    for (std::uint32_t i = 0; i < levels; ++i) {
        if (at + recordBytes > size) return std::nullopt;
        const std::uint8_t* record = bytes + at;
        const std::uint64_t length = word(record);
        if (at + recordBytes + length > size) return std::nullopt;
        const std::uint32_t width = word(record + 8);
        // The first level that fits settles the result, even if its rows prove unreadable. With
        // widths 512, 256, 128 and a cap of 192, the 128 level is taken.
        if (std::int64_t(width) <= maxWidth)
            return decodeLevel(record + recordBytes, length, word(record + 4), width, word(record + 12));
        at += recordBytes + (length + 15) / 16 * 16;
    }
    return std::nullopt;
}

std::optional<std::array<float, 3>> CPUImage::sample(std::array<double, 2> point, const std::array<double, 4>& rect) const {
    // The size check keeps the index computed in `at` inside `rgb`.
    if (width <= 0 || height <= 0 || rgb.size() != std::size_t(width) * std::size_t(height)) return std::nullopt;
    // An empty extent covers nothing (and is not divided by).
    if (rect[1] == rect[0] || rect[3] == rect[2]) return std::nullopt;
    const double s = (point[0] - rect[0]) / (rect[1] - rect[0]);
    if (!(s >= 0 && s <= 1)) return std::nullopt; // a non-finite s is outside too
    const double t = 1 - (point[1] - rect[2]) / (rect[3] - rect[2]);
    if (!(t >= 0 && t <= 1)) return std::nullopt;
    // Texel centres lie at half positions: at width 4, s = 0.5 gives fx = 1.5, halfway between
    // texels 1 and 2. At s = 0, fx = -0.5 is clamped to texel 0 with weight 0.
    const double fx = s * width - 0.5, fy = t * height - 0.5;
    const int ix = std::clamp(int(std::floor(fx)), 0, width - 1), iy = std::clamp(int(std::floor(fy)), 0, height - 1);
    const int ix1 = std::min(ix + 1, width - 1), iy1 = std::min(iy + 1, height - 1);
    const auto wx = float(std::clamp(fx - ix, 0.0, 1.0)), wy = float(std::clamp(fy - iy, 0.0, 1.0));
    const auto at = [&](int x, int y) { return rgb[std::size_t(y) * std::size_t(width) + std::size_t(x)]; };
    std::array<float, 3> out{};
    for (int c = 0; c < 3; ++c) {
        const float top = (1 - wx) * at(ix, iy)[c] + wx * at(ix1, iy)[c];
        const float bottom = (1 - wx) * at(ix, iy1)[c] + wx * at(ix1, iy1)[c];
        out[std::size_t(c)] = top * (1 - wy) + bottom * wy;
    }
    return out;
}

} // namespace giants
