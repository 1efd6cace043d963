#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace sample {

/// The part of the sphere a map covers, in degrees: its west and north edges, its width and height.
struct Region {
    double west = -180;
    double north = 90;
    double wide = 360;
    double tall = 180;
};

/// A picture of a whole sphere (longitude -180..180 degrees across, latitude 90..-90 down, the layout
/// of public planet maps) in linear RGB, sampled at any resolution: a texel whose footprint spans
/// several pixels gets their mean, a smaller one the bilinear blend of the four nearest.
class Imagery {
public:
    /// A baseline or progressive JPEG of one (grey) or three (colour) components; nothing when the
    /// bytes are not a whole picture.
    static std::optional<Imagery> decodeJpeg(std::span<const std::uint8_t> bytes);
    /// The JPEG at `path`: nothing, quietly, when the file is absent; nothing with a note on standard
    /// error when it cannot be read or decoded.
    static std::optional<Imagery> load(const std::filesystem::path& path);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

    /// The linear colour at a point for a texel `footprintDeg` of latitude tall (and as many degrees of
    /// longitude wide), wrapping across the date line.
    std::array<double, 3> at(double lonDeg, double latDeg, double footprintDeg) const;
    /// The linear colour of texel (x, y) of a `width` x `height` map of `region`.
    std::array<double, 3> texel(const Region& region, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                std::uint32_t height) const {
        return at(region.west + region.wide * (x + 0.5) / width, region.north - region.tall * (y + 0.5) / height,
                  region.tall / height);
    }

private:
    Imagery(std::uint32_t width, std::uint32_t height, std::vector<float> linear)
        : width_(width), height_(height), linear_(std::move(linear)) {}
    const float* pixel(std::int64_t x, std::int64_t y) const;

    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<float> linear_; // RGB per pixel, rows from the north
};

/// The sRGB code (0..255) of a linear value.
std::uint8_t srgbCode(double linear);
/// The sRGB code of a linear colour's luminance.
std::uint8_t greyCode(const std::array<double, 3>& linear);

} // namespace sample
