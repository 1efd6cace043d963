/*
 * Makes a one-colour, blurred bitmap from the alpha of an image. shadowImage copies the alpha into
 * a float plane padded by shadowMargin, runs boxPass over rows and columns three times, and writes
 * the result as premultiplied pixels. The source's own colours play no part. The padding is at
 * least as wide as the passes can spread, so the blur is not cut off.
 */
#include "platform/draw/ShadowBlur.hpp"

#include "platform/draw/Image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace platform {

namespace {

/// One box pass of `half` pixels each way along rows (step 1) or columns (step width).
void boxPass(std::vector<float>& v, std::vector<float>& scratch, int width, int height, int half, bool rows) {
    const int lines = rows ? height : width, length = rows ? width : height;
    const int step = rows ? 1 : width;
    // Pixels beyond the ends count as 0 but keep their share of the weight, so coverage fades out
    // towards the border.
    const float norm = 1.0f / float(2 * half + 1);
    for (int line = 0; line < lines; ++line) {
        const int base = rows ? line * width : line;
        float sum = 0;
        for (int i = -half; i <= half; ++i) sum += (i >= 0 && i < length) ? v[std::size_t(base + i * step)] : 0.0f;
        for (int i = 0; i < length; ++i) {
            scratch[std::size_t(base + i * step)] = sum * norm;
            // Slides the window instead of summing it anew, so the cost does not grow with `half`.
            // With half = 2, going from pixel 5 to 6 drops pixel 3 and adds pixel 8.
            const int out = i - half, in = i + half + 1;
            if (out >= 0) sum -= v[std::size_t(base + out * step)];
            if (in < length) sum += v[std::size_t(base + in * step)];
        }
    }
    // Results go to `scratch` because the window still has to subtract the original values; the
    // swap makes them the next pass's input.
    v.swap(scratch);
}

} // namespace

int shadowMargin(double radius) { return radius > 0 ? int(std::ceil(radius)) * 3 : 0; }

std::shared_ptr<const Image> shadowImage(const Image& source, double radius, const Color& color) {
    if (source.pixelWidth() == 0 || source.pixelHeight() == 0) return nullptr;
    const int margin = shadowMargin(radius);
    const int w = int(source.pixelWidth()) + 2 * margin, h = int(source.pixelHeight()) + 2 * margin;
    std::vector<float> alpha(std::size_t(w) * std::size_t(h), 0.0f), scratch(alpha.size());
    for (std::uint32_t y = 0; y < source.pixelHeight(); ++y)
        for (std::uint32_t x = 0; x < source.pixelWidth(); ++x)
            alpha[std::size_t(int(y) + margin) * std::size_t(w) + std::size_t(int(x) + margin)] =
                source.alphaAt(x, y) / 255.0f;
    // Three box passes of this half width approach a Gaussian whose spread matches the radius.
    const int half = radius > 0 ? std::max(1, int(std::lround(radius / 2))) : 0;
    // Radius 10 gives half = 5, so three passes spread 15 pixels, inside the margin of 30. Radius
    // 0 skips the blur and leaves a tinted silhouette.
    for (int pass = 0; half > 0 && pass < 3; ++pass) {
        boxPass(alpha, scratch, w, h, half, true);
        boxPass(alpha, scratch, w, h, half, false);
    }
    std::vector<std::uint8_t> pixels(alpha.size() * 4);
    const double a = std::clamp(color.alpha, 0.0, 1.0);
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        // The clamp absorbs float rounding gathered in the running sums, which can end slightly
        // outside 0 to 1.
        const double k = std::clamp(double(alpha[i]), 0.0, 1.0) * a; // premultiplied
        const auto ch = [k](double c) { return std::uint32_t(std::lround(std::clamp(c, 0.0, 1.0) * k * 255)); };
        const std::uint32_t word = (std::uint32_t(std::lround(k * 255)) << 24) | (ch(color.red) << 16) |
                                   (ch(color.green) << 8) | ch(color.blue);
        std::memcpy(&pixels[i * 4], &word, 4);
    }
    // The margin counts pixels: radius 2 at scale 2 adds 6 pixels, or 3 points, on each side.
    return std::make_shared<const Image>(std::move(pixels), std::uint32_t(w), std::uint32_t(h), std::uint32_t(w) * 4,
                                          source.scale());
}

} // namespace platform
