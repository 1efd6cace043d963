#pragma once

namespace platform {

/// A linear volume fade on the media clock: `from` at `start`, `to` once `duration` seconds have passed,
/// a straight line between. A duration of 0 or less (or not a number) is a step to `to` at `start`.
struct VolumeRamp {
    double from = 1;
    double to = 1;
    double start = 0;
    double duration = 0;

    /// A steady volume.
    static VolumeRamp constant(double volume);
    /// A fade that starts at `now` from wherever `current` stands at `now`.
    static VolumeRamp toward(const VolumeRamp& current, double target, double now, double seconds);

    double value(double now) const;
    bool finished(double now) const;
};

} // namespace platform
