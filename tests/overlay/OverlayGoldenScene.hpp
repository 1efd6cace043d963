#pragma once

// The fixed scene of the overlay's golden images: a stand-in frame and two labels over it, and the
// views the goldens show, for the reference drawing and the GPU compositor alike.

#include "OverlayScene.hpp"

#include "overlay/LabelLayoutEngine.hpp"
#include "overlay/LabelState.hpp"
#include "overlay/LowEndBitmaps.hpp"
#include "overlay/OverlayView.hpp"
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

/// The canvas of the goldens with the views they show, at half size (960 x 540 pixels).
class GoldenSceneTest : public CanvasTest {
protected:
    /// The golden "overlay-full": the full style over a paused site with the two labels.
    static std::unique_ptr<overlay::OverlayView> fullStyleScene() {
        auto view = std::make_unique<overlay::OverlayView>(platform::Rect{0, 0, 1920, 1080}, full);
        view->setPixelScale(0.5);
        overlay::OverlayModel m = siteModel();
        m.isPaused = true;
        view->update(m, labels());
        return view;
    }

    /// The golden "overlay-low-end": the low-end style over the site with the two labels, once the
    /// bitmaps of its title and card are drawn.
    static std::unique_ptr<overlay::OverlayView> lowEndScene() {
        overlay::LowEndBitmaps::clear();
        auto view = std::make_unique<overlay::OverlayView>(platform::Rect{0, 0, 1920, 1080}, lowEnd);
        view->setPixelScale(0.5);
        const overlay::OverlayModel m = siteModel();
        for (int pass = 0; pass < 2; ++pass) {
            view->update(m, labels());
            settleBitmaps();
        }
        view->update(m, labels());
        return view;
    }
};

} // namespace overlay_tests
