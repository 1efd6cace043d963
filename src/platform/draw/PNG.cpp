/*
 * Encodes pixels into a PNG in memory and decodes PNG bytes to RGBA8, both through libpng.
 * encodePNG and decodePNG check their arguments and own the buffers, while encodeInto and
 * decodeInto set the jump target and drive libpng, which moves the file's bytes through writeBytes
 * and readBytes. An error from libpng or a callback lands back at the setjmp, where the libpng
 * structs are freed, and the caller gets nullopt. All state belongs to a single call.
 */
#include "platform/draw/PNG.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

namespace platform {
namespace {

// Applies to encoding and decoding alike; at four bytes a pixel, an image of this size on both
// sides takes 1 GiB.
constexpr uint32_t maximumSide = 16384;

// libpng reports failures by longjmp. The functions below keep every object that owns memory outside
// the jump's reach (declared before setjmp, only touched through pointers), and no exception may pass
// through libpng's frames: the callbacks catch their own and turn them into libpng errors.

struct Output {
    std::vector<uint8_t> bytes;
    bool failed = false;
};

void writeBytes(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<Output*>(png_get_io_ptr(png));
    try {
        out->bytes.insert(out->bytes.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        out->failed = true;
    }
    // Raised only after the handler has ended: a jump out of the catch block would skip the
    // clean-up of the caught exception.
    if (out->failed) png_error(png, "out of memory");
}

// Memory needs no flushing, but a null callback would make libpng fall back to its default, which
// treats the io pointer as a FILE.
void flushBytes(png_structp) {}

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

void readBytes(png_structp png, png_bytep data, size_t length) {
    auto* in = static_cast<Input*>(png_get_io_ptr(png));
    // `at` never passes `size`, so this subtraction cannot wrap, whereas at + length could.
    if (length > in->size - in->at) png_error(png, "truncated");
    std::memcpy(data, in->data + in->at, length);
    in->at += length;
}

// Failures are returned, not printed.
void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// libpng carries on after a warning, so such an image is still decoded.
void quietWarning(png_structp, png_const_charp) {}

bool encodeInto(Output& out, std::vector<png_bytep>& rows, std::vector<uint8_t>& converted, const uint8_t* pixels,
                uint32_t width, uint32_t height, size_t bytesPerRow, PNGPixels layout) {
    const bool opaque = layout == PNGPixels::bgra8IgnoringAlpha;
    const size_t outRow = size_t(width) * (opaque ? 3 : 4);
    // Rows in the PNG's own order (RGB or RGBA), so that libpng needs no transforms.
    converted.resize(outRow * height);
    // Both vectors get their final size before any row pointer is taken; a later resize could
    // leave the pointers dangling.
    rows.resize(height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = pixels + y * bytesPerRow;
        uint8_t* dst = converted.data() + y * outRow;
        // Swaps blue and red and drops the fourth byte: 10, 20, 30, 255 becomes 30, 20, 10.
        if (opaque) {
            for (uint32_t x = 0; x < width; ++x, src += 4, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        } else {
            std::memcpy(dst, src, size_t(width) * 4);
        }
        rows[y] = converted.data() + y * outRow;
    }

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // A jump resumes here with a non-zero result. Neither `png` nor `info` is assigned after the
    // setjmp, so both still hold defined values for the clean-up; keep it that way.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, writeBytes, flushBytes);
    png_set_IHDR(png, info, width, height, 8, opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool decodeInto(Input& in, PNGImage& image, std::vector<png_bytep>& rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Has to precede png_read_info, so that an oversized header fails before pixel memory is
    // requested.
    png_set_user_limits(png, maximumSide, maximumSide);
    png_set_read_fn(png, &in, readBytes);
    png_read_info(png, info);
    const png_byte colorType = png_get_color_type(png, info);
    // Everything becomes 8-bit RGBA.
    png_set_expand(png);
    png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // A tRNS chunk already becomes an alpha channel through png_set_expand; only images with
    // neither get a constant opaque byte.
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // From here on `info` describes the transformed rows instead of the file's own format, so the
    // row size is only meaningful after this call.
    png_read_update_info(png, info);
    const uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    // The row pointers below are width x 4 bytes apart, and a longer row would write past the end
    // of the last one.
    if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected row layout");
    bool allocated = true;
    try {
        image.rgba.resize(size_t(width) * height * 4);
        rows.resize(height);
    } catch (const std::bad_alloc&) {
        allocated = false;
    }
    // As in writeBytes, the jump waits until the exception has been dealt with.
    if (!allocated) png_error(png, "out of memory");
    for (uint32_t y = 0; y < height; ++y) rows[y] = image.rgba.data() + size_t(y) * width * 4;
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so a file cut off after its pixels fails as well.
    png_read_end(png, nullptr);
    image.width = width;
    image.height = height;
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

std::optional<std::vector<uint8_t>> encodePNG(const void* pixels, uint32_t width, uint32_t height,
                                              size_t bytesPerRow, PNGPixels layout) {
    // The caller must provide bytesPerRow x (height - 1) + width x 4 readable bytes; only the
    // pitch can be checked here.
    if (!pixels || width == 0 || height == 0 || width > maximumSide || height > maximumSide ||
        bytesPerRow < size_t(width) * 4)
        return std::nullopt;
    Output out;
    std::vector<png_bytep> rows;
    std::vector<uint8_t> converted;
    try {
        if (!encodeInto(out, rows, converted, static_cast<const uint8_t*>(pixels), width, height, bytesPerRow, layout))
            return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return std::move(out.bytes);
}

std::optional<PNGImage> decodePNG(const void* data, size_t size) {
    // The size test comes first because the signature comparison reads eight bytes.
    if (!data || size < 8 || png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) != 0) return std::nullopt;
    Input in{static_cast<const uint8_t*>(data), size};
    PNGImage image;
    std::vector<png_bytep> rows;
    if (!decodeInto(in, image, rows)) return std::nullopt;
    return image;
}

} // namespace platform
