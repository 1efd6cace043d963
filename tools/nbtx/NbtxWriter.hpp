#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

/// Writes the program's texture container (NBTX) for the sample data, the tests and the benchmarks.
namespace nbtx {

/// The pixel format numbers the container's header carries for the formats the sample data write.
inline constexpr std::uint32_t r8Unorm = 10, r16Unorm = 20, rgba8Unorm = 70, rgba8Unorm_sRGB = 71, rg11b10Float = 92;

struct Level {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rowPitch = 0;
    std::vector<std::uint8_t> data; // byte count = data.size()
};

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pixelFormat = 0;
    std::vector<Level> levels;
};

/// The file's bytes: the 24-byte header ("NBTX", 0, width, height, format, level count) and every
/// level's record with its data padded to a multiple of 16.
std::vector<std::uint8_t> encode(const Image& image);

/// One RG11B10 float texel of three non-negative values (negative and non-finite values pack as 0; the
/// mantissas are rounded down).
std::uint32_t packRG11B10(float red, float green, float blue);

/// Writes `encode(image)`; false when the file cannot be written.
bool write(const std::filesystem::path& path, const Image& image);

/// Fills one texel of `bytesPerTexel` bytes at (x, y) of a level.
using TexelFunction = std::function<void(std::uint32_t level, std::uint32_t x, std::uint32_t y, std::uint8_t* texel)>;

/// An uncompressed image of `levelCount` levels, each half the size of the one before (at least 1),
/// with tightly packed rows and every texel from `texel`.
Image mipChain(std::uint32_t pixelFormat, std::uint32_t bytesPerTexel, std::uint32_t width, std::uint32_t height,
               std::uint32_t levelCount, const TexelFunction& texel);

} // namespace nbtx
