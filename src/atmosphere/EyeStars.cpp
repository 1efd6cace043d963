/*
 * Counts the stars a dark-adapted eye could pick out in one frame. Each star's direction goes from
 * the celestial frame to the body-fixed one, then to the camera's east-north-up axes and onto the
 * image plane. Stars out of view or hidden are dropped first; the rest are compared with a
 * threshold set by the background grid plus the Sun's glare. No state is kept, so the field's
 * view, bodies and background must belong to the same frame.
 */
#include "atmosphere/EyeStars.hpp"

#include "platform/foundation/Angles.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

namespace atmosphere {

namespace {

using platform::degreesPerRadian;

// The background grid at a point of the image plane: bilinear between the cell centres.
double backgroundAt(std::span<const float> bg, double px, double py, double tanH, double aspect) {
    // Half a cell is taken off because samples sit at cell centres: px = 0 gives 7.5, midway
    // between columns 7 and 8. Row 0 is the top of the picture.
    const double gx = std::clamp((px / (aspect * tanH) + 1) * 0.5 * 16 - 0.5, 0.0, 15.0);
    const double gy = std::clamp((1 - py / tanH) * 0.5 * 9 - 0.5, 0.0, 8.0);
    // Stopping one short of the last cell keeps i0 + 1 inside the grid; at gx = 15, fx becomes 1
    // and the last column counts fully.
    const int i0 = std::min(int(gx), 14);
    const int j0 = std::min(int(gy), 7);
    const double fx = gx - i0, fy = gy - j0;
    auto at = [&](int row, int column) { return double(bg[std::size_t(16 * row + column)]); };
    return (1 - fy) * ((1 - fx) * at(j0, i0) + fx * at(j0, i0 + 1)) +
           fy * ((1 - fx) * at(j0 + 1, i0) + fx * at(j0 + 1, i0 + 1));
}

bool bodyHides(std::span<const BodyENU> bodies, const glm::dvec3& v) {
    for (const BodyENU& body : bodies) {
        const double along = glm::dot(v, body.p);
        if (!(along > 0)) continue;
        const glm::dvec3 offset = body.p - v * along;
        if (glm::dot(offset, offset) < body.r2) return true;
    }
    return false;
}

// Whether the star is in the view, not hidden, and its light after extinction reaches the eye's
// threshold against the background and the Sun's glare where it stands.
bool visible(const EyeStar& star, const StarField& f) {
    const glm::dvec3 c(star.x, star.y, star.z);
    const glm::dvec3 b(glm::dot(f.icrfToBody[0], c), glm::dot(f.icrfToBody[1], c), glm::dot(f.icrfToBody[2], c));
    const glm::dvec3 v(glm::dot(f.east, b), glm::dot(f.north, b), glm::dot(f.up, b));
    const EyeView& view = *f.view;
    const double w = glm::dot(v, view.forward);
    if (!(w > 0)) return false;
    const double px = glm::dot(v, view.right) / w, py = glm::dot(v, view.up) / w;
    if (!(std::abs(px) < f.aspect * f.tanH && std::abs(py) < f.tanH)) return false;
    if (view.groundHides(v) || bodyHides(f.bodies, v)) return false;
    double B = backgroundAt(f.background, px, py, f.tanH, f.aspect);
    if (f.eSun > 0) {
        const double theta = std::acos(std::clamp(glm::dot(v, view.sunENU), -1.0, 1.0)) * degreesPerRadian;
        // The half-degree floor keeps the glare finite for a star on the Sun's disc.
        const double spread = std::max(theta, 0.5);
        B += 10 * f.eSun / (spread * spread);
    }
    // The floor on v.z limits the air path to about 16.7 verticals and keeps a star below the
    // horizontal from being brightened.
    const double T = f.tau > 0 ? std::exp(-f.tau / std::max(v.z, 0.06)) : 1.0;
    return starThresholdLux(B) <= double(star.flux) * magnitudeZeroLux * T;
}

} // namespace

double starThresholdLux(double background) {
    // Nanolamberts; a dark-adapted eye sees no darker background than 5e-5 cd/m².
    constexpr double cdm2PerNanolambert = 3.183e-6;
    const bool dark = !std::isfinite(background) || background <= 5e-5;
    const double Bn = dark ? 15.708451146716936 : background / cdm2PerNanolambert;
    const bool scotopic = Bn < 1500;
    const double c1 = scotopic ? 1.5848931924611106e-10 : 4.466835921509635e-9;
    const double c2 = scotopic ? 0.012589254117941675 : 1.2589254117941674e-6;
    const double s = 1 + std::sqrt(c2 * Bn);
    // Foot-candles to lux.
    return c1 * s * s * 10.764;
}

int countVisibleStars(std::span<const EyeStar> stars, const StarField& field) {
    // -1 means the frame cannot be counted, unlike 0 stars; 144 is the 16 x 9 cells that
    // backgroundAt indexes.
    if (!field.view || field.background.size() < 144) return -1;
    int count = 0;
    for (const EyeStar& star : stars)
        if (visible(star, field)) ++count;
    return count;
}

} // namespace atmosphere
