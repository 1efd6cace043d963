#pragma once

#include "data/decoders/CMESite.hpp"
#include "data/decoders/Rows.hpp"
#include "data/decoders/StarSite.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <memory>
#include <optional>
#include <string>

namespace space {

/// The coronagraph's occulter: a disc over the Sun while the corona is brightened far beyond it.
struct StarCoronagraph {
    double radiusRsun = 1.1; ///< solar radii
    double opacity = 0;      ///< 0 to 1
    std::string caption;
    std::string detail;
};

/// How the Sun is seen in one frame; at Sun sites and, turned and scaled, in space scenes.
struct StarView {
    glm::dvec3 cameraPosM{0.0}; ///< metres from the Sun's centre, its body frame (z to its north pole)
    glm::dvec3 right{1, 0, 0};
    glm::dvec3 up{0, 1, 0};
    glm::dvec3 forward{0, 0, -1};
    glm::dmat4 proj{1.0};
    double tanHalfFovY = 1;
    double aspect = 1;
    double pixelAngle = 0; ///< radians per pixel
    double exposure = 1;
    double radianceScale = 1;
    double time = 0; ///< the clock of channel keys, playback and granulation
    bool enhanced = false;
    std::shared_ptr<const data::StarSite> site;
    bool lowEnd = false;
    double coronaDisplayGain = 1;
    std::optional<StarCoronagraph> occulter;
    std::optional<glm::vec4> spaceQuad; ///< the Sun's screen rectangle in space scenes
    double filterWeight = 0;
    double haWeight = 0;
    std::optional<double> whiteWeight; ///< set by space scenes
};

/// The limb-darkening normalisation of row `row` (0 red, 1 green, 2 blue): the disc's mean brightness
/// relative to its centre, at least 0.001. A row the list does not have takes the standard solar row.
double limbNormalisation(const data::Rows& limbDarkening, std::size_t row);

/// The photosphere's display level at a reference distance: 0.98 / (alpha^2 N) with alpha the Sun's
/// angular radius from `referenceDistanceM` (1 au when absent) and N the green normalisation.
double photosphereLevel(double radiusM, std::optional<double> referenceDistanceM, const data::Rows& limbDarkening);

/// The radius (solar radii, 1.1 to 8) beyond which the corona, brightened by `gain` and shown at
/// `photosphereDisplay`, falls to `target`.
double occulterRadius(double gain, double photosphereDisplay, double target);

/// A gain as the caption says it: "5,000", "2.5 million", "3 billion".
std::string gainWords(double gain);

/// The coronagraph of a frame from the site's ejection block (its display-gain keys at `time`) and its
/// star block: none while the largest gain stays below 1000 and the site has no coronagraph block.
/// `displayGain` receives the corona's display gain (1 without a coronagraph). `photosphereDisplay` is
/// the exposure times the photosphere's display level.
std::optional<StarCoronagraph> coronagraphOf(const data::CMESite* cme, const data::StarSite* star, double time,
                                             double photosphereDisplay, double& displayGain);

} // namespace space
