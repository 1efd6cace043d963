#pragma once

// Whether a placed label lies on one of the overlay's panels as the overlay draws them.

#include "overlay/LabelState.hpp"
#include "overlay/OverlayDrawings.hpp"
#include "overlay/OverlayView.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/view/Geometry.hpp"

#include <string>
#include <vector>

namespace testing_support {

/// The title block's text and the description card's plate, as the overlay view draws them for
/// `model` on a canvas of `canvas` points (the layout engine's canvas already set to it).
inline std::vector<platform::Rect> drawnPanels(const overlay::OverlayModel& model, platform::Size canvas) {
    overlay::OverlayView view({0, 0, canvas.width, canvas.height}, {overlay::OverlayStyle::full, false, false});
    view.update(model, {});
    constexpr double margin = overlay::OverlayDrawings::titleMargin;
    return {view.titleLayer()->frame().insetBy(margin, margin), view.cardLayer()->frame()};
}

/// What of `label` lies on one of `panels`: "text", "line" (from its anchor to its text) or "anchor"
/// (its dot); empty when nothing does. Only what is drawn at more than `faint` of its full strength
/// counts.
inline std::string labelOnPanel(const overlay::LabelState& label, const std::vector<platform::Rect>& panels,
                                double faint = 0) {
    using platform::Point;
    const platform::Rect box{label.anchor.x + label.textOrigin.x, label.anchor.y + label.textOrigin.y,
                             label.textSize.width, label.textSize.height};
    const double textStrength = label.textOpacity * label.anchorOpacity;
    const bool line = label.leader || label.anchorStyle == overlay::LabelState::AnchorStyle::tick;
    const auto path = overlay::OverlayDrawings::leaderPath(label.anchor, box, 10);
    const auto inside = [](Point p, const platform::Rect& r) {
        return r.minX() < p.x && p.x < r.maxX() && r.minY() < p.y && p.y < r.maxY();
    };
    for (const platform::Rect& panel : panels) {
        if (textStrength > faint && box.intersects(panel)) return "text";
        if (line && textStrength > faint && path.size() == 2) {
            for (double s = 0; s <= 1; s += 1.0 / 256) {
                const Point p{path[0].x + (path[1].x - path[0].x) * s, path[0].y + (path[1].y - path[0].y) * s};
                if (inside(p, panel)) return "line";
            }
        }
        if (label.anchorStyle == overlay::LabelState::AnchorStyle::dot && label.anchorOpacity > faint &&
            inside(label.anchor, panel))
            return "anchor";
    }
    return {};
}

/// `label`'s id, what of it is meant, its anchor and its text's top-left, for a failure message.
inline std::string describeLabel(const overlay::LabelState& label, const std::string& what) {
    const auto at = [](double x, double y) { return std::to_string(int(x)) + "," + std::to_string(int(y)); };
    return label.id + "'s " + what + " (anchor " + at(label.anchor.x, label.anchor.y) + ", text at " +
           at(label.anchor.x + label.textOrigin.x, label.anchor.y + label.textOrigin.y) + ")";
}

} // namespace testing_support
