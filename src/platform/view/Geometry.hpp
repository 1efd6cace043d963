#pragma once

namespace platform {

/// A position, in points, pixels or fractions as the user says.
struct Point {
    double x = 0;
    double y = 0;

    bool operator==(const Point&) const = default;
};

/// A width and a height, in points or pixels as the user says.
struct Size {
    double width = 0;
    double height = 0;

    bool operator==(const Size&) const = default;
};

} // namespace platform
