#pragma once

namespace platform {

/// An sRGB colour with straight (not premultiplied) alpha, each component 0..1.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static constexpr Color clear() { return {0, 0, 0, 0}; }
    static constexpr Color black(double alpha = 1) { return {0, 0, 0, alpha}; }
    static constexpr Color white(double alpha = 1) { return {1, 1, 1, alpha}; }
    constexpr Color withAlpha(double a) const { return {red, green, blue, a}; }

    bool operator==(const Color&) const = default;
};

} // namespace platform
