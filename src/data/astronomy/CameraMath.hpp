#pragma once

#include "data/astronomy/CameraPose.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

/// Conversions from a camera pose to vectors and matrices. Matrices are 4 x 4 doubles acting on column
/// vectors (clip = projection x view x point), stored column by column as GLM does. All functions are
/// pure.
namespace data {

namespace CameraMath {

/// The local east, north and up unit vectors in body-fixed coordinates.
struct ENU {
    glm::dvec3 east;
    glm::dvec3 north;
    glm::dvec3 up;
};

/// Field-of-view limits of `projection`: outside them the perspective degenerates (a zero or straight
/// angle gives an infinite or vanishing focal length).
inline constexpr double minFovYDeg = 0.01;
inline constexpr double maxFovYDeg = 179.0;

ENU enuBasis(double lonDeg, double latDeg);

/// The camera's rotation only, for points in the camera's ENU frame relative to the camera (rendering
/// is camera-relative, so the matrix carries no translation). View space has x to the right, y up and
/// the camera looking along -z.
glm::dmat4 viewMatrix(const CameraPose& pose);

/// Infinite perspective with reversed depth: normalised depth = near / distance, 1 at the near plane
/// and falling towards 0 at infinity. The field of view is clamped to [minFovYDeg, maxFovYDeg] (a value
/// that is not finite counts as 50 degrees); an aspect or near distance that is not a positive finite
/// number counts as 1, so the matrix is always finite.
glm::dmat4 projection(double fovYDeg, double aspect, double near);

} // namespace CameraMath

/// Narrows a matrix to the single precision of the GPU records (each element to the nearest float).
glm::mat4 f4(const glm::dmat4& m);

} // namespace data
