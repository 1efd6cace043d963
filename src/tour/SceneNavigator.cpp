/*
 * Decides which world and site play next, in either direction, and what to prepare ahead of time.
 * Moves within the loaded world go straight to the startSite hook. Moves to another world first
 * leave the wanted site or index with the route, then load the world, and startIndex collects it.
 * Both advance and retreat try their sources in a fixed order, and prefetchFollowing follows the
 * order of advance so that the prepared data fits the coming move. Worlds that fail to load are
 * marked and passed over for the rest of the process.
 */
#include "tour/SceneNavigator.hpp"

#include "data/DataRoot.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "render/frame/Snapshot.hpp"
#include "tour/SceneSelection.hpp"
#include "tour/TourSettings.hpp"

#include <algorithm>
#include <filesystem>

namespace tour {

namespace {

/// The index of the site `id` in `sites`, if there.
std::optional<int> indexOf(const std::vector<data::Tour::Site>& sites, const std::string& id) {
    const auto found = std::find_if(sites.begin(), sites.end(), [&](const auto& s) { return s.id == id; });
    if (found == sites.end()) return std::nullopt;
    return static_cast<int>(found - sites.begin());
}

} // namespace

SceneNavigator::SceneNavigator(WorldOnScreen& world, std::string planetChoice, Hooks hooks)
    : world_(world), playlist_(std::move(planetChoice)), hooks_(std::move(hooks)) {}

// Tries the configured start world, the playlist's first scene, the world played last, the first
// of the rotation outside the Sun's group, the front of the rotation, the front of the catalog,
// and finally a fixed name, so the result is never an empty fallback.
std::string SceneNavigator::initialWorld() {
    const auto& bodies = ScenePlaylist::catalog();
    if (const auto start = settings::reads().text("startPlanet")) {
        const auto folder = data::DataRoot::worldFolder(*start);
        // With an error code, a file system failure counts as a missing file and does not throw.
        std::error_code error;
        if (bodies.body(*start) || (folder && std::filesystem::exists(*folder / "planet.json", error))) return *start;
    }
    if (const auto first = playlist_.firstScene()) {
        // The scene names a site as well as a world; the route keeps the site until startIndex
        // asks for it.
        route_.setLaunchSite(first->second);
        return first->first;
    }
    const auto worlds = playlist_.rotation();
    // The remembered world counts only while it is still in the rotation.
    if (const auto last = settings::reads().text("lastPlanet");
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

// Settles the index in layers, each able to replace the one before: first or last site, the start
// the route was waiting for, the startSite setting, and the launch site. The tour must already be
// loaded.
int SceneNavigator::startIndex(bool lastSite) {
    world_.setSiteIndex(0);
    const auto& sites = world_.tour()->sites;
    const int count = static_cast<int>(sites.size());
    const bool excluding = !playlist_.excluded().empty();
    int index = lastSite ? std::max(count - 1, 0) : 0;
    // Excluded sites are skipped in the direction of travel, so entering a world of five sites
    // backwards looks from index 4 down. If none can play, the plain index stays.
    if (!world_.launchOverridesPending()) index = playableSite(sites, index, lastSite ? -1 : 1).value_or(index);
    index = route_.takeStart(sites, index, [&](int from) { return playableSite(sites, from, 1); }, excluding);
    if (world_.launchOverridesPending()) {
        const auto startSite = settings::reads().text("startSite");
        if (const auto named = startSite ? SceneRoute::siteNamed(sites, *startSite) : std::nullopt) {
            index = *named;
        } else if (excluding) {
            // The first search was left out while launch overrides were pending, so exclusions are
            // applied here when no site was named.
            index = playableSite(sites, index, 1).value_or(index);
        }
    }
    return route_.takeLaunchSite(sites, index);
}

bool SceneNavigator::loadWorldOrNext(std::string id, bool lastSite) {
    std::string world = id;
    for (;;) {
        // A failure is logged and shown once; the world is not read again by this process.
        if (!ScenePlaylist::hasFailed(world) && hooks_.loadWorld(world, lastSite)) break;
        ScenePlaylist::markFailed(world);
        // A waiting site or index belonged to the world that failed and would pick a wrong start
        // in its substitute.
        route_.forgetStarts();
        const auto next = playlist_.worldAfter(world);
        // Coming round to the world on screen ends the search without reloading it; the false
        // result tells the caller to move on within that world.
        if (!next || (world_.tour() && *next == world_.planetId())) {
            // The world on screen, if any, plays on. Without one the status stays, and as every world
            // of the rotation has failed in this process, none is left to draw the snapshots from.
            if (world_.tour()) {
                hooks_.clearStatus();
            } else {
                render::Snapshot::shared().cannotBeTaken(ScenePlaylist::catalog().bodies.empty()
                                                             ? "no planet data found"
                                                             : "no world could be loaded");
            }
            return false;
        }
        world = *next;
        // A substitute world starts at its beginning even when the first choice was to be entered
        // at its end.
        lastSite = false;
    }
    // Some other world has loaded, so the message about the failed one is taken down.
    if (world != id) hooks_.clearStatus();
    return true;
}

void SceneNavigator::loadOrStay(const std::string& id) {
    // When neither the world nor any after it loads, the world on screen plays its next site.
    if (!loadWorldOrNext(id, false)) startNextSiteOfWorld();
}

bool SceneNavigator::startSiteNamed(const std::string& world, const std::string& id) {
    // Answers for the loaded world alone. On false nothing has been started, and the caller can
    // load the world.
    if (world != world_.planetId() || !world_.tour()) return false;
    const auto index = indexOf(world_.tour()->sites, id);
    if (index) hooks_.startSite(*index);
    return index.has_value();
}

void SceneNavigator::startNextSiteOfWorld() {
    if (!world_.tour()) {
        hooks_.startSite(world_.siteIndex() + 1);
        return;
    }
    const auto& sites = world_.tour()->sites;
    auto next = playableSite(sites, world_.siteIndex() + 1, 1);
    // Wraps to the start here only when sites are excluded, so that the search also skips those at
    // the front. Otherwise the index past the end is passed to the hook.
    if (!next && !playlist_.excluded().empty()) next = playableSite(sites, 0, 1);
    hooks_.startSite(next.value_or(world_.siteIndex() + 1));
}

void SceneNavigator::advance() {
    const data::Tour::Site* site = world_.currentSite();
    if (site && site->handover) {
        // Copied, because starting a site or loading a world may replace the tour that holds the
        // original.
        const data::SiteHandover handover = *site->handover;
        if (!playHandover(handover)) {
            // Has to precede the load, during which the new world's start is chosen.
            route_.waitForSite(handover.site);
            loadOrStay(handover.planet);
        }
        return;
    }
    if (playlist_.shuffles()) {
        // In shuffle order the deck decides what follows, so the place to return to after a
        // handover is given up.
        route_.leaveSequence();
        goToScene(playlist_.advanceDeck());
        return;
    }
    if (returnFromSequence()) return;
    advanceWithinRotation();
}

bool SceneNavigator::playHandover(const data::SiteHandover& handover) {
    // The origin is noted before the start below changes the current site. The site count goes
    // with it because another world may be loaded by the time of the return.
    route_.enterSequence({world_.planetId(), world_.siteIndex(), static_cast<int>(world_.tour()->sites.size())});
    return startSiteNamed(handover.planet, handover.site);
}

bool SceneNavigator::returnFromSequence() {
    const auto taken = route_.takeOrigin();
    if (!taken) return false;
    const SceneRoute::Origin& origin = *taken;
    const int next = origin.siteIndex + 1;
    // An origin at index 2 of 5 resumes at 3; one at index 4 was the last, so the world after the
    // origin's follows.
    if (next < origin.siteCount) {
        if (origin.planet == world_.planetId() && world_.tour()) {
            if (const auto found = playableSite(world_.tour()->sites, next, 1)) {
                hooks_.startSite(*found);
                return true;
            }
        }
        route_.waitForIndex(next);
        loadOrStay(origin.planet);
        return true;
    }
    const auto after = playlist_.worldAfter(origin.planet);
    if (after) loadOrStay(*after);
    // False when no world follows; the origin has been taken by then, and advance goes on within
    // the current world.
    return after.has_value();
}

void SceneNavigator::advanceWithinRotation() {
    if (!world_.tour()) {
        hooks_.startSite(world_.siteIndex() + 1);
        return;
    }
    const int count = static_cast<int>(world_.tour()->sites.size());
    // When no later site can play, the index jumps to the last one so that the world counts as
    // finished below: at 1 of 5 with 2 to 4 excluded, it becomes 4.
    if (world_.siteIndex() + 1 < count && !playableSite(world_.tour()->sites, world_.siteIndex() + 1, 1))
        world_.setSiteIndex(count - 1);
    if (world_.siteIndex() + 1 >= count && otherWorlds()) {
        if (const auto after = playlist_.worldAfter(world_.planetId())) {
            loadOrStay(*after);
            return;
        }
    }
    startNextSiteOfWorld();
}

void SceneNavigator::startPreviousSiteOfWorld() {
    if (!world_.tour()) {
        hooks_.startSite(world_.siteIndex() - 1);
        return;
    }
    const auto& sites = world_.tour()->sites;
    auto previous = playableSite(sites, world_.siteIndex() - 1, -1);
    // The mirror of the forward wrap: with exclusions the search restarts from the last site,
    // without them the hook is given the index before the first.
    if (!previous && !playlist_.excluded().empty()) previous = playableSite(sites, static_cast<int>(sites.size()) - 1, -1);
    hooks_.startSite(previous.value_or(world_.siteIndex() - 1));
}

void SceneNavigator::retreat() {
    // The deck comes first, then an open handover sequence; each returns false without starting
    // anything when it has nowhere to go back to.
    if (stepBackInDeck() || stepBackSequence()) return;
    if (!world_.tour()) {
        hooks_.startSite(world_.siteIndex() - 1);
        return;
    }
    // The counterpart of the jump in advanceWithinRotation: with no playable site before this one,
    // the world counts as being at its start.
    if (world_.siteIndex() >= 1 && !playableSite(world_.tour()->sites, world_.siteIndex() - 1, -1))
        world_.setSiteIndex(0);
    if (world_.siteIndex() == 0 && otherWorlds()) {
        if (const auto before = playlist_.worldBefore(world_.planetId())) {
            // Enters the earlier world at its last site. It does not use loadOrStay, which would
            // answer a failure by going forwards; here a failure falls through to the previous
            // site.
            if (loadWorldOrNext(*before, true)) return;
        }
    }
    startPreviousSiteOfWorld();
}

bool SceneNavigator::stepBackInDeck() {
    if (!playlist_.shuffles()) return false;
    const auto card = playlist_.stepBackDeck();
    if (!card) return false;
    route_.leaveSequence();
    goToScene(*card);
    return true;
}

bool SceneNavigator::stepBackSequence() {
    const auto taken = route_.takeOrigin();
    if (!taken) return false;
    const SceneRoute::Origin& origin = *taken;
    if (origin.planet == world_.planetId()) {
        // Goes back to the very site that handed over, where returnFromSequence takes the one
        // after it.
        hooks_.startSite(origin.siteIndex);
        return true;
    }
    route_.waitForIndex(origin.siteIndex);
    if (!loadWorldOrNext(origin.planet, false)) startPreviousSiteOfWorld();
    return true;
}

void SceneNavigator::goToScene(const std::string& key) {
    platform::Log::system(platform::stringf("scene order shuffle: %s (deck %d of %d)", key.c_str(),
                                            playlist_.deck().position + 1, static_cast<int>(playlist_.deck().cards.size())));
    const std::string body = SceneSelection::sceneBody(key);
    const std::string site = SceneSelection::sceneSite(key);
    if (startSiteNamed(body, site)) return;
    // The site is in another world or not in this one's list, so its id waits for the load.
    route_.waitForSite(site);
    loadOrStay(body);
}

// An empty result means there is no card and the caller should go by the next rule. A pointer
// means the preparation is done and names the site to expect.
std::optional<const data::Tour::Site*> SceneNavigator::prefetchCard(const data::Tour::Site& next) {
    const auto card = playlist_.peekDeck();
    if (!card) return std::nullopt;
    const std::string body = SceneSelection::sceneBody(*card);
    const std::string siteId = SceneSelection::sceneSite(*card);
    if (body != world_.planetId()) {
        hooks_.prepareWorld(body, siteId);
        // The card's site is not in the loaded tour, so the given next site stands in for it.
        return &next;
    }
    const auto& sites = world_.tour()->sites;
    const auto index = indexOf(sites, siteId);
    const data::Tour::Site* target = index ? &sites[static_cast<std::size_t>(*index)] : &next;
    hooks_.preloadLayers(*target);
    return target;
}

std::optional<const data::Tour::Site*> SceneNavigator::prefetchSequence(const data::Tour::Site& next) {
    // Read without taking it: the origin must still be there when the tour actually returns.
    const auto& sequence = route_.origin();
    if (!sequence) return std::nullopt;
    const SceneRoute::Origin& origin = *sequence;
    const bool sitesLeft = origin.siteIndex + 1 < origin.siteCount;
    if (origin.planet != world_.planetId() && sitesLeft) {
        hooks_.prepareWorld(origin.planet, std::nullopt);
        return &next;
    }
    // The origin is in this world and has sites left, so the ordinary preloading in
    // prefetchFollowing applies.
    if (sitesLeft) return std::nullopt;
    const auto after = playlist_.worldAfter(origin.planet);
    // The origin's world is finished, so returnFromSequence will ask for the world after it;
    // nothing needs preparing if that is already on screen.
    if (after && *after != world_.planetId()) hooks_.prepareWorld(*after, std::nullopt);
    return &next;
}

const data::Tour::Site* SceneNavigator::prefetchFollowing(const data::Tour::Site& site, const data::Tour::Site& next,
                                                          bool nextInWorld) {
    // A handover outranks the deck, as it does in advance.
    if (playlist_.shuffles() && !site.handover) {
        if (const auto target = prefetchCard(next)) return *target;
    }
    if (site.handover) {
        // A handover within the loaded world needs no world prepared.
        if (site.handover->planet != world_.planetId()) hooks_.prepareWorld(site.handover->planet, site.handover->site);
        return &next;
    }
    if (const auto target = prefetchSequence(next)) return *target;
    if (!nextInWorld && otherWorlds()) {
        if (const auto after = playlist_.worldAfter(world_.planetId())) hooks_.prepareWorld(*after, std::nullopt);
    } else {
        hooks_.preloadLayers(next);
    }
    return &next;
}

} // namespace tour
