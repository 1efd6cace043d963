#include "tour/TourController.hpp"

#include "data/DataRoot.hpp"
#include "data/ReleaseGate.hpp"
#include "render/HitchLog.hpp"
#include "render/Settings.hpp"
#include "render/Snapshot.hpp"
#include "renderer/Renderer.hpp"

#include <algorithm>
#include <filesystem>

namespace tour {

const data::BodyCatalog& TourController::catalog() {
    static const data::BodyCatalog catalog = data::BodyCatalog::load();
    return catalog;
}

namespace {

std::set<std::string>& failed() {
    static std::set<std::string> worlds;
    return worlds;
}

} // namespace

const std::set<std::string>& TourController::failedWorlds() { return failed(); }

void TourController::forgetFailedWorlds() { failed().clear(); }

std::vector<std::string> TourController::rotation() const {
    auto worlds = catalog().rotation(planetChoice_);
    std::erase_if(worlds, [&](const std::string& id) { return excludedBodies_.contains(id) || failed().contains(id); });
    return worlds;
}

std::optional<std::string> TourController::worldAfter(const std::string& id) const {
    // Walked in the rotation with the failed worlds still in it, so that the world after a failed one
    // is the one that follows it, not the first.
    auto worlds = catalog().rotation(planetChoice_);
    std::erase_if(worlds, [&](const std::string& world) { return excludedBodies_.contains(world); });
    const auto found = std::find(worlds.begin(), worlds.end(), id);
    const long index = found == worlds.end() ? -1 : found - worlds.begin();
    const long count = static_cast<long>(worlds.size());
    for (long step = 1; step <= count; ++step) {
        const auto& world = worlds[static_cast<std::size_t>((index + step) % count)];
        if (!failed().contains(world)) return world;
    }
    return std::nullopt;
}

std::optional<std::string> TourController::worldBefore(const std::string& id) const {
    auto worlds = catalog().rotation(planetChoice_);
    std::erase_if(worlds, [&](const std::string& world) { return excludedBodies_.contains(world); });
    const auto found = std::find(worlds.begin(), worlds.end(), id);
    const long index = found == worlds.end() ? 0 : found - worlds.begin();
    const long count = static_cast<long>(worlds.size());
    for (long step = 1; step <= count; ++step) {
        const auto& world = worlds[static_cast<std::size_t>(((index - step) % count + count) % count)];
        if (!failed().contains(world)) return world;
    }
    return std::nullopt;
}

std::optional<int> TourController::playableSite(const std::vector<data::Tour::Site>& sites, int index,
                                                int step) const {
    const auto& gate = data::ReleaseGate::shared();
    for (; index >= 0 && index < static_cast<int>(sites.size()); index += step) {
        const auto& site = sites[static_cast<std::size_t>(index)];
        if (site.sequenceOnly.value_or(false)) continue;
        const std::string key = currentPlanetId_ + "/" + site.id;
        if (gate.hidesSite(key)) continue;
        if (!excludedScenes_.empty() && excludedScenes_.contains(key)) continue;
        return index;
    }
    return std::nullopt;
}

std::string TourController::initialPlanetId() {
    const auto& bodies = catalog();
    if (const auto start = render::textSetting("startPlanet")) {
        const auto folder = data::DataRoot::worldFolder(*start);
        std::error_code error;
        if (bodies.body(*start) || (folder && std::filesystem::exists(*folder / "planet.json", error))) return *start;
    }
    if (const auto first = firstSceneOfOrder()) {
        launchSite_ = first->second;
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

bool TourController::loadPlanetOrNext(std::string id, bool lastSite) {
    std::string world = id;
    for (;;) {
        // A failure is logged and shown once; the world is not read again by this process.
        if (!failed().contains(world) && loadPlanet(world, lastSite)) break;
        failed().insert(world);
        pendingStart_.reset();
        launchSite_.reset();
        const auto next = worldAfter(world);
        if (!next || (tour_ && *next == currentPlanetId_)) {
            // The world on screen, if any, plays on. Without one the status stays, and as every world
            // of the rotation has failed in this process, none is left to draw the snapshots from.
            if (tour_) {
                statusText.clear();
            } else {
                render::Snapshot::shared().cannotBeTaken(catalog().bodies.empty() ? "no planet data found"
                                                                                  : "no world could be loaded");
            }
            return false;
        }
        world = *next;
        lastSite = false;
    }
    if (world != id) statusText.clear();
    return true;
}

void TourController::startNextSiteOfWorld() {
    if (!tour_) {
        startSite(siteIndex_ + 1);
        return;
    }
    const auto& sites = tour_->sites;
    auto next = playableSite(sites, siteIndex_ + 1, 1);
    if (!next && !excludedScenes_.empty()) next = playableSite(sites, 0, 1);
    startSite(next.value_or(siteIndex_ + 1));
}

void TourController::advanceSite() {
    const data::Tour::Site* site = currentSite();
    // When neither the world nor any after it loads, the world on screen plays its next site.
    const auto loadOrStay = [&](const std::string& id) {
        if (!loadPlanetOrNext(id, false)) startNextSiteOfWorld();
    };

    if (site && site->handover) {
        const data::SiteHandover handover = *site->handover;
        if (!sequenceOrigin_) {
            sequenceOrigin_ = SequenceOrigin{currentPlanetId_, siteIndex_, static_cast<int>(tour_->sites.size())};
        }
        if (handover.planet == currentPlanetId_) {
            const auto& sites = tour_->sites;
            const auto found = std::find_if(sites.begin(), sites.end(), [&](const auto& s) { return s.id == handover.site; });
            if (found != sites.end()) {
                startSite(static_cast<int>(found - sites.begin()));
                return;
            }
        }
        pendingStart_ = PendingStart{handover.site, std::nullopt};
        loadOrStay(handover.planet);
        return;
    }

    if (sceneOrder_ == SceneOrder::shuffle && !includedScenes_.empty()) {
        sequenceOrigin_.reset();
        goToScene(advanceDeck());
        return;
    }

    if (sequenceOrigin_) {
        const SequenceOrigin origin = *sequenceOrigin_;
        sequenceOrigin_.reset();
        const int next = origin.siteIndex + 1;
        if (next < origin.siteCount) {
            if (origin.planet == currentPlanetId_ && tour_) {
                if (const auto found = playableSite(tour_->sites, next, 1)) {
                    startSite(*found);
                    return;
                }
            }
            pendingStart_ = PendingStart{std::nullopt, next};
            loadOrStay(origin.planet);
            return;
        }
        if (const auto after = worldAfter(origin.planet)) {
            loadOrStay(*after);
            return;
        }
    }

    advanceWithinRotation(loadOrStay);
}

bool TourController::otherWorldsInRotation() const {
    const auto worlds = rotation();
    return worlds.size() > 1 || (worlds.size() == 1 && worlds.front() != currentPlanetId_);
}

void TourController::advanceWithinRotation(const std::function<void(const std::string&)>& loadOrStay) {
    if (!tour_) {
        startSite(siteIndex_ + 1);
        return;
    }
    const int count = static_cast<int>(tour_->sites.size());
    if (siteIndex_ + 1 < count && !playableSite(tour_->sites, siteIndex_ + 1, 1)) siteIndex_ = count - 1;
    if (siteIndex_ + 1 >= count && otherWorldsInRotation()) {
        if (const auto after = worldAfter(currentPlanetId_)) {
            loadOrStay(*after);
            return;
        }
    }
    startNextSiteOfWorld();
}

void TourController::startPreviousSiteOfWorld() {
    if (!tour_) {
        startSite(siteIndex_ - 1);
        return;
    }
    const auto& sites = tour_->sites;
    auto previous = playableSite(sites, siteIndex_ - 1, -1);
    if (!previous && !excludedScenes_.empty()) previous = playableSite(sites, static_cast<int>(sites.size()) - 1, -1);
    startSite(previous.value_or(siteIndex_ - 1));
}

void TourController::retreatSite() {
    if (sceneOrder_ == SceneOrder::shuffle && !includedScenes_.empty() && deck_.stepBack()) {
        sequenceOrigin_.reset();
        saveDeck();
        goToScene(deck_.cards[static_cast<std::size_t>(deck_.position)]);
        return;
    }
    if (sequenceOrigin_) {
        const SequenceOrigin origin = *sequenceOrigin_;
        sequenceOrigin_.reset();
        if (origin.planet == currentPlanetId_) {
            startSite(origin.siteIndex);
            return;
        }
        pendingStart_ = PendingStart{std::nullopt, origin.siteIndex};
        if (!loadPlanetOrNext(origin.planet, false)) startPreviousSiteOfWorld();
        return;
    }
    if (!tour_) {
        startSite(siteIndex_ - 1);
        return;
    }
    if (siteIndex_ >= 1 && !playableSite(tour_->sites, siteIndex_ - 1, -1)) siteIndex_ = 0;
    if (siteIndex_ == 0 && otherWorldsInRotation()) {
        if (const auto before = worldBefore(currentPlanetId_)) {
            if (loadPlanetOrNext(*before, true)) return;
        }
    }
    startPreviousSiteOfWorld();
}

} // namespace tour
