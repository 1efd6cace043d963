#pragma once

#include "data/decoders/Tour.hpp"
#include "overlay/LabelLayoutEngine.hpp"
#include "overlay/LabelProbe.hpp"
#include "overlay/OverlayView.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace overlay {

/// The rectangles of the overlay panels labels keep clear of, in the order title, card, status line,
/// pause icon (absent panels left out), measured with the overlay's fonts on a canvas of `canvas`; the
/// card's is its plate as drawn, 8 points around.
std::vector<platform::Rect> measurePanelRects(const OverlayModel& model, platform::Size canvas);

/// The label step of every frame on a surface site: turns the probe's projections into the layout
/// engine's inputs (show windows, occlusion, descriptions), places them around the overlay panels and
/// logs a summary every 60th frame when `logLabels` is on. Main thread.
class LabelFrameDriver {
public:
    /// The engine's inputs of a frame at site time `t` on a canvas of `canvas` points: projections
    /// whose id has a point of interest (the first of an id wins) inside its show window, which fades
    /// in over the second before `showFrom` and out over the second after `showUntil`.
    static std::vector<LabelLayoutEngine::Input> inputs(const std::vector<LabelProbe::Projected>& projections,
                                                       const data::Tour::Site& site, double t, bool descriptions,
                                                       platform::Size canvas);

    /// The labels of one frame: none while labels are off or there is no site.
    const std::vector<LabelState>& frame(const std::vector<LabelProbe::Projected>& projections,
                                         const data::Tour::Site* site, double siteTime, const OverlayModel& model,
                                         bool lowEnd, double now);

    /// The panel rectangles, in the low-end class cached under the texts and the canvas's size and insets.
    const std::vector<platform::Rect>& panelRects(const OverlayModel& model, bool lowEnd);

    /// The labels of a frame placed ahead of time (a space site's plan), published as they are.
    void showPlanned(const std::vector<LabelState>& states) { labels_ = states; }

    LabelLayoutEngine engine;
    const std::vector<LabelState>& labels() const { return labels_; }

private:
    std::vector<LabelState> labels_;
    std::vector<platform::Rect> panels_;
    std::optional<std::string> panelKey_;
    int logCount_ = 0;
};

} // namespace overlay
