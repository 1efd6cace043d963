#include "atmosphere/EyeAdaptation.hpp"

namespace atmosphere {

void EyeAdaptation::beginSite(const data::Tour::Site&, const data::PlanetManifest&, const glm::dvec3&) {}

void EyeAdaptation::reset() {}

EyeFrame EyeAdaptation::update(const render::FrameInput&, const data::PlanetManifest&, double, double, double,
                               const std::optional<EyeProbe>&) {
    return EyeFrame::disabled();
}

} // namespace atmosphere
