/*
 * Turns a camera pose into the matrices for drawing: a rotation built from the pose's own basis
 * and a projection with reversed depth, plus the east, north and up axes that bring body-fixed
 * vectors into the local frame.
 */
#include "data/astronomy/CameraMath.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace data {

namespace CameraMath {

ENU enuBasis(double lonDeg, double latDeg) {
    const double lambda = lonDeg * std::numbers::pi / 180.0, phi = latDeg * std::numbers::pi / 180.0;
    const double cl = std::cos(lambda), sl = std::sin(lambda), cp = std::cos(phi), sp = std::sin(phi);
    return {{-sl, cl, 0.0}, {-sp * cl, -sp * sl, cp}, {cp * cl, cp * sl, sp}};
}

glm::dmat4 viewMatrix(const CameraPose& pose) {
    const CameraPose::Basis b = pose.basisENU();
    glm::dmat4 m(1.0); // m[column][row]
    for (int k = 0; k < 3; ++k) {
        // The basis vectors become rows, so a product with a point gives its component along each
        // axis.
        m[k][0] = b.right[k];
        m[k][1] = b.up[k];
        m[k][2] = -b.forward[k];
    }
    return m;
}

glm::dmat4 projection(double fovYDeg, double aspect, double near) {
    const double fov = std::isfinite(fovYDeg) ? std::clamp(fovYDeg, minFovYDeg, maxFovYDeg) : 50.0;
    if (!(std::isfinite(aspect) && aspect > 0)) aspect = 1;
    if (!(std::isfinite(near) && near > 0)) near = 1;
    const double g = 1.0 / std::tan(fov * std::numbers::pi / 360.0);
    glm::dmat4 m(0.0); // m[column][row]
    m[0][0] = g / aspect;
    m[1][1] = g;
    // Clip z is constant and clip w is -z: with near 1, a point at z = -10 gets depth 0.1.
    m[3][2] = near;
    m[2][3] = -1.0;
    return m;
}

} // namespace CameraMath

glm::mat4 f4(const glm::dmat4& m) { return glm::mat4(m); }

} // namespace data
