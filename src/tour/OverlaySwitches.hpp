#pragma once

namespace tour {

/// What the tour's overlay shows, switched by the user's options, the launch cover and the host.
struct OverlaySwitches {
    /// The overlay is on screen (the launch cover keeps it hidden until the reveal).
    bool visible = false;
    /// The title block and the labels.
    bool labels = true;
    /// The card with the site's description.
    bool descriptions = true;
    /// The statistics line of the `showStats` option.
    bool stats = false;
    /// Extra upward lift of the card (canvas points).
    double cardLift = 0;
};

} // namespace tour
