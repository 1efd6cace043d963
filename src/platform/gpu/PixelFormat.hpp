#pragma once

#include <cstdint>
#include <optional>

namespace gpu {

/// Pixel formats by the numbers the texture container files store (the other platform's numbering),
/// so that a format read from a file converts with a plain cast. A number without a GL mapping is
/// not a valid format here: `formatInfo` returns nothing and texture creation fails.
enum class PixelFormat : uint32_t {
    invalid = 0,
    a8Unorm = 1,
    r8Unorm = 10, r8Unorm_sRGB = 11, r8Snorm = 12, r8Uint = 13, r8Sint = 14,
    r16Unorm = 20, r16Snorm = 22, r16Uint = 23, r16Sint = 24, r16Float = 25,
    rg8Unorm = 30, rg8Unorm_sRGB = 31, rg8Snorm = 32, rg8Uint = 33, rg8Sint = 34,
    r32Uint = 53, r32Sint = 54, r32Float = 55,
    rg16Unorm = 60, rg16Snorm = 62, rg16Uint = 63, rg16Sint = 64, rg16Float = 65,
    rgba8Unorm = 70, rgba8Unorm_sRGB = 71, rgba8Snorm = 72, rgba8Uint = 73, rgba8Sint = 74,
    bgra8Unorm = 80, bgra8Unorm_sRGB = 81,
    rgb10a2Unorm = 90, rgb10a2Uint = 91, rg11b10Float = 92, rgb9e5Float = 93,
    rg32Uint = 103, rg32Sint = 104, rg32Float = 105,
    rgba16Unorm = 110, rgba16Snorm = 112, rgba16Uint = 113, rgba16Sint = 114, rgba16Float = 115,
    rgba32Uint = 123, rgba32Sint = 124, rgba32Float = 125,
    bc1_rgba = 130, bc1_rgba_sRGB = 131, bc2_rgba = 132, bc2_rgba_sRGB = 133, bc3_rgba = 134,
    bc3_rgba_sRGB = 135, bc4_rUnorm = 140, bc4_rSnorm = 141, bc5_rgUnorm = 142, bc5_rgSnorm = 143,
    bc6H_rgbFloat = 150, bc6H_rgbUfloat = 151, bc7_rgbaUnorm = 152, bc7_rgbaUnorm_sRGB = 153,
    eac_r11Unorm = 170, eac_r11Snorm = 172, eac_rg11Unorm = 174, eac_rg11Snorm = 176,
    eac_rgba8 = 178, eac_rgba8_sRGB = 179, etc2_rgb8 = 180, etc2_rgb8_sRGB = 181,
    etc2_rgb8a1 = 182, etc2_rgb8a1_sRGB = 183,
    astc_4x4_sRGB = 186, astc_5x4_sRGB = 187, astc_5x5_sRGB = 188, astc_6x5_sRGB = 189,
    astc_6x6_sRGB = 190, astc_8x5_sRGB = 192, astc_8x6_sRGB = 193, astc_8x8_sRGB = 194,
    astc_10x5_sRGB = 195, astc_10x6_sRGB = 196, astc_10x8_sRGB = 197, astc_10x10_sRGB = 198,
    astc_12x10_sRGB = 199, astc_12x12_sRGB = 200,
    astc_4x4_LDR = 204, astc_5x4_LDR = 205, astc_5x5_LDR = 206, astc_6x5_LDR = 207,
    astc_6x6_LDR = 208, astc_8x5_LDR = 210, astc_8x6_LDR = 211, astc_8x8_LDR = 212,
    astc_10x5_LDR = 213, astc_10x6_LDR = 214, astc_10x8_LDR = 215, astc_10x10_LDR = 216,
    astc_12x10_LDR = 217, astc_12x12_LDR = 218,
    depth16Unorm = 250, depth32Float = 252,
};

/// What the layer knows of a format. Uncompressed formats have 1x1 blocks of `bytesPerBlock` bytes.
struct PixelFormatInfo {
    uint32_t bytesPerBlock = 0;
    uint32_t blockWidth = 1;
    uint32_t blockHeight = 1;
    bool compressed = false;
    bool depth = false;
    bool sRGB = false;
    /// Formats that may view each other share a class (same size, or the same block encoding).
    uint32_t viewClass = 0;
};

/// Info of a format the layer maps to GL; nothing for unknown numbers.
std::optional<PixelFormatInfo> formatInfo(PixelFormat format);

/// Bytes of one row of `width` pixels (whole blocks for compressed formats); 0 for unknown formats.
uint64_t bytesPerRow(PixelFormat format, uint32_t width);

/// Bytes of `width` x `height` pixels stored tightly; 0 for unknown formats.
uint64_t bytesPerImage(PixelFormat format, uint32_t width, uint32_t height);

} // namespace gpu
