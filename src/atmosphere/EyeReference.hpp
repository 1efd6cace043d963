#pragma once

#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"

#include <glm/vec3.hpp>

#include <optional>
#include <vector>

namespace atmosphere {

/// A site's reference ground luminance: the median, over the site's camera path sampled at whole
/// seconds, of the mean ground luminance of every frame that sees enough ground and not the Sun.
struct SiteReference {
    /// cd/m²; none when no frame qualified.
    std::optional<double> value;
    /// Frames that qualified.
    int kept = 0;
    /// Frames sampled.
    int total = 0;
};

/// The site times the reference samples: every whole second of the site, and its end when that lies
/// more than a microsecond past the last whole second.
std::vector<double> referencePoseTimes(double duration);

/// The median of `values` (the mean of the middle two for an even count); none when empty.
std::optional<double> median(std::vector<double> values);

/// The reference of `site` on `manifest` with the Sun towards `sunDirection` (body-fixed), seen at
/// width / height `aspect`. Uses only its arguments: safe on any thread.
SiteReference siteReference(const data::Tour::Site& site, const data::PlanetManifest& manifest,
                            const glm::dvec3& sunDirection, double aspect);

} // namespace atmosphere
