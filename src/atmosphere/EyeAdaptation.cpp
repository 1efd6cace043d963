#include "atmosphere/EyeAdaptation.hpp"

#include <cmath>

namespace atmosphere {

void EyeAdaptation::beginSite(const data::Tour::Site&, const data::PlanetManifest&, const glm::dvec3&) {}

void EyeAdaptation::reset() {}

EyeFrame EyeAdaptation::update(const render::FrameInput&, const data::PlanetManifest&, double, double, double,
                               const std::optional<EyeProbe>&) {
    return EyeFrame::disabled();
}

double EyeAdaptation::limitingMagnitude(double background) {
    // Nanolamberts; a dark-adapted eye sees no darker background than 5e-5 cd/m².
    constexpr double cdm2PerNanolambert = 3.183e-6;
    const bool dark = !std::isfinite(background) || background <= 5e-5;
    const double Bn = dark ? 15.708451146716936 : background / cdm2PerNanolambert;
    const bool scotopic = Bn < 1500;
    const double c1 = scotopic ? 1.5848931924611106e-10 : 4.466835921509635e-9;
    const double c2 = scotopic ? 0.012589254117941675 : 1.2589254117941674e-6;
    const double s = 1 + std::sqrt(c2 * Bn);
    // The threshold in foot-candles, in lux, against the 2.54e-6 lux of a magnitude 0 star.
    const double thresholdLux = c1 * s * s * 10.764;
    return -2.5 * std::log10(thresholdLux / 2.54e-6);
}

} // namespace atmosphere
