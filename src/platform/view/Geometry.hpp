#pragma once

namespace platform {

/// A width and a height, in points or pixels as the user says.
struct Size {
    double width = 0;
    double height = 0;

    bool operator==(const Size&) const = default;
};

} // namespace platform
