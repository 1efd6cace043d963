#include "atmosphere/EyeAdaptation.hpp"

namespace atmosphere {

EyeFrame EyeAdaptation::update(const render::FrameInput&, const data::PlanetManifest&, double, double, double,
                               const std::optional<EyeProbe>&) {
    return {};
}

} // namespace atmosphere
