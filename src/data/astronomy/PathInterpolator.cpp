/*
 * Turns keyframes into a smooth camera path. The constructor checks all keyframes, then stores
 * them as samples whose longitude and heading run on without jumps at the 360-degree seam. pose()
 * finds the interval around a time, blends its channels with a cubic curve, and has poseFrom()
 * wrap the longitude back and rebuild a proper camera frame from the blended vectors.
 */
#include "data/astronomy/PathInterpolator.hpp"

#include "platform/foundation/Log.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

namespace data {

namespace {

// Floor for the interval lengths used as divisors, so keyframes with equal times do not cause a
// division by zero.
constexpr double kMinInterval = 1e-6; // seconds
// No tour has a time, angle, altitude or vector component this large; beyond it the curve's arithmetic
// would lose every digit or overflow.
constexpr double kMaxMagnitude = 1e12;

/// The angle equal to `value` modulo 360 that lies within 180 degrees of `previous`. remainder() is
/// exact, so this holds for any finite value in constant time.
double unwrap(double value, double previous) {
    // For value -175 after previous 170, the difference -345 reduces to 15, giving 185: a short
    // step across the seam instead of a swing back.
    return previous + std::remainder(std::remainder(value, 360.0) - std::remainder(previous, 360.0), 360.0);
}

bool usable(double value) { return std::isfinite(value) && std::fabs(value) <= kMaxMagnitude; }

// An absent vector passes, and its length is not judged here; hasVector() does that.
bool usable(const std::optional<std::vector<double>>& v) {
    return !v || std::all_of(v->begin(), v->end(), [](double x) { return usable(x); });
}

/// Whether every value of the keyframe is finite and within bounds, the field of view strictly
/// between 0 and 180 degrees.
bool usable(const Tour::Keyframe& k) {
    // The fallback must match the one the constructor stores for a missing field of view.
    const double fov = k.fov.value_or(50.0);
    return usable(k.t) && usable(k.lon) && usable(k.lat) && usable(k.alt) && usable(k.heading) && usable(k.pitch) &&
           usable(k.roll.value_or(0.0)) && std::isfinite(fov) && fov > 0 && fov < 180 && usable(k.f) && usable(k.u);
}

bool hasVector(const std::optional<std::vector<double>>& v) { return v && v->size() >= 3; }

CameraPose poseFrom(const std::array<double, 8>& v, const std::array<double, 8>* w) {
    CameraPose pose;
    // Brings the running longitude back into [-180, 180), so 185 becomes -175. The heading is
    // passed on unwrapped and may exceed a full turn.
    pose.lonDeg = v[0] - std::floor((v[0] + 180) / 360) * 360;
    pose.latDeg = v[1];
    pose.altitude = v[2];
    pose.headingDeg = v[3];
    pose.pitchDeg = v[4];
    pose.rollDeg = v[5];
    pose.fovYDeg = v[6];
    if (w) {
        const glm::dvec3 f((*w)[0], (*w)[1], (*w)[2]), u((*w)[3], (*w)[4], (*w)[5]);
        const double length = glm::length(f);
        if (length > 1e-9) {
            const glm::dvec3 F = f / length;
            // Blended vectors are in general neither unit length nor perpendicular, so forward is
            // normalised and up loses its part along forward. If either nearly vanishes, as
            // halfway between two opposite forwards, bodyFrame is left unset and the angles stand
            // alone.
            const glm::dvec3 upright = u - glm::dot(u, F) * F;
            const double uprightLength = glm::length(upright);
            if (uprightLength > 1e-9) pose.bodyFrame = CameraPose::BodyFrame{F, upright / uprightLength};
        }
    }
    return pose;
}

} // namespace

PathInterpolator::PathInterpolator(const std::vector<Tour::Keyframe>& keyframes) {
    if (keyframes.empty()) return;
    for (std::size_t i = 0; i < keyframes.size(); ++i) {
        // Checked before anything is stored, so a rejected path has no samples and pose() takes
        // its empty branch.
        if (!usable(keyframes[i])) {
            platform::Log::system(platform::stringf("camera path ignored: keyframe %zu holds a value out of range", i));
            return;
        }
    }
    // All or nothing: a single keyframe without vectors turns frames off, since its zeros would
    // otherwise be blended into its neighbours.
    hasFrames_ = std::all_of(keyframes.begin(), keyframes.end(),
                             [](const Tour::Keyframe& k) { return hasVector(k.f) && hasVector(k.u); });
    samples_.reserve(keyframes.size());
    double lon = keyframes.front().lon, heading = keyframes.front().heading;
    for (const Tour::Keyframe& k : keyframes) {
        // Each angle is unwrapped against the previous result, not the raw value, so turns
        // accumulate: headings 0, 170, 340, 150 are stored as 0, 170, 340, 510.
        lon = unwrap(k.lon, lon);
        heading = unwrap(k.heading, heading);
        Sample sample;
        sample.t = k.t;
        sample.v = {lon, k.lat, k.alt, heading, k.pitch, k.roll.value_or(0.0), k.fov.value_or(50.0), 0.0};
        if (hasFrames_) {
            const auto &f = *k.f, &u = *k.u;
            sample.w = {f[0], f[1], f[2], u[0], u[1], u[2], 0.0, 0.0};
        }
        samples_.push_back(sample);
    }
}

CameraPose PathInterpolator::pose(double at) const {
    const double t = at;
    const size_t n = samples_.size();
    if (n == 0) {
        CameraPose pose;
        pose.altitude = 400000;
        pose.pitchDeg = -20;
        pose.fovYDeg = 50;
        return pose;
    }
    if (n == 1 || t <= samples_.front().t) return poseFrom(samples_.front().v, hasFrames_ ? &samples_.front().w : nullptr);
    if (t >= samples_.back().t) return poseFrom(samples_.back().v, hasFrames_ ? &samples_.back().w : nullptr);

    // The last sample at or before t: t_i <= t < t_(i+1).
    size_t i = 0;
    while (i + 1 < n && samples_[i + 1].t <= t) ++i;
    // The early returns leave t strictly before the last sample, so i + 1 is a valid index. Among
    // samples with equal times the search stops at the last one.
    const Sample &s0 = samples_[i], &s1 = samples_[i + 1];
    // At the ends the missing neighbour is replaced by the end sample itself; first and last then
    // keep it out of the tangents.
    const Sample &previous = samples_[i == 0 ? 0 : i - 1], &next = samples_[std::min(i + 2, n - 1)];
    const double h = std::max(s1.t - s0.t, kMinInterval);
    const double hp = std::max(s0.t - previous.t, kMinInterval);
    const double hn = std::max(next.t - s1.t, kMinInterval);

    const double s = (t - s0.t) / h, s2 = s * s, s3 = s2 * s;
    const double h00 = 2 * s3 - 3 * s2 + 1, h10 = s3 - 2 * s2 + s, h01 = 3 * s2 - 2 * s3, h11 = s3 - s2;
    const bool first = i == 0, last = i + 2 >= n;
    // Tangents in units of the channel per interval.
    auto channels = [&](const std::array<double, 8> Sample::*field) {
        std::array<double, 8> out;
        for (size_t c = 0; c < 8; ++c) {
            const double p0 = (s0.*field)[c], p1 = (s1.*field)[c];
            // The ratio h / hp rescales the neighbour's chord to this interval. Values 0, 10, 40
            // at times 0, 5, 15 have slopes 2 and 3; in the second interval m0 = 15 + 10 = 25,
            // which is 2.5 per second over 10 s. The first interval's m1 is 12.5 over 5 s, the
            // same slope, so the speed does not jump at the keyframe.
            const double m0 = first ? p1 - p0 : 0.5 * (p1 - p0) + 0.5 * (h / hp) * (p0 - (previous.*field)[c]);
            const double m1 = last ? p1 - p0 : 0.5 * (p1 - p0) + 0.5 * (h / hn) * ((next.*field)[c] - p1);
            // At s = 0 only h00 is nonzero and at s = 1 only h01, so the curve meets every
            // keyframe. With just two keyframes it reduces to a straight line.
            out[c] = h00 * p0 + h10 * m0 + h01 * p1 + h11 * m1;
        }
        return out;
    };
    const std::array<double, 8> v = channels(&Sample::v);
    if (!hasFrames_) return poseFrom(v, nullptr);
    const std::array<double, 8> w = channels(&Sample::w);
    return poseFrom(v, &w);
}

} // namespace data
