/*
 * Turns a world id into a running site. A load takes a prepared world or reads one on the spot,
 * installs it and starts the site that navigator_ picks. Starting a site activates its layers,
 * finds the site to load ahead, resets clock and quality, and then gives the new scene to camera
 * path, renderer, labels and overlay. Until its files have been read, a load leaves the current
 * world untouched, so a failure returns false with that world still in place.
 */
#include "tour/TourController.hpp"

#include "data/resources/PlanetResources.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "render/diagnostics/HitchLog.hpp"
#include "renderer/Renderer.hpp"
#include "tour/SiteLayers.hpp"
#include "tour/TourSettings.hpp"

// The tour controller's worlds, sites and requested scene changes.

namespace tour {

// ---- Worlds and sites ---------------------------------------------------------------------------

void TourController::preparePlanet(const std::string& id, const std::optional<std::string>& site) {
    NIMBREL_ASSERT_MAIN_THREAD();
    // Nothing is started without a renderer, for a world already in preparation, or for one that
    // failed before.
    if (!renderer_ || preparation_.id() == id || failedWorlds().contains(id)) return;
    WorldPreparation::Request request;
    request.id = id;
    request.enhanced = options_.surfaceDetail != 0;
    request.site = site;
    // Marks a preparation asked for while no cover is up and the renderer has no planet yet;
    // loadPlanetBody insists on this mark while launch overrides are pending.
    request.launch = !cover_.covers() && !renderer_->planet();
    if (overlay::OverlaySettings::current().lowEndOverlay) {
        request.prebake = [systemTitle = catalog().systemTitle(id), descriptions = overlay_.switches.descriptions](
                              const std::string& planetName, const data::Tour::Site& aimed) {
            TourOverlay::prebakeSite(systemTitle, planetName, aimed, descriptions);
        };
    }
    preparation_.start(std::move(request), renderer_);
}

bool TourController::loadPlanet(const std::string& id, bool lastSite) {
    // The timing wrapper hands back the body's result, so a failed load still reaches the caller
    // as false.
    return render::HitchLog::time([&] { return "loadPlanet " + id; }, 0, [&] { return loadPlanetBody(id, lastSite); });
}

bool TourController::loadPlanetBody(const std::string& id, bool lastSite) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (!renderer_) {
        overlay_.texts.statusText = "No planet data";
        return false;
    }
    const bool enhanced = options_.surfaceDetail != 0;
    auto taken = preparation_.take([&](const WorldPreparation::Request& request) {
        return request.id == id && request.enhanced == enhanced && !lastSite &&
               (!world_.launchOverridesPending() || request.launch);
    });
    // Noted before readWorldHere may fill `taken` too; after that the two cases could no longer be
    // told apart by has_value.
    const bool prepared = taken.has_value();
    // Both documents are read before anything of the world is installed: a world that fails leaves
    // the one on screen whole.
    if (!taken) taken = readWorldHere(id);
    // readWorldHere has already put the reason into the status text and the log.
    if (!taken) return false;
    installWorld(id, std::move(*taken), prepared);
    startSite(navigator_.startIndex(lastSite));
    // The overrides follow startSite because startSiteBody sets the site time to 0, which would
    // wipe out a start time set earlier.
    if (world_.launchOverridesPending()) {
        world_.setSiteTime(settings::reads().number("startTime").value_or(0));
        if (settings::reads().flag("startPaused")) isPaused = true;
        world_.spendLaunchOverrides();
    }
    return true;
}

std::optional<WorldPreparation::Prepared> TourController::readWorldHere(const std::string& id) {
    std::string error;
    auto files = data::WorldFiles::read(id, error);
    if (!files) {
        overlay_.texts.statusText = "Failed to load " + id + ": " + error;
        platform::Log::system(overlay_.texts.statusText);
        return std::nullopt;
    }
    // The resources stay null here; installWorld makes them from the manifest when the world was
    // not prepared.
    return WorldPreparation::Prepared{std::move(*files), nullptr};
}

