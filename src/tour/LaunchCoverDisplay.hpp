#pragma once

namespace tour {

/// The still picture with the wordmark that hides the tour until its first scene runs smoothly. The
/// tour controller decides when it shows and when it lifts; the host that puts the cover over the
/// tour's view implements it and hands it to the tour's cover (`LaunchCover::setDisplay`).
class LaunchCoverDisplay {
public:
    virtual ~LaunchCoverDisplay() = default;
    /// Fades the wordmark in over the cover's background.
    virtual void showWordmark() = 0;
    /// Fades the whole cover out over `duration` seconds, uncovering the tour.
    virtual void reveal(double duration) = 0;
};

} // namespace tour
