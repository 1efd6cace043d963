/*
 * Measures a view's screen in pixels, turns a requested render scale into the one in effect, and
 * sizes the view's frames from both. The floor and the screen size come from one measurement, so
 * the scale and the size it multiplies belong together. An upscaler, when given, may then replace
 * the size the drawable gets. The drawable is resized last, and only when its size differs.
 */
#include "render/frame/RenderScale.hpp"

#include "platform/foundation/Log.hpp"
#include "platform/view/View.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/device/PlatformRules.hpp"
#include "render/diagnostics/HitchLog.hpp"
#include "render/frame/Upscaler.hpp"

#include <algorithm>
#include <cmath>

namespace render {

ScreenPixels ScreenPixels::of(const platform::View& view) { return of(view, platformRules()); }

ScreenPixels ScreenPixels::of(const platform::View& view, const PlatformRules& rules) {
    ScreenPixels screen;
    screen.backing = view.backingScaleFactor() > 0 ? view.backingScaleFactor() : 2.0;
    const platform::Size bounds = view.bounds();
    const platform::Size points = bounds.width > 0 && bounds.height > 0 ? bounds : platform::Size{1920, 1080};
    double w = std::round(screen.backing * points.width);
    double h = std::round(screen.backing * points.height);
    constexpr double maxPixels = 3840.0 * 2160.0;
    if (w * h > maxPixels) {
        // The area goes with the square of the side, hence the root: 5120 x 2880 gives k = 0.75
        // and so 3840 x 2160.
        const double k = std::sqrt(maxPixels / (w * h));
        w = std::round(w * k);
        h = std::round(h * k);
    }
    screen.floor = renderScaleFloor(w * h, rules);
    // Tiny bounds can round to 0 pixels, and infinite ones turn into NaN in the scaling above;
    // both fail this test and take the default size.
    screen.size = w > 0 && h > 0 ? platform::Size{w, h} : platform::Size{3840, 2160};
    return screen;
}

double RenderScaleRequest::inEffect(double floor) const {
    const double capped = std::min(scale, 1.0);
    // With a floor of 0.5, a scale of 0.3 becomes 0.5, or stays 0.3 with `belowFloor`; 1.5 becomes
    // 1 either way.
    return belowFloor ? capped : std::max(floor, capped);
}

std::optional<RenderScaleInEffect> sizeFrames(platform::View& view, const RenderScaleRequest& request,
                                              Upscaler* upscaler) {
    return sizeFrames(view, request, upscaler, platformRules());
}

std::optional<RenderScaleInEffect> sizeFrames(platform::View& view, const RenderScaleRequest& request,
                                              Upscaler* upscaler, const PlatformRules& rules) {
    const ScreenPixels screen = ScreenPixels::of(view, rules);
    const double width = screen.size.width;
    const double height = screen.size.height;
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return std::nullopt;
    const RenderScaleInEffect applied{request.inEffect(screen.floor), screen.floor, {width, height}};
    view.setAutoResizeDrawable(false);
    platform::Size renderSize{std::round(width * applied.scale), std::round(height * applied.scale)};
    if (upscaler) {
        const bool sharp = PerfOptions::isOn(PerfOption::sharpUpscale);
        // The upscaler is called even with the option off: the empty size makes it release its
        // textures and give the view its own formats back.
        if (const auto upscaled = upscaler->configure(sharp ? std::optional<platform::Size>(renderSize) : std::nullopt,
                                                      {width, height}, view)) {
            renderSize = *upscaled;
        }
    }
    if (view.drawableSize() != renderSize) {
        HitchLog::time(
            [&] { return platform::stringf("drawableSize -> %.0fx%.0f", renderSize.width, renderSize.height); }, 0,
            [&] { view.setDrawableSize(renderSize); });
    }
    return applied;
}

} // namespace render
