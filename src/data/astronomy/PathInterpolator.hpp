#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "data/decoders/Tour.hpp"

#include <array>
#include <vector>

namespace data {

/// A site's smooth camera path through its keyframes. Each keyframe gives a sample of eight channels
/// (longitude and heading unwrapped so that neighbours differ by at most 180 degrees, latitude,
/// altitude, pitch, roll, field of view, a spare 0) and, when every keyframe carries an explicit
/// camera frame, a second sample of forward and up vectors. Both are interpolated channel by channel
/// with one piecewise cubic Hermite curve: the tangent of an inner keyframe is the mean of the chord
/// slopes on both sides, that of the first and last keyframe the slope of its own interval.
/// Immutable after construction; `pose` allocates nothing and may run on any thread.
class PathInterpolator {
public:
    struct Sample {
        double t = 0;
        /// (longitude unwrapped, latitude, altitude, heading unwrapped, pitch, roll, fov, 0).
        std::array<double, 8> v{};
        /// (forward, up) in body-fixed coordinates, or zeros without frames.
        std::array<double, 8> w{};
    };

    /// Keyframes are used in the given order; their times are expected to ascend. When a keyframe
    /// holds a value that is not finite or beyond any sensible magnitude (1e12), or a field of view
    /// outside (0, 180) degrees, the whole path is ignored with one log line and the pose is that of a
    /// path without keyframes.
    explicit PathInterpolator(const std::vector<Tour::Keyframe>& keyframes);

    /// The pose at a site time; before the first and after the last keyframe the pose holds still.
    /// Without keyframes: longitude 0, latitude 0, altitude 400 km, heading 0, pitch -20, fov 50.
    CameraPose pose(double at) const;

    const std::vector<Sample>& samples() const { return samples_; }
    bool hasFrames() const { return hasFrames_; }

private:
    std::vector<Sample> samples_;
    bool hasFrames_ = false;
};

} // namespace data
