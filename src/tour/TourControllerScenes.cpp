/*
 * Decides which site or world plays next, at launch and when the tour moves forward or back.
 * Advancing asks in turn for the site's handover, the shuffled deck, the origin of a handover
 * sequence and then the plain rotation; going back asks the deck, the origin and the rotation.
 * Where a particular site of another world is wanted, it is left in route_ before loadPlanetOrNext
 * runs, which tries further worlds on failure. If that returns false, the loaded world plays on
 * with its own neighbouring site.
 */
#include "tour/TourController.hpp"

#include "data/DataRoot.hpp"
#include "platform/foundation/Log.hpp"
#include "tour/SceneSelection.hpp"
#include "render/HitchLog.hpp"
#include "render/Settings.hpp"
#include "render/Snapshot.hpp"
#include "renderer/Renderer.hpp"

#include <algorithm>
#include <filesystem>

namespace tour {

// The first match wins: the startPlanet setting, the flow's first scene, the last planet if it is
// still in the rotation, the first rotation world outside the group "The Sun", then fallbacks that
// give an id even when rotation and catalogue are empty.
std::string TourController::initialPlanetId() {
    const auto& bodies = catalog();
    if (const auto start = render::textSetting("startPlanet")) {
        const auto folder = data::DataRoot::worldFolder(*start);
        std::error_code error;
        // A world missing from the catalogue is still accepted if its folder holds planet.json.
        // The error_code overload makes a file system error count as absent instead of throwing.
        if (bodies.body(*start) || (folder && std::filesystem::exists(*folder / "planet.json", error))) return *start;
    }
    if (const auto first = flow_.firstScene()) {
        route_.setLaunchSite(first->second);
        return first->first;
    }
    const auto worlds = rotation();
    if (const auto last = render::textSetting("lastPlanet");
        last && std::find(worlds.begin(), worlds.end(), *last) != worlds.end()) {
        return *last;
    }
    for (const auto& id : worlds) {
        const auto body = bodies.body(id);
        if (!body || body->group != "The Sun") return id;
    }
    if (!worlds.empty()) return worlds.front();
    if (!bodies.bodies.empty()) return bodies.bodies.front().id;
    return "mars";
}

bool TourController::loadPlanet(const std::string& id, bool lastSite) {
    return render::HitchLog::time([&] { return "loadPlanet " + id; }, 0, [&] { return loadPlanetBody(id, lastSite); });
}

// Returns true once a world is loaded, which need not be the one asked for, and false when no
// candidate is left or the search comes back to the world already loaded.
bool TourController::loadPlanetOrNext(std::string id, bool lastSite) {
    std::string world = id;
    for (;;) {
        // A failure is logged and shown once; the world is not read again by this process.
        if (!SceneFlow::hasFailed(world) && loadPlanet(world, lastSite)) break;
        SceneFlow::markFailed(world);
        // A start site or index set by the caller was meant for the world that failed; kept, it
        // could be applied to the substitute.
        route_.forgetStarts();
        const auto next = flow_.worldAfter(world);
        if (!next || (world_.tour() && *next == world_.planetId())) {
            // The world on screen, if any, plays on. Without one the status stays, and as every world
            // of the rotation has failed in this process, none is left to draw the snapshots from.
            if (world_.tour()) {
                texts.statusText.clear();
            } else {
                render::Snapshot::shared().cannotBeTaken(catalog().bodies.empty() ? "no planet data found"
                                                                                  : "no world could be loaded");
            }
            return false;
        }
        world = *next;
        // Opening at the last site was asked of the first world alone, so a substitute does not
        // inherit it.
        lastSite = false;
    }
    if (world != id) texts.statusText.clear();
    return true;
}

void TourController::startNextSiteOfWorld() {
    if (!world_.tour()) {
        startSite(world_.siteIndex() + 1);
        return;
    }
    const auto& sites = world_.tour()->sites;
    auto next = playableSite(sites, world_.siteIndex() + 1, 1);
    // With sites excluded, the search starts over from the first site; otherwise the plain index +
    // 1 goes to startSite.
    if (!next && !flow_.excluded().empty()) next = playableSite(sites, 0, 1);
    startSite(next.value_or(world_.siteIndex() + 1));
}

void TourController::advanceSite() {
    const data::Tour::Site* site = currentSite();
    // When neither the world nor any after it loads, the world on screen plays its next site.
    const auto loadOrStay = [&](const std::string& id) {
        if (!loadPlanetOrNext(id, false)) startNextSiteOfWorld();
    };

    if (site && site->handover) {
        // Copied, because loading another world can replace the tour that site points into.
        const data::SiteHandover handover = *site->handover;
        // Noted before the jump, while world_ still describes the place to come back to.
        route_.enterSequence({world_.planetId(), world_.siteIndex(), static_cast<int>(world_.tour()->sites.size())});
        if (handover.planet == world_.planetId()) {
            const auto& sites = world_.tour()->sites;
            const auto found = std::find_if(sites.begin(), sites.end(), [&](const auto& s) { return s.id == handover.site; });
            if (found != sites.end()) {
                startSite(static_cast<int>(found - sites.begin()));
                return;
            }
        }
        route_.waitForSite(handover.site);
        loadOrStay(handover.planet);
        return;
    }

    if (flow_.shuffles()) {
        route_.leaveSequence();
        goToScene(flow_.advanceDeck());
        return;
    }

    if (const auto taken = route_.takeOrigin()) {
        const SceneRoute::Origin& origin = *taken;
        // From origin index 2 of 5 sites the tour resumes at index 3. From index 4 the next would
        // be 5, past the end, so the world after the origin's planet follows, not the one after
        // the planet on screen.
        const int next = origin.siteIndex + 1;
        if (next < origin.siteCount) {
            if (origin.planet == world_.planetId() && world_.tour()) {
                if (const auto found = playableSite(world_.tour()->sites, next, 1)) {
                    startSite(*found);
                    return;
                }
            }
            route_.waitForIndex(next);
            loadOrStay(origin.planet);
            return;
        }
        if (const auto after = flow_.worldAfter(origin.planet)) {
            loadOrStay(*after);
            return;
        }
    }

    advanceWithinRotation(loadOrStay);
}

void TourController::advanceWithinRotation(const std::function<void(const std::string&)>& loadOrStay) {
    if (!world_.tour()) {
        startSite(world_.siteIndex() + 1);
        return;
    }
    const int count = static_cast<int>(world_.tour()->sites.size());
    // If nothing playable is left, the index moves to the last site so that the next test sees the
    // world as finished: with 6 sites, index 3 and sites 4 and 5 excluded, it becomes 5, and 5 + 1
    // >= 6 leads on to another world.
    if (world_.siteIndex() + 1 < count && !playableSite(world_.tour()->sites, world_.siteIndex() + 1, 1)) world_.setSiteIndex(count - 1);
    if (world_.siteIndex() + 1 >= count && otherWorldsInRotation()) {
        if (const auto after = flow_.worldAfter(world_.planetId())) {
            loadOrStay(*after);
            return;
        }
    }
    startNextSiteOfWorld();
}

void TourController::startPreviousSiteOfWorld() {
    if (!world_.tour()) {
        startSite(world_.siteIndex() - 1);
        return;
    }
    const auto& sites = world_.tour()->sites;
    auto previous = playableSite(sites, world_.siteIndex() - 1, -1);
    if (!previous && !flow_.excluded().empty()) previous = playableSite(sites, static_cast<int>(sites.size()) - 1, -1);
    startSite(previous.value_or(world_.siteIndex() - 1));
}

void TourController::retreatSite() {
    if (flow_.shuffles()) {
        if (const auto card = flow_.stepBackDeck()) {
            route_.leaveSequence();
            goToScene(*card);
            return;
        }
    }
    if (const auto taken = route_.takeOrigin()) {
        const SceneRoute::Origin& origin = *taken;
        // Going back returns to the site that handed over, origin.siteIndex itself, not to the one
        // before it.
        if (origin.planet == world_.planetId()) {
            startSite(origin.siteIndex);
            return;
        }
        route_.waitForIndex(origin.siteIndex);
        if (!loadPlanetOrNext(origin.planet, false)) startPreviousSiteOfWorld();
        return;
    }
    if (!world_.tour()) {
        startSite(world_.siteIndex() - 1);
        return;
    }
    // Mirrors advanceWithinRotation: with nothing playable before this site, the index moves to 0
    // so that the previous world is tried, opening at its last site.
    if (world_.siteIndex() >= 1 && !playableSite(world_.tour()->sites, world_.siteIndex() - 1, -1)) world_.setSiteIndex(0);
    if (world_.siteIndex() == 0 && otherWorldsInRotation()) {
        if (const auto before = flow_.worldBefore(world_.planetId())) {
            if (loadPlanetOrNext(*before, true)) return;
        }
    }
    startPreviousSiteOfWorld();
}

void TourController::goToScene(const std::string& key) {
    platform::Log::system(platform::stringf("scene order shuffle: %s (deck %d of %d)", key.c_str(),
                                            flow_.deck().position + 1, static_cast<int>(flow_.deck().cards.size())));
    const std::string body = SceneSelection::sceneBody(key);
    const std::string site = SceneSelection::sceneSite(key);
    if (body == world_.planetId() && world_.tour()) {
        const auto& sites = world_.tour()->sites;
        const auto found = std::find_if(sites.begin(), sites.end(), [&](const auto& s) { return s.id == site; });
        if (found != sites.end()) {
            startSite(static_cast<int>(found - sites.begin()));
            return;
        }
    }
    // Reached for another world, and also when the current world has no site with this id; that
    // world is then loaded again.
    route_.waitForSite(site);
    if (!loadPlanetOrNext(body, false)) startNextSiteOfWorld();
}

} // namespace tour
