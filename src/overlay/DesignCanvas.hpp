#pragma once

#include "platform/view/Geometry.hpp"

namespace overlay {

/// The design canvas of a window: the overlay and the labels are laid out in canvas points, 1920 wide
/// and 1080 high for a landscape window (1440 the reference width of a portrait one), and drawn scaled
/// to the window. Compared by value.
struct DesignCanvas {
    /// The window area the tour fills, in window points.
    platform::Size window;
    /// The window's safe-area insets in window points, the caller's extra insets included.
    platform::EdgeInsets safeArea;

    /// Window points per canvas point: 1 without area; the `canvasScale` setting when above 0;
    /// otherwise min(height / 1080, width / reference), at least 0.5.
    double scale() const;
    double scaleWith(double forcedScale) const;
    /// The canvas in whole points.
    platform::Size size() const;
    /// The safe-area insets in canvas points.
    platform::EdgeInsets insets() const;

    /// Publishes the canvas to the label layout engine when it differs from what it holds, and logs
    /// "UI canvas ..."; a window without area changes nothing. Returns whether it published.
    bool apply() const;

    /// The `canvasScale` setting, read once per process (0 when absent).
    static double forcedScale();

    bool operator==(const DesignCanvas&) const = default;
};

} // namespace overlay
