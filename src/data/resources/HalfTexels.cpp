/*
 * Widens the half floats of a texture container's first level to floats for use on the CPU. The
 * overload for a path reads the whole file and hands its bytes to the other, which checks size,
 * magic and format before it reads any texel. Each refusal gives an empty list.
 */
#include "data/resources/HalfTexels.hpp"

#include "data/decoders/FileData.hpp"

#include <algorithm>
#include <cstring>

namespace data {

namespace {

constexpr std::size_t halfContainerHeader = 24;
constexpr std::size_t halfLevelRecord = 16;
constexpr std::uint32_t half4Format = 115; // RGBA16Float

std::uint32_t halfTexelWord(const std::uint8_t* at) {
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 | std::uint32_t(at[3]) << 24;
}

float widenHalf(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else { // subnormal: renormalise
            int e = -1;
            std::uint32_t m = mantissa;
            do {
                ++e;
                m <<= 1;
            } while ((m & 0x400) == 0);
            // Each shift that brings the top set bit up to 0x400 lowers the exponent by one.
            // Mantissa 0x200 needs one shift, so e is 0 and the exponent field 112, which is
            // 2^-15.
            bits = sign | std::uint32_t(127 - 15 - e) << 23 | (m & 0x3ff) << 13;
        }
    } else if (exponent == 31) {
        bits = sign | 0x7f800000u | mantissa << 13;
    } else {
        // Moves the exponent from bias 15 to bias 127: 0x3c00 has exponent 15, which becomes 127,
        // so the result is 1.0.
        bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

} // namespace

std::vector<glm::vec4> readHalf4(const std::uint8_t* bytes, std::size_t size, std::int64_t count) {
    const std::size_t start = halfContainerHeader + halfLevelRecord;
    if (size <= start || count <= 0 || std::memcmp(bytes, "NBTX", 4) != 0) return {};
    if (halfTexelWord(bytes + 16) != half4Format) return {};
    // The level's recorded byte count may exceed what the file holds, so the smaller one counts.
    // The subtraction cannot wrap, because `size` is above `start` here.
    const std::size_t levelBytes = std::min<std::size_t>(halfTexelWord(bytes + halfContainerHeader), size - start);
    const std::size_t n = std::size_t(std::min<std::uint64_t>(std::uint64_t(count), levelBytes / 8));
    std::vector<glm::vec4> texels(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* t = bytes + start + 8 * i;
        for (int c = 0; c < 4; ++c) texels[i][c] = widenHalf(std::uint16_t(t[2 * c] | t[2 * c + 1] << 8));
    }
    return texels;
}

std::vector<glm::vec4> readHalf4(const std::filesystem::path& file, std::int64_t count) {
    const auto text = data::readWholeFile(file);
    if (!text) return {};
    return readHalf4(reinterpret_cast<const std::uint8_t*>(text->data()), text->size(), count);
}

} // namespace data
