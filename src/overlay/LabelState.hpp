#pragma once

#include "platform/view/Geometry.hpp"

#include <optional>
#include <string>

namespace overlay {

/// One label to draw this frame, as the layout engine places it on the design canvas (and as the space
/// label planner plans it).
struct LabelState {
    enum class AnchorStyle { tick, dot, marker, none };

    std::string id;
    std::string name;
    std::optional<std::string> blurb;
    platform::Point anchor;
    /// The anchor mark's opacity, and the label's overall weight.
    double anchorOpacity = 0;
    double dotScale = 1;
    /// The text box's top-left from the anchor.
    platform::Point textOrigin;
    platform::Size textSize;
    double textOpacity = 0;
    /// The text lies left of the anchor: its lines align to the right edge.
    bool alignTrailing = false;
    /// A line from the anchor to the text (far slots).
    bool leader = false;
    AnchorStyle anchorStyle = AnchorStyle::tick;
    double textScale = 1;
    /// Name and blurb drawn apart so that the blurb can fade on its own.
    bool split = false;
    double blurbOpacity = 1;

    bool operator==(const LabelState&) const = default;
};

} // namespace overlay
