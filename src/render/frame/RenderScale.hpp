#pragma once

#include "platform/view/Geometry.hpp"

#include <optional>

namespace platform {
class View;
}

namespace render {

class Upscaler;
struct PlatformRules;

/// The pixels of the screen a view shows on: its size in pixels (scaled down, aspect kept, to at
/// most the area of 3840 x 2160), the backing scale it was worked out with and the floor scale: the
/// render scale at which the render area is that of 1920 x 1080 (never above 1), or the platform's
/// floor on a renderer that has one (a CPU rasteriser: 0.5 on every screen).
struct ScreenPixels {
    platform::Size size;
    double backing = 1;
    double floor = 1;

    /// The view's own backing scale stands for its window's; without one, 2. Without a positive size,
    /// a 1920 x 1080 screen. The floor is that of `rules` (the process's device's by default).
    static ScreenPixels of(const platform::View& view);
    static ScreenPixels of(const platform::View& view, const PlatformRules& rules);
};

/// A render scale asked for: a share of the screen's pixels in each direction.
struct RenderScaleRequest {
    double scale = 1;
    /// The overload rungs are the emergency below the floor: every floor is at least 0.5 (the pixel
    /// count is capped), so raising a rung's scale to it would leave the frames unchanged on every
    /// screen while the quality ladder counted on cheaper ones.
    bool belowFloor = false;

    /// The scale in effect on a screen with `floor`: at most 1, and not below the floor unless asked.
    double inEffect(double floor) const;
};

/// The render scale frames have: the one in effect after the floor, and the floor; and the screen's
/// pixels they are shown at (their size at scale 1).
struct RenderScaleInEffect {
    double scale = 1;
    double floor = 0;
    platform::Size screen;
};

/// Sizes the frames of `view` for `request`: turns off its automatic drawable resizing, configures
/// `upscaler` when there is one (with a separate render size when the sharp-upscale option is on) and
/// sets the drawable size when it differs (timed for the hitch log). A screen size that is not finite
/// sizes nothing: none. The floor is that of `rules`, the renderer's own when it sizes its frames.
/// Main thread.
std::optional<RenderScaleInEffect> sizeFrames(platform::View& view, const RenderScaleRequest& request,
                                              Upscaler* upscaler, const PlatformRules& rules);
std::optional<RenderScaleInEffect> sizeFrames(platform::View& view, const RenderScaleRequest& request,
                                              Upscaler* upscaler);

} // namespace render
