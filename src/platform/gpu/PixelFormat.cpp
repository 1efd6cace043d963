/*
 * Maps pixel format numbers to their GL enums, block sizes and view classes, and computes storage
 * sizes from them. One static table holds a row per supported format; the first query indexes it
 * by number, and later queries read that index. Both the public size and info functions and the GL
 * mapping go through the same `find`, so a format counts as known in all of them or in none. An
 * unknown number gives an empty optional, a null pointer or 0 bytes, which callers must check for.
 * The comparison function mapping at the end is separate and does not use the table.
 */
#include "platform/gpu/PixelFormat.hpp"

#include "platform/gpu/detail/Gl.hpp"

#include <array>

namespace gpu {
namespace {

// Values for `PixelFormatInfo::viewClass`. The enum is unscoped so that the table can add an index
// to `astc` or `depthClass` and pass the sum as a plain integer. The gaps keep the ranges apart:
// the ASTC indices 0 to 13 give 200 to 213, and the depth formats give 550 and 552. Two depth
// formats therefore never share a class, while rgba8Unorm and r32Float do, both being `bits32`.
enum ViewClass : uint32_t {
    bits8 = 1, bits16, bits32, bits64, bits128,
    dxt1 = 100, dxt3, dxt5, rgtc1, rgtc2, bptcUnorm, bptcFloat, eacR11, eacRG11, etc2Rgba8, etc2Rgb8,
    etc2Rgb8a1, astc = 200, // + block index
    depthClass = 300 // + format number
};

// One table row. `gl` and `info` sit together so that a format cannot have a GL mapping without
// size information, or the reverse. `glFormat` hands out pointers into these rows.
struct Entry {
    PixelFormat format;
    detail::GlFormat gl;
    PixelFormatInfo info;
};

// Info for an uncompressed colour format: a 1x1 block makes the rounding in the size functions a
// no-op, so `bytes` is simply the pixel size. The depth flag is fixed to false, which is why the
// two depth rows spell out their info by hand.
constexpr PixelFormatInfo plain(uint32_t bytes, uint32_t cls, bool srgb = false) {
    return {bytes, 1, 1, false, false, srgb, cls};
}
// Info for a block-compressed format, where `bytes` is the size of a whole `w` x `h` block and not
// of a pixel.
constexpr PixelFormatInfo block(uint32_t bytes, uint32_t w, uint32_t h, uint32_t cls, bool srgb = false) {
    return {bytes, w, h, true, false, srgb, cls};
}

// Expands to two rows, linear and sRGB, for one block size. Both get the same class, so they can
// view each other, and `IDX` must be unique per block size or different encodings would be treated
// as compatible. ASTC(6, 5, 3) gives class 203 for both 6x5 formats. The block is 16 bytes
// whatever its dimensions.
#define ASTC(W, H, IDX)                                                                                        \
    Entry{PixelFormat::astc_##W##x##H##_LDR, {GL_COMPRESSED_RGBA_ASTC_##W##x##H##_KHR, 0, 0},                 \
          block(16, W, H, astc + IDX)},                                                                        \
        Entry {                                                                                                \
        PixelFormat::astc_##W##x##H##_sRGB, {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_##W##x##H##_KHR, 0, 0},          \
            block(16, W, H, astc + IDX, true)                                                                  \
    }

// Row order carries no meaning, since lookup goes by format number. Compressed rows have 0 for the
// GL format and type because compressed uploads take neither. Some formats share a GL internal
// format and differ elsewhere: bgra8Unorm is stored as GL_RGBA8 like rgba8Unorm but transfers as
// GL_BGRA, and a8Unorm is GL_R8 with the extra flag set.
const Entry table[] = {
    {PixelFormat::a8Unorm, {GL_R8, GL_RED, GL_UNSIGNED_BYTE, true}, plain(1, bits8)},
    {PixelFormat::r8Unorm, {GL_R8, GL_RED, GL_UNSIGNED_BYTE}, plain(1, bits8)},
    {PixelFormat::r8Unorm_sRGB, {GL_SR8_EXT, GL_RED, GL_UNSIGNED_BYTE}, plain(1, bits8, true)},
    {PixelFormat::r8Snorm, {GL_R8_SNORM, GL_RED, GL_BYTE}, plain(1, bits8)},
    {PixelFormat::r8Uint, {GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE}, plain(1, bits8)},
    {PixelFormat::r8Sint, {GL_R8I, GL_RED_INTEGER, GL_BYTE}, plain(1, bits8)},
    {PixelFormat::r16Unorm, {GL_R16, GL_RED, GL_UNSIGNED_SHORT}, plain(2, bits16)},
    {PixelFormat::r16Snorm, {GL_R16_SNORM, GL_RED, GL_SHORT}, plain(2, bits16)},
    {PixelFormat::r16Uint, {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT}, plain(2, bits16)},
    {PixelFormat::r16Sint, {GL_R16I, GL_RED_INTEGER, GL_SHORT}, plain(2, bits16)},
    {PixelFormat::r16Float, {GL_R16F, GL_RED, GL_HALF_FLOAT}, plain(2, bits16)},
    {PixelFormat::rg8Unorm, {GL_RG8, GL_RG, GL_UNSIGNED_BYTE}, plain(2, bits16)},
    {PixelFormat::rg8Unorm_sRGB, {GL_SRG8_EXT, GL_RG, GL_UNSIGNED_BYTE}, plain(2, bits16, true)},
    {PixelFormat::rg8Snorm, {GL_RG8_SNORM, GL_RG, GL_BYTE}, plain(2, bits16)},
    {PixelFormat::rg8Uint, {GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE}, plain(2, bits16)},
    {PixelFormat::rg8Sint, {GL_RG8I, GL_RG_INTEGER, GL_BYTE}, plain(2, bits16)},
    {PixelFormat::r32Uint, {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT}, plain(4, bits32)},
    {PixelFormat::r32Sint, {GL_R32I, GL_RED_INTEGER, GL_INT}, plain(4, bits32)},
    {PixelFormat::r32Float, {GL_R32F, GL_RED, GL_FLOAT}, plain(4, bits32)},
    {PixelFormat::rg16Unorm, {GL_RG16, GL_RG, GL_UNSIGNED_SHORT}, plain(4, bits32)},
    {PixelFormat::rg16Snorm, {GL_RG16_SNORM, GL_RG, GL_SHORT}, plain(4, bits32)},
    {PixelFormat::rg16Uint, {GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT}, plain(4, bits32)},
    {PixelFormat::rg16Sint, {GL_RG16I, GL_RG_INTEGER, GL_SHORT}, plain(4, bits32)},
    {PixelFormat::rg16Float, {GL_RG16F, GL_RG, GL_HALF_FLOAT}, plain(4, bits32)},
    {PixelFormat::rgba8Unorm, {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE}, plain(4, bits32)},
    {PixelFormat::rgba8Unorm_sRGB, {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE}, plain(4, bits32, true)},
    {PixelFormat::rgba8Snorm, {GL_RGBA8_SNORM, GL_RGBA, GL_BYTE}, plain(4, bits32)},
    {PixelFormat::rgba8Uint, {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE}, plain(4, bits32)},
    {PixelFormat::rgba8Sint, {GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE}, plain(4, bits32)},
    {PixelFormat::bgra8Unorm, {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE}, plain(4, bits32)},
    {PixelFormat::bgra8Unorm_sRGB, {GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE}, plain(4, bits32, true)},
    {PixelFormat::rgb10a2Unorm, {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV}, plain(4, bits32)},
    {PixelFormat::rgb10a2Uint, {GL_RGB10_A2UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV}, plain(4, bits32)},
    {PixelFormat::rg11b10Float, {GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV}, plain(4, bits32)},
    {PixelFormat::rgb9e5Float, {GL_RGB9_E5, GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV}, plain(4, bits32)},
    {PixelFormat::rg32Uint, {GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT}, plain(8, bits64)},
    {PixelFormat::rg32Sint, {GL_RG32I, GL_RG_INTEGER, GL_INT}, plain(8, bits64)},
    {PixelFormat::rg32Float, {GL_RG32F, GL_RG, GL_FLOAT}, plain(8, bits64)},
    {PixelFormat::rgba16Unorm, {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT}, plain(8, bits64)},
    {PixelFormat::rgba16Snorm, {GL_RGBA16_SNORM, GL_RGBA, GL_SHORT}, plain(8, bits64)},
    {PixelFormat::rgba16Uint, {GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT}, plain(8, bits64)},
    {PixelFormat::rgba16Sint, {GL_RGBA16I, GL_RGBA_INTEGER, GL_SHORT}, plain(8, bits64)},
    {PixelFormat::rgba16Float, {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT}, plain(8, bits64)},
    {PixelFormat::rgba32Uint, {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT}, plain(16, bits128)},
    {PixelFormat::rgba32Sint, {GL_RGBA32I, GL_RGBA_INTEGER, GL_INT}, plain(16, bits128)},
    {PixelFormat::rgba32Float, {GL_RGBA32F, GL_RGBA, GL_FLOAT}, plain(16, bits128)},
    {PixelFormat::bc1_rgba, {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0}, block(8, 4, 4, dxt1)},
    {PixelFormat::bc1_rgba_sRGB, {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT, 0, 0}, block(8, 4, 4, dxt1, true)},
    {PixelFormat::bc2_rgba, {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0}, block(16, 4, 4, dxt3)},
    {PixelFormat::bc2_rgba_sRGB, {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, 0, 0}, block(16, 4, 4, dxt3, true)},
    {PixelFormat::bc3_rgba, {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0}, block(16, 4, 4, dxt5)},
    {PixelFormat::bc3_rgba_sRGB, {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 0, 0}, block(16, 4, 4, dxt5, true)},
    {PixelFormat::bc4_rUnorm, {GL_COMPRESSED_RED_RGTC1, 0, 0}, block(8, 4, 4, rgtc1)},
    {PixelFormat::bc4_rSnorm, {GL_COMPRESSED_SIGNED_RED_RGTC1, 0, 0}, block(8, 4, 4, rgtc1)},
    {PixelFormat::bc5_rgUnorm, {GL_COMPRESSED_RG_RGTC2, 0, 0}, block(16, 4, 4, rgtc2)},
    {PixelFormat::bc5_rgSnorm, {GL_COMPRESSED_SIGNED_RG_RGTC2, 0, 0}, block(16, 4, 4, rgtc2)},
    {PixelFormat::bc6H_rgbFloat, {GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT, 0, 0}, block(16, 4, 4, bptcFloat)},
    {PixelFormat::bc6H_rgbUfloat, {GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, 0, 0}, block(16, 4, 4, bptcFloat)},
    {PixelFormat::bc7_rgbaUnorm, {GL_COMPRESSED_RGBA_BPTC_UNORM, 0, 0}, block(16, 4, 4, bptcUnorm)},
    {PixelFormat::bc7_rgbaUnorm_sRGB, {GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, 0, 0}, block(16, 4, 4, bptcUnorm, true)},
    {PixelFormat::eac_r11Unorm, {GL_COMPRESSED_R11_EAC, 0, 0}, block(8, 4, 4, eacR11)},
    {PixelFormat::eac_r11Snorm, {GL_COMPRESSED_SIGNED_R11_EAC, 0, 0}, block(8, 4, 4, eacR11)},
    {PixelFormat::eac_rg11Unorm, {GL_COMPRESSED_RG11_EAC, 0, 0}, block(16, 4, 4, eacRG11)},
    {PixelFormat::eac_rg11Snorm, {GL_COMPRESSED_SIGNED_RG11_EAC, 0, 0}, block(16, 4, 4, eacRG11)},
    {PixelFormat::eac_rgba8, {GL_COMPRESSED_RGBA8_ETC2_EAC, 0, 0}, block(16, 4, 4, etc2Rgba8)},
    {PixelFormat::eac_rgba8_sRGB, {GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC, 0, 0}, block(16, 4, 4, etc2Rgba8, true)},
    {PixelFormat::etc2_rgb8, {GL_COMPRESSED_RGB8_ETC2, 0, 0}, block(8, 4, 4, etc2Rgb8)},
    {PixelFormat::etc2_rgb8_sRGB, {GL_COMPRESSED_SRGB8_ETC2, 0, 0}, block(8, 4, 4, etc2Rgb8, true)},
    {PixelFormat::etc2_rgb8a1, {GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, 0, 0}, block(8, 4, 4, etc2Rgb8a1)},
    {PixelFormat::etc2_rgb8a1_sRGB, {GL_COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2, 0, 0},
     block(8, 4, 4, etc2Rgb8a1, true)},
    ASTC(4, 4, 0), ASTC(5, 4, 1), ASTC(5, 5, 2), ASTC(6, 5, 3), ASTC(6, 6, 4), ASTC(8, 5, 5), ASTC(8, 6, 6),
    ASTC(8, 8, 7), ASTC(10, 5, 8), ASTC(10, 6, 9), ASTC(10, 8, 10), ASTC(10, 10, 11), ASTC(12, 10, 12),
    ASTC(12, 12, 13),
    {PixelFormat::depth16Unorm, {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT},
     {2, 1, 1, false, true, false, depthClass + 250}},
    {PixelFormat::depth32Float, {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT},
     {4, 1, 1, false, true, false, depthClass + 252}},
};
#undef ASTC

// Direct lookup by number (all numbers are below 256).
struct Lookup {
    // Null marks a number without a row, which is how `find` reports an unknown format.
    std::array<const Entry*, 256> byNumber{};
    Lookup() {
        // The index is not checked, so every number in the table must stay below 256; the highest
        // is 252. If a format had two rows, the later one would win.
        for (const Entry& e : table) byNumber[static_cast<uint32_t>(e.format)] = &e;
    }
};

// Returns the row of a format, or null. The index is built once on the first call, and C++ makes
// that initialisation thread-safe. The bounds check matters because a format may be any 32-bit
// number cast from a file; `PixelFormat::invalid` is in range but has no row, so it gives null
// too.
const Entry* find(PixelFormat format) {
    static const Lookup lookup;
    const auto n = static_cast<uint32_t>(format);
    return n < lookup.byNumber.size() ? lookup.byNumber[n] : nullptr;
}

} // namespace

// Returns a copy, so the caller cannot alter the table.
std::optional<PixelFormatInfo> formatInfo(PixelFormat format) {
    if (const Entry* e = find(format)) return e->info;
    return std::nullopt;
}

// Padding for row alignment is not included; an upload that needs it must add it itself.
uint64_t bytesPerRow(PixelFormat format, uint32_t width) {
    const Entry* e = find(format);
    if (!e) return 0;
    // Rounds up to whole blocks, widening to 64 bits first so that a width near the 32-bit limit
    // cannot wrap. For bc1_rgba at width 10: (10 + 3) / 4 = 3 blocks of 8 bytes, so 24 bytes. A
    // width of 0 gives 0.
    const uint64_t blocks = (uint64_t(width) + e->info.blockWidth - 1) / e->info.blockWidth;
    return blocks * e->info.bytesPerBlock;
}

// Counts rows of blocks, not rows of pixels, and multiplies by the size of one such row. A 100 x
// 100 astc_8x5_LDR image has (100 + 4) / 5 = 20 block rows of 13 blocks, 208 bytes each, so 4160
// bytes. This covers a single 2D image; mip levels and slices have to be summed by the caller.
uint64_t bytesPerImage(PixelFormat format, uint32_t width, uint32_t height) {
    const Entry* e = find(format);
    if (!e) return 0;
    const uint64_t rows = (uint64_t(height) + e->info.blockHeight - 1) / e->info.blockHeight;
    return rows * bytesPerRow(format, width);
}

namespace detail {

// The pointer refers to the static table, so it stays valid for the life of the program and must
// not be freed. It is null for an unknown format.
const GlFormat* glFormat(PixelFormat format) {
    const Entry* e = find(format);
    return e ? &e->gl : nullptr;
}

// Maps a comparison number to its GL enum by position, so the order of `map` is part of the
// contract with the callers: 0 is GL_NEVER, 3 is GL_LEQUAL, 7 is GL_ALWAYS.
GLenum glCompare(uint8_t compareFunction) {
    static constexpr GLenum map[] = {GL_NEVER,  GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                                     GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    // Numbers of 8 and above fall back to GL_ALWAYS, which lets everything pass, instead of
    // reading past the array.
    return compareFunction < 8 ? map[compareFunction] : GL_ALWAYS;
}

} // namespace detail
} // namespace gpu
