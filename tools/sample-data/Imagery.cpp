/*
 * Turns a whole-sphere JPEG into linear-light floats once, then answers colour queries at any
 * longitude, latitude and footprint from that buffer. decodeJpeg has libjpeg fill a temporary
 * 8-bit picture and converts each code through a table; load puts file reading and a message in
 * front of it. Queries fetch neighbours through pixel, which wraps columns and clamps rows, so at
 * needs no edge cases of its own. Blending and averaging act on linear values, and srgbCode and
 * greyCode encode a result back to a byte.
 */
#include "Imagery.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace sample {

namespace {

// Larger pictures are refused rather than decoded into gigabytes.
constexpr std::uint32_t maximumSide = 8192;

struct Decoded {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t components = 0;
    std::vector<std::uint8_t> pixels;
};

// libjpeg reports a fatal error through error_exit, which must not return: it jumps back to the
// decoder, whose memory-owning objects live outside the jump's reach. Warnings (a truncated or damaged
// stream that libjpeg would pad with grey) are counted and turn the picture down too.
struct ErrorManager {
    // Must stay the first member: fail casts libjpeg's pointer to base back to the whole
    // ErrorManager to reach jump.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void fail(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }

void countWarnings(j_common_ptr info, int level) {
    // Negative levels are warnings; trace messages (0 and up) are dropped, and nothing is printed
    // for either.
    if (level < 0) ++info->err->num_warnings;
}

// The caller owns out, so its vector outlives a jump and is destroyed normally. After false it may
// be partly filled and must not be used.
bool decodeInto(std::span<const std::uint8_t> bytes, Decoded& out) {
    jpeg_decompress_struct info;
    ErrorManager error;
    // The defaults go in first: jpeg_std_error fills the whole table and would overwrite the two
    // handlers set below.
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = fail;
    error.base.emit_message = countWarnings;
    jpeg_create_decompress(&info);
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    // Four-component pictures such as CMYK stop here, as the output must be grey or RGB. The size
    // test uses the header alone, before any pixel buffer exists; the largest accepted picture
    // takes 8192 x 8192 x 3 bytes, about 200 MB.
    if ((!grey && info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_RGB) ||
        info.image_width > maximumSide || info.image_height > maximumSide) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    out.width = info.output_width;
    out.height = info.output_height;
    out.components = std::uint32_t(info.output_components);
    const std::size_t stride = std::size_t(out.width) * out.components;
    out.pixels.resize(stride * out.height);
    while (info.output_scanline < info.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the row pointer is worked out afresh
        // each time and the loop ends by itself.
        JSAMPROW row = out.pixels.data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    // Read after jpeg_finish_decompress, which reads on to the end of the stream and may still
    // warn.
    const bool whole = error.base.num_warnings == 0;
    jpeg_destroy_decompress(&info);
    return whole;
}

const std::array<float, 256>& linearOfCode() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (std::size_t i = 0; i < t.size(); ++i) {
            const double c = double(i) / 255.0;
            // The sRGB decoding curve: code 10 is 0.0392, on the straight part, and gives 0.0030;
            // code 128 is 0.502 and gives about 0.216.
            t[i] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
}

} // namespace

std::optional<Imagery> Imagery::decodeJpeg(std::span<const std::uint8_t> bytes) {
    Decoded decoded;
    if (bytes.empty() || !decodeInto(bytes, decoded) || decoded.width == 0 || decoded.height == 0) return std::nullopt;
    const auto& linear = linearOfCode();
    std::vector<float> rgb(std::size_t(decoded.width) * decoded.height * 3);
    // A grey picture has one sample per pixel, which is read three times, so the stored buffer has
    // three channels either way.
    for (std::size_t i = 0, n = std::size_t(decoded.width) * decoded.height; i < n; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            rgb[i * 3 + c] = linear[decoded.pixels[i * decoded.components + (decoded.components == 3 ? c : 0)]];
    return Imagery(decoded.width, decoded.height, std::move(rgb));
}

std::optional<Imagery> Imagery::load(const std::filesystem::path& path) {
    std::error_code error;
    // With an error code exists does not throw; a path that cannot be examined counts as absent.
    if (!std::filesystem::exists(path, error)) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    // A file that fails to open yields no bytes, which decodeJpeg turns down, so it gets the
    // message below.
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    auto picture = decodeJpeg(bytes);
    if (!picture) std::fprintf(stderr, "nimbrel-sample-data: %s is not a readable JPEG; synthetic colours instead\n", path.c_str());
    return picture;
}

const float* Imagery::pixel(std::int64_t x, std::int64_t y) const {
    const std::int64_t w = width_, h = height_;
    // The remainder keeps the sign of x, hence the second step: with w = 512, x = -1 gives -1,
    // then 511. Rows beyond a pole repeat the edge row.
    const std::int64_t wrapped = ((x % w) + w) % w, row = std::clamp<std::int64_t>(y, 0, h - 1);
    return linear_.data() + (std::size_t(row) * width_ + std::size_t(wrapped)) * 3;
}

std::array<double, 3> Imagery::at(double lonDeg, double latDeg, double footprintDeg) const {
    // Continuous pixel coordinates: pixel i covers [i, i + 1).
    const double cx = (lonDeg + 180.0) / 360.0 * width_, cy = (90.0 - latDeg) / 180.0 * height_;
    const double span = footprintDeg / 180.0 * height_;
    std::array<double, 3> sum{};
    if (span <= 1.0) {
        // Pixel centres lie at i + 0.5. At cx = 10.5, fx is 10 and pixel 10 counts alone; at cx =
        // 11, pixels 10 and 11 weigh half each.
        const double fx = cx - 0.5, fy = cy - 0.5;
        const auto x0 = std::int64_t(std::floor(fx)), y0 = std::int64_t(std::floor(fy));
        const double tx = fx - double(x0), ty = fy - double(y0);
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const double weight = (i ? tx : 1 - tx) * (j ? ty : 1 - ty);
                const float* p = pixel(x0 + i, y0 + j);
                for (std::size_t c = 0; c < 3; ++c) sum[c] += weight * p[c];
            }
        return sum;
    }
    const auto count = std::max<std::int64_t>(1, std::llround(span));
    // Picks the pixels whose centres fall in the footprint: cx = 10 and span = 4 give ceil(7.5) =
    // 8, so columns 8 to 11 with centres 8.5 to 11.5.
    const auto x0 = std::int64_t(std::ceil(cx - span / 2 - 0.5)), y0 = std::int64_t(std::ceil(cy - span / 2 - 0.5));
    for (std::int64_t y = y0; y < y0 + count; ++y)
        for (std::int64_t x = x0; x < x0 + count; ++x) {
            const float* p = pixel(x, y);
            for (std::size_t c = 0; c < 3; ++c) sum[c] += p[c];
        }
    for (double& v : sum) v /= double(count * count);
    return sum;
}

std::uint8_t srgbCode(double linear) {
    // Bilinear or averaged values can stray slightly past 1 by rounding; the clamp keeps the code
    // within a byte.
    const double c = std::clamp(linear, 0.0, 1.0);
    const double code = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    return std::uint8_t(std::lround(code * 255.0));
}

std::uint8_t greyCode(const std::array<double, 3>& linear) {
    // The weights sum to 1, so equal channels keep their own code.
    return srgbCode(0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]);
}

} // namespace sample
