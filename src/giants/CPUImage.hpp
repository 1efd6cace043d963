#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace giants {

/// A small CPU copy of one level of a texture container (NBTX) in the packed RG11B10 float format, with
/// a bilinear lookup inside an image-plane rectangle. The comet keeps one per image to estimate the
/// light it adds to the eye's background. Plain value; any thread.
struct CPUImage {
    int width = 0;
    int height = 0;
    /// Row-major RGB texels, row 0 the first row of the file (the image's top edge).
    std::vector<std::array<float, 3>> rgb;

    /// The first level, in file order (largest first), not wider than `maxWidth`; none when the file
    /// cannot be read, is not an RG11B10 container (format 92), or a level record or its rows run past
    /// the file before such a level is found.
    static std::optional<CPUImage> load(const std::filesystem::path& url, std::int64_t maxWidth);
    /// The same over a file's bytes.
    static std::optional<CPUImage> decode(const std::uint8_t* bytes, std::size_t size, std::int64_t maxWidth);

    /// The bilinear sample at image-plane `point` (u, v) of an image covering `rect` (uMin, uMax, vMin,
    /// vMax; vMax is the top row); none outside the rectangle (edges included) or for an image without
    /// texels. Texels beyond the image's edge read as the edge texel.
    std::optional<std::array<float, 3>> sample(std::array<double, 2> point, const std::array<double, 4>& rect) const;
};

/// One packed RG11B10 float texel widened to three floats (red bits 0-10, green 11-21, blue 22-31).
std::array<float, 3> unpackRG11B10(std::uint32_t word);

} // namespace giants
