#pragma once

#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"

#include <vector>

namespace data {
class PlanetResources;
}

namespace tour {

/// The layer textures of a world's sites: the ones a site shows, made active when it starts, and the
/// letting go of those neither the site nor the scene after it needs. Main thread.
class SiteLayers {
public:
    /// The layers `site` shows (none when it names none).
    static const std::vector<data::PlanetManifest::Layer>& of(const data::Tour::Site& site);
    /// Makes the layers of `site` the active ones of `planet`.
    static void activate(data::PlanetResources& planet, const data::Tour::Site& site);
    /// Lets go of the textures of `planet` that neither `site`, `next` nor the world's own layers use.
    static void evictUnused(data::PlanetResources& planet, const data::Tour::Site& site, const data::Tour::Site& next);
};

} // namespace tour
