/*
 * Derives one scale from the window's size and uses it to turn the window area and safe area into
 * canvas points, then hands both to the label layout engine. The forced scale is read on first use
 * and kept, so a later change of the setting has no effect.
 */
#include "overlay/DesignCanvas.hpp"

#include "overlay/LabelLayoutEngine.hpp"
#include "overlay/OverlayReads.hpp"
#include "platform/foundation/Log.hpp"

#include <algorithm>
#include <cmath>

namespace overlay {

double DesignCanvas::forcedScale() {
    static const double value = overlayReads().number("canvasScale").value_or(0.0);
    return value;
}

double DesignCanvas::scale() const { return scaleWith(forcedScale()); }

double DesignCanvas::scaleWith(double forced) const {
    // The negated comparisons also turn away sizes that are not a number.
    if (!(window.width > 0) || !(window.height > 0)) return 1;
    if (forced > 0) return forced;
    // A 1280 x 720 window gives min(0.667, 0.667), a 1920 x 1080 canvas. A 390 x 844 one gives
    // min(0.781, 0.271), raised to 0.5, so its canvas is 780 x 1688.
    const double reference = window.width >= window.height ? 1920 : 1440;
    return std::max(0.5, std::min(window.height / 1080, window.width / reference));
}

platform::Size DesignCanvas::size() const {
    const double s = scale();
    return {std::round(window.width / s), std::round(window.height / s)};
}

platform::EdgeInsets DesignCanvas::insets() const {
    const double s = scale();
    return {safeArea.top / s, safeArea.left / s, safeArea.bottom / s, safeArea.right / s};
}

bool DesignCanvas::apply() const {
    if (!(window.width > 0) || !(window.height > 0)) return false;
    const platform::Size canvas = size();
    const platform::EdgeInsets canvasInsets = insets();
    if (LabelLayoutEngine::size() == canvas && LabelLayoutEngine::insets() == canvasInsets) return false;
    LabelLayoutEngine::setInsets(canvasInsets);
    LabelLayoutEngine::setSize(canvas);
    platform::Log::system(platform::stringf(
        "UI canvas %.0fx%.0f (window %.0fx%.0f pt, scale %.3f, safe area %.0f %.0f %.0f %.0f)", canvas.width,
        canvas.height, window.width, window.height, scale(), safeArea.top, safeArea.left, safeArea.bottom,
        safeArea.right));
    return true;
}

} // namespace overlay
