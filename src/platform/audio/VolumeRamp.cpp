/*
 * Computes a volume fade as a pure function of the time passed in, so it keeps no running state.
 */
#include "platform/audio/VolumeRamp.hpp"

#include <algorithm>
#include <cmath>

namespace platform {

VolumeRamp VolumeRamp::constant(double volume) { return {volume, volume, 0, 0}; }

VolumeRamp VolumeRamp::toward(const VolumeRamp& current, double target, double now, double seconds) {
    const double duration = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    return {current.value(now), target, now, duration};
}

double VolumeRamp::value(double now) const {
    // The negated comparison also catches NaN. Fading from 1 to 0 over 2 seconds from 10, time
    // 10.5 gives 0.75.
    if (!(duration > 0) || now >= start + duration) return to;
    if (now <= start) return from;
    return from + (to - from) * ((now - start) / duration);
}

bool VolumeRamp::finished(double now) const { return !(duration > 0) || now >= start + duration; }

} // namespace platform
