#pragma once

#include "platform/foundation/Json.hpp"
#include "platform/foundation/JsonBuilder.hpp"

#include <optional>

namespace data {

/// A site's "ring" block: the site is a flight through a planetary ring, in a frame that co-rotates
/// about the planet.
struct RingFlight {
    double refRadius = 0;  ///< metres from the planet's centre
    double lon0 = 0;       ///< azimuth of the co-moving frame at site time 0, degrees
    double omegaFrame = 0; ///< angular speed of the co-moving frame, radians per second
    double omegaK = 0;     ///< orbital angular speed of the ring material at `refRadius`, radians per second
    std::optional<double> thickness;      ///< overrides the rings' own sheet thickness, metres
    std::optional<double> wakeWavelength; ///< metres; 50 when absent

    static RingFlight decode(const platform::json::Value& v);
    platform::json::Builder encode() const;
};

} // namespace data
