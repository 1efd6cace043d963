#pragma once

#include <glm/vec3.hpp>

#include <optional>

namespace data {

/// The one description of a camera: where it is over a body and where it looks.
///
/// Body-fixed frame: right-handed, x towards latitude 0 and longitude 0, y towards longitude 90 degrees
/// east, z towards the north pole; longitudes are positive east. The camera's local frame is east,
/// north, up (ENU) at its longitude and latitude. Heading is in degrees clockwise from north, pitch in
/// degrees above the horizontal, roll in degrees about the viewing direction.
struct CameraPose {
    /// An explicit orientation in body-fixed coordinates (need not be unit length or orthogonal).
    struct BodyFrame {
        glm::dvec3 forward{0.0};
        glm::dvec3 up{0.0};
    };

    /// Right, up and forward unit vectors in ENU.
    struct Basis {
        glm::dvec3 right;
        glm::dvec3 up;
        glm::dvec3 forward;
    };

    double lonDeg = 0;
    double latDeg = 0;
    double altitude = 0; // metres above the body's reference radius
    double headingDeg = 0;
    double pitchDeg = 0;
    double rollDeg = 0;
    double fovYDeg = 50; // vertical field of view
    /// When present and usable it replaces heading, pitch and roll.
    std::optional<BodyFrame> bodyFrame;

    /// The camera's orientation in ENU. A body frame whose up is parallel to its forward, or whose
    /// vectors are zero or not finite, is ignored in favour of heading, pitch and roll; roll is never
    /// applied to a body frame.
    Basis basisENU() const;
};

} // namespace data
