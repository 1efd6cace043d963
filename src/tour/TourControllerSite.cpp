/*
 * Enters a site and gets ready for the one after it. startSiteBody makes the site current,
 * activates its layers, chooses and prefetches what follows, evicts other layers, resets clock and
 * quality, then hands the site to camera path, renderer, labels, scene and texts and starts the
 * fade. prefetchFollowing and prefetchCard apply the priorities by which the tour advances:
 * handover, deck, origin, rotation. Prefetching has to come before eviction, because its result
 * decides which layers are kept.
 */
#include "tour/TourController.hpp"

#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/GrandTourPath.hpp"
#include "data/decoders/JourneyText.hpp"
#include "data/resources/PlanetResources.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/view/View.hpp"
#include "render/DeviceClass.hpp"
#include "render/FrameRate.hpp"
#include "render/HitchLog.hpp"
#include "render/Settings.hpp"
#include "renderer/Renderer.hpp"
#include "tour/SceneSelection.hpp"

#include <algorithm>
#include <climits>
#include <set>

namespace tour {

namespace {

// The empty list is static because the function returns a reference, which has to outlive the
// call.
const std::vector<data::PlanetManifest::Layer>& layersOf(const data::Tour::Site& site) {
    static const std::vector<data::PlanetManifest::Layer> none;
    return site.layers ? *site.layers : none;
}

} // namespace

void TourController::startSite(int index) {
    render::HitchLog::time([] { return std::string("startSite total"); }, 0, [&] { startSiteBody(index); });
}

void TourController::startSiteBody(int index) {
    const data::Tour::Site* entered = world_.enterSite(index);
    if (!entered) return;
    const data::Tour::Site& site = *entered;
    const auto& sites = world_.tour()->sites;
    const int count = static_cast<int>(sites.size());
    platform::Log::system(platform::stringf("scene %s/%s starts", world_.planetId().c_str(), site.id.c_str()));
    const auto planet = renderer_ ? renderer_->planet() : nullptr;

    if (planet) {
        render::HitchLog::time([&] { return "startSite " + site.id + " activate"; }, 0,
                               [&] { planet->activate(layersOf(site)); });
    }
    // The site that follows in this world, and what to load ahead for the scene after this one.
    const std::optional<int> nextPlayable = playableSite(sites, world_.siteIndex() + 1, 1);
    const int next = nextPlayable.value_or(world_.siteIndex() + 1);
    // The modulo wraps past the last site: with 6 sites and index 5, next is 6 and following is
    // site 0.
    const data::Tour::Site& following = sites[static_cast<std::size_t>(next % count)];
    // Each path of prefetchFollowing returns a site of this world and not null, so the dereference
    // holds. If the next scene lies in another world, the result is still the local following
    // site.
    const data::Tour::Site& target = *prefetchFollowing(site, following, nextPlayable.has_value());

    if (planet) evictUnusedLayers(*planet, site, target);

    // The clock and the quality bookkeeping start again.
    const double now = platform::mediaTime();
    world_.setSiteTime(0);
    quality_.startSite(now, qualitySituation());

    frames_.startPath(site);
    if (renderer_) renderer_->beginSite(siteStep(site, target));
    // Labels of the previous site must not keep their slots and fades into this one.
    labels_.forgetLayout();

    // One wall-clock reading serves the scene and both expanded texts, so that they describe the
    // same moment.
    const double date = platform::wallClock();
    frames_.startScene(site, world_.manifestIfAny(), date);
    labels_.forgetSpacePlan();
    announceChange();
    texts.siteName = site.name;
    announceChange();
    texts.siteSubtitle = data::JourneyText::expand(site.subtitle.value_or(""), date);
    announceChange();
    texts.siteDescription = data::JourneyText::expand(site.description, date);
    if (overlay::OverlaySettings::current().lowEndOverlay) lowEndSiteStart(site, nextPlayable ? &target : nullptr);

    world_.countSiteStart();
    // The variable now was read before the scene was set up and the last argument is read here, so
    // the fade can tell how long the work between them took.
    fade_.siteStarts(cover_.covers(), change_.holdsBlack(), frames_.framesSourced(), now, platform::mediaTime());
}

render::SiteStep TourController::siteStep(const data::Tour::Site& site, const data::Tour::Site& target) const {
    // The step carries pointers to the sites, not copies, so it must not be used after the tour
    // that owns them is gone.
    render::SiteStep step;
    step.site = &site;
    step.manifest = world_.manifestIfAny();
    step.sunDirection = frames_.sunDirection();
    step.enhanced = options_.surfaceDetail != 0;
    // The low-end class loads the sky bodies of this site and of the one after it ahead.
    if (render::DeviceClass::lowEnd()) step.prefetch = {&site, &target};
    return step;
}

void TourController::evictUnusedLayers(data::PlanetResources& planet, const data::Tour::Site& site,
                                       const data::Tour::Site& next) {
    render::HitchLog::time([] { return std::string("startSite evict"); }, 0, [&] {
        std::set<std::string> keep;
        const auto add = [&](const data::PlanetManifest::Layer& layer) {
            for (auto& file : layer.textureFiles()) keep.insert(std::move(file));
        };
        for (const auto& layer : layersOf(site)) add(layer);
        for (const auto& layer : layersOf(next)) add(layer);
        // Layers in globalLayers are kept even if neither site lists them.
        for (const auto& loaded : planet.globalLayers()) add(loaded.descriptor);
        planet.evict(keep);
    });
}

// nullopt means there is no card and lets prefetchFollowing go on with its other rules. A card in
// another world prepares that world but returns next, so that eviction still has a site of this
// world to keep.
std::optional<const data::Tour::Site*> TourController::prefetchCard(const data::Tour::Site& next) {
    const auto card = flow_.peekDeck();
    if (!card) return std::nullopt;
    const std::string body = SceneSelection::sceneBody(*card);
    const std::string siteId = SceneSelection::sceneSite(*card);
    if (body != world_.planetId()) {
        preparePlanet(body, siteId);
        return &next;
    }
    const data::Tour::Site* target = &next;
    const auto& sites = world_.tour()->sites;
    const auto found = std::find_if(sites.begin(), sites.end(), [&](const auto& s) { return s.id == siteId; });
    // If this world has no site with the card's id, next remains the target and is preloaded
    // instead.
    if (found != sites.end()) target = &*found;
    if (renderer_ && renderer_->planet()) renderer_->planet()->preload(layersOf(*target));
    return target;
}

const data::Tour::Site* TourController::prefetchFollowing(const data::Tour::Site& site, const data::Tour::Site& next,
                                                          bool nextInWorld) {
    if (flow_.shuffles() && !site.handover) {
        if (const auto target = prefetchCard(next)) return *target;
    }
    if (site.handover) {
        if (site.handover->planet != world_.planetId()) preparePlanet(site.handover->planet, site.handover->site);
        return &next;
    }
    if (const auto& sequence = route_.origin()) {
        const SceneRoute::Origin& origin = *sequence;
        // With origin index 4 of 5 sites, 4 + 1 < 5 is false, so the world after the origin's
        // planet counts. If sites are left and the origin is this world, neither branch below
        // applies and the rotation rule decides.
        const bool sitesLeft = origin.siteIndex + 1 < origin.siteCount;
        if (origin.planet != world_.planetId() && sitesLeft) {
            preparePlanet(origin.planet, std::nullopt);
            return &next;
        }
        if (!sitesLeft) {
            const auto after = flow_.worldAfter(origin.planet);
            if (after && *after != world_.planetId()) preparePlanet(*after, std::nullopt);
            return &next;
        }
    }
    // With no further playable site here and other worlds in the rotation, the next planet is
    // prepared. Otherwise the following site's layers are loaded, also when the tour wraps around
    // within one world.
    if (!nextInWorld && otherWorldsInRotation()) {
        if (const auto after = flow_.worldAfter(world_.planetId())) preparePlanet(*after, std::nullopt);
    } else if (renderer_ && renderer_->planet()) {
        renderer_->planet()->preload(layersOf(next));
    }
    return &next;
}

} // namespace tour
