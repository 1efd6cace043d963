/*
 * Loads a world into the tour and picks the site it opens on. preparePlanet starts the preparation
 * of a world ahead of need; loadPlanetBody takes that preparation if it fits, or else reads the
 * files itself, then installs manifest, planet and tour in that order and starts a site. The
 * launch overrides stay pending until the end of a successful load, because chooseStartIndex and
 * the start time both depend on them.
 */
#include "tour/TourController.hpp"

#include "data/resources/PlanetResources.hpp"
#include "overlay/OverlayStyle.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "render/DeviceClass.hpp"
#include "render/HitchLog.hpp"
#include "render/SettingsStore.hpp"
#include "renderer/Renderer.hpp"

namespace tour {

void TourController::preparePlanet(const std::string& id, const std::optional<std::string>& site) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (!renderer_) return;
    if (preparation_.id() == id) return;
    // A world that has already failed is not prepared again.
    if (failedWorlds().contains(id)) return;
    WorldPreparation::Request request;
    request.id = id;
    request.enhanced = options_.surfaceDetail != 0;
    request.site = site;
    request.launch = !cover_.covers() && !renderer_->planet();
    if (overlay::OverlaySettings::current().lowEndOverlay) {
        // The title and the switch are captured as values and the controller is not, so the
        // callback works with the state of this moment whenever it runs.
        request.prebake = [systemTitle = catalog().systemTitle(id), descriptions = overlaySwitches.descriptions](
                              const std::string& planetName, const data::Tour::Site& aimed) {
            prebakeSite(systemTitle, planetName, aimed, descriptions);
        };
    }
    preparation_.start(std::move(request), renderer_, render::DeviceClass::lowEnd());
}

bool TourController::loadPlanetBody(const std::string& id, bool lastSite) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (!renderer_) {
        texts.statusText = "No planet data";
        return false;
    }
    // The preparation must be for the same world and the same surface detail: one made with detail
    // 0 is of no use once the option is 1. A load that opens on the last site does not take one,
    // and while launch overrides are pending only a launch preparation will do.
    auto taken = preparation_.take([&](const WorldPreparation::Request& request) {
        return request.id == id && request.enhanced == (options_.surfaceDetail != 0) && !lastSite &&
               (!world_.launchOverridesPending() || request.launch);
    });

    // Both documents are read before anything of the world is installed: a world that fails leaves
    // the one on screen whole.
    std::optional<WorldFiles> files;
    if (taken) {
        files = std::move(taken->files);
    } else {
        std::string error;
        files = WorldFiles::read(id, error);
        if (!files) {
            texts.statusText = "Failed to load " + id + ": " + error;
            platform::Log::system(texts.statusText);
            return false;
        }
    }

    // The manifest goes in first, as the planet name and the resources made below are read from
    // world_.
    world_.installManifest(id, std::move(files->manifest));
    const auto body = catalog().body(id);
    music.setWorld(id, body ? body->group : "");
    announceChange();
    texts.planetName = world_.manifest()->name;
    announceChange();
    texts.systemName = catalog().systemTitle(id);
    render::settingsStore().set("lastPlanet", id);
    renderer_->setPlanet(taken ? std::move(taken->resources)
                               : data::PlanetResources::make(*world_.manifest(), files->folder, renderer_->device()));
    world_.installTour(std::move(files->tour));
    frames_.forgetBlocks();

    startSite(chooseStartIndex(lastSite));

    // This comes after startSite, so that the start time is set on the site that was just started.
    // The overrides are spent last, since chooseStartIndex still had to see them pending.
    if (world_.launchOverridesPending()) {
        world_.setSiteTime(render::settingsStore().doubleValue("startTime"));
        if (render::settingsStore().boolean("startPaused")) isPaused = true;
        world_.spendLaunchOverrides();
    }
    return true;
}

// Settles the index in stages, each of which may replace the result of the one before: first or
// last site, playable site, route, launch settings, launch site. With 5 sites and lastSite set it
// begins at 4 and searches backwards.
int TourController::chooseStartIndex(bool lastSite) {
    world_.setSiteIndex(0);
    const auto& sites = world_.tour()->sites;
    const int count = static_cast<int>(sites.size());
    // An empty tour would give -1 here; the lower bound keeps it at 0.
    int index = lastSite ? std::max(count - 1, 0) : 0;
    if (!world_.launchOverridesPending()) index = playableSite(sites, index, lastSite ? -1 : 1).value_or(index);
    index = route_.takeStart(sites, index, [&](int from) { return playableSite(sites, from, 1); },
                             !flow_.excluded().empty());
    if (world_.launchOverridesPending()) {
        const auto startSite = render::settingsStore().string("startSite");
        // A site named in the settings is taken as it is, even if it is not playable. Only without
        // a match do exclusions move the index forward to a playable site.
        if (const auto named = startSite ? SceneRoute::siteNamed(sites, *startSite) : std::nullopt) {
            index = *named;
        } else if (!flow_.excluded().empty()) {
            index = playableSite(sites, index, 1).value_or(index);
        }
    }
    return route_.takeLaunchSite(sites, index);
}

} // namespace tour
