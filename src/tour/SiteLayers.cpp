/*
 * Switches a world's layer textures as sites change: `activate` hands over the layers of the
 * starting site, and `evictUnused` collects the files still needed and has the rest let go. Both
 * run inside a timing call of the hitch log.
 */
#include "tour/SiteLayers.hpp"

#include "data/resources/PlanetResources.hpp"
#include "render/diagnostics/HitchLog.hpp"

#include <set>
#include <string>

namespace tour {

const std::vector<data::PlanetManifest::Layer>& SiteLayers::of(const data::Tour::Site& site) {
    // Static because a reference is returned; a local list would be gone by then.
    static const std::vector<data::PlanetManifest::Layer> none;
    return site.layers ? *site.layers : none;
}

void SiteLayers::activate(data::PlanetResources& planet, const data::Tour::Site& site) {
    render::HitchLog::time([&] { return "startSite " + site.id + " activate"; }, 0, [&] { planet.activate(of(site)); });
}

void SiteLayers::evictUnused(data::PlanetResources& planet, const data::Tour::Site& site,
                             const data::Tour::Site& next) {
    render::HitchLog::time([] { return std::string("startSite evict"); }, 0, [&] {
        std::set<std::string> keep;
        const auto add = [&](const data::PlanetManifest::Layer& layer) {
            for (auto& file : layer.textureFiles()) keep.insert(std::move(file));
        };
        for (const auto& layer : of(site)) add(layer);
        for (const auto& layer : of(next)) add(layer);
        for (const auto& loaded : planet.globalLayers()) add(loaded.descriptor);
        // The set must be complete by now, since a file missing from it counts as unused.
        planet.evict(keep);
    });
}

} // namespace tour
