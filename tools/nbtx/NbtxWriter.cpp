/*
 * Serialises images with their mip levels into a little-endian container, and supplies the means
 * to make such images. The chain builder asks a callback for each texel and returns an image, the
 * encoder lays that out in memory, and the writer stores the encoded bytes in a file. The float
 * packing at the end is separate: it yields the bits of one texel, for a callback to store.
 */
#include "NbtxWriter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace nbtx {

namespace {
void put(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}
} // namespace

std::vector<std::uint8_t> encode(const Image& image) {
    std::vector<std::uint8_t> out = {'N', 'B', 'T', 'X'};
    put(out, 0);
    put(out, image.width);
    put(out, image.height);
    put(out, image.pixelFormat);
    put(out, std::uint32_t(image.levels.size()));
    for (const Level& level : image.levels) {
        // The recorded size leaves out the padding, so a reader has to round it up to find the
        // next level.
        put(out, std::uint32_t(level.data.size()));
        put(out, level.rowPitch);
        put(out, level.width);
        put(out, level.height);
        out.insert(out.end(), level.data.begin(), level.data.end());
        // 20 bytes of data get 12 of padding; the outer remainder keeps a multiple of 16 from
        // gaining 16 more.
        out.resize(out.size() + (16 - level.data.size() % 16) % 16, 0);
    }
    return out;
}

bool write(const std::filesystem::path& path, const Image& image) {
    const auto bytes = encode(image);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing comes first in the expression so that it also happens after a short write; it can
    // fail itself when buffered bytes cannot be flushed.
    return std::fclose(file) == 0 && written;
}

Image mipChain(std::uint32_t pixelFormat, std::uint32_t bytesPerTexel, std::uint32_t width, std::uint32_t height,
               std::uint32_t levelCount, const TexelFunction& texel) {
    Image image{width, height, pixelFormat, {}};
    std::uint32_t w = width, h = height;
    for (std::uint32_t l = 0; l < levelCount; ++l) {
        // Widening before the product keeps the byte count of a large level from wrapping at 32
        // bits.
        Level level{w, h, w * bytesPerTexel, std::vector<std::uint8_t>(std::size_t(w) * h * bytesPerTexel)};
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) texel(l, x, y, &level.data[(std::size_t(y) * w + x) * bytesPerTexel]);
        image.levels.push_back(std::move(level));
        // Odd sizes round down and each side stops at 1: 5 x 2 is followed by 2 x 1, then 1 x 1.
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return image;
}

} // namespace nbtx

namespace nbtx {

namespace {

/// The bits of a non-negative float as a small float of 5 exponent bits (bias 15) and `mantissaBits`.
std::uint32_t smallFloat(float v, int mantissaBits) {
    // Written as a negation so that NaN, which fails every comparison, also ends up as 0.
    if (!(v > 0) || !std::isfinite(v)) return 0;
    int exponent = 0;
    const float m = std::frexp(v, &exponent); // v = m 2^e, m in [0.5, 1)
    // The format's mantissa starts at 1 where frexp's starts at 0.5, hence one less: 1.0 comes
    // back as 0.5 x 2^1 and gets the biased exponent 15.
    int biased = exponent - 1 + 15;
    if (biased >= 31) return (30u << mantissaBits) | ((1u << mantissaBits) - 1); // the largest finite value
    if (biased <= 0) {
        // Subnormal: v / 2^-14 in units of the mantissa.
        const auto mantissa = std::uint32_t(std::ldexp(v, 14 + mantissaBits));
        return std::min(mantissa, (1u << mantissaBits) - 1);
    }
    // Drops the implied leading 1: with 6 bits 1.5 leaves 0.5, stored as 32, and the whole value
    // is 15 x 64 + 32 = 992.
    const auto mantissa = std::uint32_t(std::ldexp(m * 2 - 1, mantissaBits));
    return (std::uint32_t(biased) << mantissaBits) | mantissa;
}

} // namespace

std::uint32_t packRG11B10(float red, float green, float blue) {
    // Red takes bits 0 to 10, green 11 to 21 and blue, with one mantissa bit fewer, 22 to 31.
    return smallFloat(red, 6) | smallFloat(green, 6) << 11 | smallFloat(blue, 5) << 22;
}

} // namespace nbtx
