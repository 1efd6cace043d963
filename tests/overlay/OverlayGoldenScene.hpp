#pragma once

// The fixed scene of the overlay's golden images: a stand-in frame and two labels over it.

#include "overlay/LabelLayoutEngine.hpp"
#include "overlay/LabelState.hpp"
#include "platform/draw/DrawContext.hpp"
#include "platform/draw/Image.hpp"
#include "platform/draw/ImageRenderer.hpp"

#include <memory>
#include <vector>

namespace overlay_tests {

/// A fixed stand-in for a rendered frame: a dusky ground under a blue sky.
inline std::shared_ptr<const platform::Image> frame() {
    return platform::ImageRenderer({1920, 1080}, {0.5, true}).image([](platform::DrawContext& c) {
        for (int band = 0; band < 27; ++band) {
            const double t = band / 26.0;
            c.fillRect({0, band * 40.0, 1920, 40}, {0.15 + 0.5 * t, 0.25 + 0.2 * t, 0.55 - 0.35 * t, 1});
        }
    });
}

inline std::vector<overlay::LabelState> labels() {
    overlay::LabelState peak;
    peak.id = "peak";
    peak.name = "Peak";
    peak.blurb = "A summit above the caldera";
    peak.anchor = {1200, 420};
    peak.anchorStyle = overlay::LabelState::AnchorStyle::dot;
    peak.textOrigin = {18, -18};
    peak.textSize = overlay::LabelLayoutEngine::measureText(peak.name, peak.blurb).first;
    peak.textOpacity = peak.anchorOpacity = 1;
    overlay::LabelState ridge = peak;
    ridge.id = "ridge";
    ridge.name = "Ridge";
    ridge.blurb.reset();
    ridge.anchor = {700, 600};
    ridge.anchorStyle = overlay::LabelState::AnchorStyle::tick;
    ridge.leader = true;
    ridge.textSize = overlay::LabelLayoutEngine::measureText(ridge.name, std::nullopt).first;
    ridge.textOrigin = {-ridge.textSize.width - 34, -80};
    ridge.alignTrailing = true;
    return {peak, ridge};
}

} // namespace overlay_tests
