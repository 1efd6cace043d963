#pragma once

#include "overlay/DesignCanvas.hpp"
#include "platform/view/Geometry.hpp"

#include <memory>

namespace platform {
class View;
namespace ui {
class Layer;
class LayerView;
} // namespace ui
} // namespace platform

namespace overlay {
class OverlayView;
}

namespace tour {

class TourViewSource;

/// The root of what a playing tour shows in its window above the rendered world: the overlay laid out
/// on the design canvas of the window (and the canvas published to the label layout), then a chrome
/// layer of the host's own. The renderer lays the root over every frame, scaled from the canvas to the
/// screen's pixels whatever the render scale. The overlay is hidden while the tour is not revealed or
/// the settings panel is shown.
/// Main thread.
class TourView {
public:
    /// Shows the overlay of `tour` (its controller) over `view` (its size in points is the window);
    /// `extraSafeArea` is added to the window's own safe-area insets.
    static std::shared_ptr<TourView> make(const std::shared_ptr<TourViewSource>& tour,
                                          const std::shared_ptr<platform::View>& view,
                                          platform::EdgeInsets extraSafeArea = {});

    /// The window's size and safe-area insets (window points): recomputes the canvas and, when it
    /// changed, publishes it and lays the overlay out again.
    void layout(platform::Size window, platform::EdgeInsets safeArea = {});
    /// Replaces the host's extra insets and lays the overlay out again when the canvas changes.
    void setExtraSafeArea(platform::EdgeInsets extraSafeArea);
    /// Shows the tour's current state (the tour calls it on every frame it draws).
    void refresh();

    const overlay::DesignCanvas& canvas() const { return canvas_; }
    const std::shared_ptr<overlay::OverlayView>& overlay() const { return overlay_; }
    /// The overlay's layer and the chrome, back to front.
    const std::shared_ptr<platform::ui::Layer>& rootLayer() const { return root_; }
    /// The host's own layers go here, over the overlay, in canvas points.
    const std::shared_ptr<platform::ui::Layer>& chromeLayer() const { return chrome_; }
    /// Puts the host's launch cover over the overlay and under the chrome, sized to the window in
    /// window points (the cover draws its wordmark for the window, not for the canvas).
    void setCover(const std::shared_ptr<platform::ui::LayerView>& cover);
    const std::shared_ptr<platform::ui::Layer>& coverLayer() const { return coverHolder_; }

private:
    TourView(const std::shared_ptr<TourViewSource>& tour, const std::shared_ptr<platform::View>& view,
             platform::EdgeInsets extraSafeArea);
    void showOverlay(bool visible);
    void layoutCover();

    std::weak_ptr<TourViewSource> tour_;
    std::weak_ptr<platform::View> view_;
    platform::EdgeInsets extra_;
    platform::EdgeInsets windowSafeArea_;
    overlay::DesignCanvas canvas_;
    std::shared_ptr<overlay::OverlayView> overlay_;
    std::shared_ptr<platform::ui::Layer> root_;
    std::shared_ptr<platform::ui::Layer> chrome_;
    // Holds the cover in window points: its transform takes them to canvas points.
    std::shared_ptr<platform::ui::Layer> coverHolder_;
    std::shared_ptr<platform::ui::LayerView> cover_;
    bool laidOut_ = false;
    bool shown_ = false;
    bool settingsShown_ = false;
    bool settingsNow_ = false;
};

} // namespace tour
