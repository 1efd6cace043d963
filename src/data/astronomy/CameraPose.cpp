/*
 * Works out the camera's right, up and forward axes in the local east, north, up frame. A usable
 * body frame is rotated into that frame and made orthonormal; otherwise the axes are built from
 * heading and pitch and then turned by the roll.
 */
#include "data/astronomy/CameraPose.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "platform/foundation/Angles.hpp"

#include <glm/geometric.hpp>

#include <cmath>
#include <numbers>

namespace data {

namespace {

using platform::radiansPerDegree;

bool finite(const glm::dvec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

CameraPose::Basis CameraPose::basisENU() const {
    if (bodyFrame) {
        const CameraMath::ENU enu = CameraMath::enuBasis(lonDeg, latDeg);
        auto local = [&](const glm::dvec3& v) {
            return glm::dvec3(glm::dot(v, enu.east), glm::dot(v, enu.north), glm::dot(v, enu.up));
        };
        const glm::dvec3 f = local(bodyFrame->forward), u = local(bodyFrame->up);
        const double length = glm::length(f);
        if (finite(f) && finite(u) && length > 0) {
            const glm::dvec3 F = f / length;
            // Removing the part of up that lies along forward makes the two perpendicular. If
            // almost nothing remains, up gives no direction, and control falls through to the
            // angles.
            const glm::dvec3 upright = u - glm::dot(u, F) * F;
            const double uprightLength = glm::length(upright);
            if (uprightLength > 1e-9) {
                const glm::dvec3 U = upright / uprightLength;
                return {glm::cross(F, U), U, F};
            }
        }
    }

    const double h = headingDeg * radiansPerDegree, p = pitchDeg * radiansPerDegree, r = rollDeg * radiansPerDegree;
    const glm::dvec3 F(std::sin(h) * std::cos(p), std::cos(h) * std::cos(p), std::sin(p));
    // Right is horizontal; looking straight up or down it still follows the heading.
    const glm::dvec3 level(std::cos(h) * std::cos(p), -std::sin(h) * std::cos(p), 0.0);
    const double levelLength = glm::length(level);
    // Near pitch 90 cos(p) vanishes and the normalised vector would be noise, so the heading alone
    // supplies right.
    const glm::dvec3 R0 = std::isfinite(levelLength) && levelLength >= 1e-6 ? level / levelLength
                                                                            : glm::dvec3(std::cos(h), -std::sin(h), 0.0);
    const glm::dvec3 U0 = glm::cross(R0, F);
    if (r == 0) return {R0, U0, F};
    // At roll 90 right becomes the old up, and up the old left.
    return {std::cos(r) * R0 + std::sin(r) * U0, std::cos(r) * U0 - std::sin(r) * R0, F};
}

} // namespace data
