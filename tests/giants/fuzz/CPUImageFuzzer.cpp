// Feeds arbitrary bytes to the comet's CPU image reader at the two widths the comet asks for and, when
// it accepts them, samples the image across and beyond its rectangle. A crash, a sanitizer report, an
// image whose texels do not match its size or wider than asked, or a sample outside the rectangle is a
// finding.

#include "giants/CPUImage.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::int64_t maxWidth : {192, 64}) {
        const auto image = giants::CPUImage::decode(data, size, maxWidth);
        if (!image) continue;
        if (image->width > maxWidth || image->rgb.size() != std::size_t(image->width) * std::size_t(image->height))
            std::abort();
        for (double u = -0.25; u <= 1.25; u += 0.125)
            for (double v = -0.25; v <= 1.25; v += 0.125) {
                const auto s = image->sample({u, v}, {0, 1, 0, 1});
                if (s && (u < 0 || u > 1 || v < 0 || v > 1)) std::abort();
            }
    }
    return 0;
}
