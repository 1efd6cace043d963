#pragma once

#include <string>

namespace platform {

/// A font: a family or one of the system's designs, a size in points (one point is one canvas unit:
/// text is laid out at 72 dpi), a weight and whether all digits take the same advance. Families
/// resolve through fontconfig, so a missing family falls back to an installed one.
struct Font {
    enum class Design { standard, rounded, monospaced };
    enum class Weight { regular = 400, medium = 500, semibold = 600, bold = 700 };

    /// The system font of a design (the rounded and monospaced designs pick the closest installed
    /// families).
    static Font system(double size, Weight weight = Weight::regular, Design design = Design::standard);
    /// A named family ("Futura-Medium"); fontconfig chooses a fallback when it is not installed.
    static Font named(std::string family, double size, Weight weight = Weight::regular);

    std::string family;
    double size = 12;
    Weight weight = Weight::regular;
    /// Digits of equal advance (tabular figures), for clocks that change every second.
    bool tabularDigits = false;

    /// The same font with tabular digits.
    Font tabular() const;

    bool operator==(const Font&) const = default;
};

/// A font's vertical metrics in points: `ascender` above the baseline (positive), `descender` below it
/// (negative), `leading` the extra space between lines.
struct FontMetrics {
    double ascender = 0;
    double descender = 0;
    double leading = 0;
};

/// Measures `font` (thread-safe: every thread measures with its own context).
FontMetrics fontMetrics(const Font& font);

} // namespace platform