// The order matters: the manifest is installed before its name is shown and before resources are
// made from it, and the tour is in place before the caller asks for a start index.
void TourController::installWorld(const std::string& id, WorldPreparation::Prepared world, bool prepared) {
    world_.installManifest(id, std::move(world.files.manifest));
    const auto body = catalog().body(id);
    music.setWorld(id, body ? body->group : "");
    overlay_.showWorld(world_.manifest()->name, catalog().systemTitle(id));
    settings::store().set("lastPlanet", id);
    renderer_->setPlanet(prepared ? std::move(world.resources)
                                  : data::PlanetResources::make(*world_.manifest(), world.files.folder,
                                                                renderer_->device()));
    world_.installTour(std::move(world.files.tour));
    // The blocks gathered so far belong to the former world and must not be carried into this one.
    frames_.forgetBlocks();
}

void TourController::startSite(int index) {
    render::HitchLog::time([] { return std::string("startSite total"); }, 0, [&] { startSiteBody(index); });
}

void TourController::startSiteBody(int index) {
    const data::Tour::Site* entered = world_.enterSite(index);
    // Without a site at this index, layers, clock and texts all stay as they are.
    if (!entered) return;
    const data::Tour::Site& site = *entered;
    platform::Log::system(platform::stringf("scene %s/%s starts", world_.planetId().c_str(), site.id.c_str()));
    // Without a planet only the layer work is skipped; clock, texts and transition still start.
    const auto planet = renderer_ ? renderer_->planet() : nullptr;
    if (planet) SiteLayers::activate(*planet, site);
    const Following following = prefetchFollowing(site);
    const data::Tour::Site& target = *following.target;
    // Eviction waits until the target is known, as it is given both the site that starts and the
    // one being loaded ahead.
    if (planet) SiteLayers::evictUnused(*planet, site, target);

    // The clock and the quality bookkeeping start again.
    const double now = platform::mediaTime();
    world_.setSiteTime(0);
    quality_.startSite(now);
    startSiteScene(site, following);
    world_.countSiteStart();
    // `now` was read before the scene was set up and the clock is read again here, so the
    // transition learns both moments.
    transition_.siteStarts(cover_.covers(), frames_.framesSourced(), now, platform::mediaTime());
}

void TourController::startSiteScene(const data::Tour::Site& site, const Following& following) {
    const data::Tour::Site& target = *following.target;
    frames_.startPath(site);
    if (renderer_) renderer_->beginSite(frames_.siteStep(site, target, world_.manifestIfAny(), options_.surfaceDetail != 0));
    // Labels of the previous site must not keep their slots and fades into this one.
    overlay_.labels().forgetLayout();

    // One reading of the wall clock serves the scene and the texts, so the dates in the texts
    // match the sky that is drawn.
    const double date = platform::wallClock();
    frames_.startScene(site, world_.manifestIfAny(), date);
    overlay_.labels().forgetSpacePlan();
    overlay_.showSite(site, date);
    if (overlay::OverlaySettings::current().lowEndOverlay) {
        // The tour does not wrap here: at index 4 of 5 sites, 5 < 5 is false and no next site is
        // prebaked.
        const bool nextInTour = world_.siteIndex() + 1 < static_cast<int>(world_.tour()->sites.size());
        overlay_.lowEndSiteStart(site, following.nextInWorld && nextInTour ? &target : nullptr);
    }
}

TourController::Following TourController::prefetchFollowing(const data::Tour::Site& site) {
    // The site that follows in this world, and what to load ahead for the scene after this one.
    const auto& sites = world_.tour()->sites;
    const int count = static_cast<int>(sites.size());
    const std::optional<int> nextPlayable = navigator_.playableSite(sites, world_.siteIndex() + 1, 1);
    // Without a playable site further on, the index falls back to the next one and wraps: from
    // index 4 of 5 it is 5 % 5 = 0. The returned flag is then false, which tells the caller that
    // the target does not simply follow in this world.
    const int next = nextPlayable.value_or(world_.siteIndex() + 1);
    const data::Tour::Site& following = sites[static_cast<std::size_t>(next % count)];
    return {navigator_.prefetchFollowing(site, following, nextPlayable.has_value()), nextPlayable.has_value()};
}

// ---- Scene changes ------------------------------------------------------------------------------

void TourController::requestChange(const PendingChange& change) {
    transition_.request(change, cover_.covers(), platform::mediaTime());
}

} // namespace tour
