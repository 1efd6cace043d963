#pragma once

#include "atmosphere/EyeSite.hpp"

#include <glm/vec3.hpp>

#include <functional>
#include <span>
#include <vector>

namespace atmosphere {

/// The illuminance of a star of magnitude 0 (lux).
inline constexpr double magnitudeZeroLux = 2.54e-6;

/// What the eye model needs of a catalogue star: its unit direction in the celestial (ICRF) frame and
/// its illuminance relative to a star of magnitude 0.
struct EyeStar {
    float x = 0;
    float y = 0;
    float z = 0;
    float flux = 0;
};

/// Hands the eye model the star catalogue, once, when it first counts stars; an empty list when there
/// is no usable catalogue. Called on the main thread.
using EyeStarSource = std::function<std::vector<EyeStar>()>;

/// The threshold illuminance (lux) at which a dark-adapted eye sees a point source against a
/// background of `background` cd/m²; a background that is not finite or at most 5e-5 counts as 5e-5.
double starThresholdLux(double background);

/// One frame as the star count sees it.
struct StarField {
    /// Rows of the rotation from the celestial frame to the world's body-fixed frame.
    glm::dvec3 icrfToBody[3];
    /// The camera's east, north and up in the body-fixed frame.
    glm::dvec3 east, north, up;
    const EyeView* view = nullptr;
    std::span<const BodyENU> bodies;
    /// The frame's 16 x 9 background grid, cd/m².
    std::span<const float> background;
    double tanH = 1;
    double aspect = 1;
    /// The Sun's illuminance at the eye, lux.
    double eSun = 0;
    /// Vertical optical depth of the air above the camera.
    double tau = 0;
};

/// The catalogue stars a dark-adapted eye sees in the frame: inside the view, not behind the ground or
/// a sky body, bright enough after extinction against the background and the Sun's glare where they
/// stand. Records that are not finite are never counted.
int countVisibleStars(std::span<const EyeStar> stars, const StarField& field);

} // namespace atmosphere
