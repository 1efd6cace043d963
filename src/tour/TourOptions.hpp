#pragma once

#include <string>

namespace tour {

/// The user's options and the settings the tour reads once, when its controller is made.
struct TourOptions {
    bool musicEnabled = true;
    /// A fixed render scale; 0 lets the quality ladder choose.
    double renderScale = 0;
    /// Surface detail: 0 off (the real ground only).
    int surfaceDetail = 1;
    int landers = 1;
    /// The worlds the tour visits ("both", or one group).
    std::string planetChoice = "both";
    /// The detail tier and the ground levels were set by hand: the ladder leaves them. The renderer
    /// tells whether they are pinned when the tour attaches it.
    bool detailTierPinned = false;
    bool groundLevelsPinned = false;
    /// Frames stop while the view cannot be seen.
    bool pausesWhenHidden = true;

    /// The options as the settings give them now.
    static TourOptions read();
};

} // namespace tour
