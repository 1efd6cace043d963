/*
 * Chooses which scene comes first and which come next when the tour is shuffled, starts at random
 * or leaves scenes out. updateSceneSelection turns the settings into the included scenes, on which
 * the random start and the shuffled deck both draw. The deck's cards and position live in the
 * settings store, so the order carries on after a restart. goToScene then turns a scene key into a
 * body and a site and starts it.
 */
#include "tour/TourController.hpp"

#include "data/decoders/SceneCatalog.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "render/HitchLog.hpp"
#include "render/Settings.hpp"
#include "render/SettingsStore.hpp"
#include "tour/SceneSelection.hpp"

#include <algorithm>

namespace tour {

const char* TourController::sceneOrderName(SceneOrder order) {
    switch (order) {
    case SceneOrder::randomStart: return "randomStart";
    case SceneOrder::shuffle: return "shuffle";
    // Leaves the switch so that a value outside the enum also ends at the name below.
    case SceneOrder::inOrder: break;
    }
    return "inOrder";
}

// The catalog is needed for an order other than "inOrder" or for a non-empty exclusion list. An
// empty order text counts as not set.
bool TourController::usesSceneCatalog() {
    const auto order = render::textSetting("sceneOrder");
    if (order && !order->empty() && *order != "inOrder") return true;
    const auto excluded = render::settingsStore().array("excludedScenes");
    return excluded && !excluded->empty();
}

namespace {

/// The user's excluded scenes; a value that is not a list of texts counts as none (logged).
std::set<std::string> userExclusions() {
    std::set<std::string> keys;
    // A missing setting is normal and returns quietly; only a value of the wrong kind is logged.
    if (!render::hasSetting("excludedScenes")) return keys;
    const auto list = render::settingsStore().array("excludedScenes");
    // Texts in a mixed list still count: of "a", 5 and "b", the keys a and b are kept and the log
    // line is written once.
    bool odd = !list;
    for (const auto& value : list.value_or(std::vector<platform::DefaultsValue>{})) {
        if (const auto* key = value.ifString()) {
            keys.insert(*key);
        } else {
            odd = true;
        }
    }
    if (odd) platform::Log::system("excludedScenes is not a list of scene keys: its other entries are ignored");
    return keys;
}

} // namespace

void TourController::updateSceneSelection() {
    // Set before the early return, so that firstSceneOfOrder does not read the selection again
    // when the catalog is not used.
    sceneSelectionRead_ = true;
    if (!usesSceneCatalog()) {
        // Clears what an earlier selection left. The empty list of included scenes also makes
        // firstSceneOfOrder leave the choice to the normal order.
        excludedScenes_.clear();
        excludedBodies_.clear();
        includedScenes_.clear();
        return;
    }
    const std::set<std::string> exclusions = userExclusions();
    const SceneSelection selection =
        SceneSelection::make(data::SceneCatalog::bodies(), catalog().rotation(planetChoice_), exclusions);
    if (selection.exclusionsIgnored) {
        platform::Log::system("every scene of the world choice is excluded: exclusions ignored");
    }
    excludedScenes_ = selection.excluded;
    excludedBodies_ = selection.excludedBodies;
    includedScenes_ = selection.included;
    // Must come after includedScenes_ is set, because the deck is checked against that list.
    if (sceneOrder_ == SceneOrder::shuffle) loadDeck();
    platform::Log::system(platform::stringf("scene order %s, %d of %d scenes included, %d bodies skipped",
                                            sceneOrderName(sceneOrder_), static_cast<int>(includedScenes_.size()),
                                            static_cast<int>(selection.listed),
                                            static_cast<int>(excludedBodies_.size())));
}

std::optional<std::pair<std::string, std::string>> TourController::firstSceneOfOrder() {
    if (!sceneSelectionRead_) updateSceneSelection();
    // An explicit start site wins over a random or shuffled start, so no card is drawn for it.
    if (sceneOrder_ == SceneOrder::inOrder || includedScenes_.empty() || render::hasSetting("startSite")) {
        return std::nullopt;
    }
    std::string key;
    if (sceneOrder_ == SceneOrder::shuffle) {
        key = advanceDeck();
    } else {
        const auto last = render::textSetting("lastRandomStart");
        std::vector<std::string> candidates = includedScenes_;
        // The last start is removed only if another scene is left: from a, b and c with b last,
        // the pick is a or c. A single scene may repeat.
        if (candidates.size() > 1 && last) std::erase(candidates, *last);
        // If every entry equalled the last start, the list is empty and the first included scene
        // is taken, so the random index has at least one choice.
        key = candidates.empty() ? includedScenes_.front() : candidates[random_(candidates.size())];
        // Stored right away, so that the next random start can avoid this scene.
        render::settingsStore().set("lastRandomStart", key);
    }
    platform::Log::system(platform::stringf("scene order %s: first scene %s", sceneOrderName(sceneOrder_), key.c_str()));
    return std::pair{SceneSelection::sceneBody(key), SceneSelection::sceneSite(key)};
}

void TourController::loadDeck() {
    const auto stored = render::settingsStore().array("sceneDeck");
    // A setting that exists but is not an array counts as damaged; a missing one just means there
    // is no deck yet.
    bool odd = !stored && render::hasSetting("sceneDeck");
    std::vector<std::string> cards;
    for (const auto& value : stored.value_or(std::vector<platform::DefaultsValue>{})) {
        if (const auto* key = value.ifString()) {
            cards.push_back(*key);
        } else {
            odd = true;
        }
    }
    // Clamped as a 64-bit number before the cast, so a huge stored value cannot wrap: 5000000000
    // becomes 1073741824. A missing position is -1.
    const int position = render::hasSetting("sceneDeckPos")
                             ? static_cast<int>(std::clamp<std::int64_t>(render::intSetting("sceneDeckPos", -1), -1, 1 << 30))
                             : -1;
    // The deck settles the cards and position against the included scenes and reports a position
    // it had to clamp.
    const SceneDeck::Repairs repairs = deck_.load(std::move(cards), position, includedScenes_, random_);
    if (odd || repairs.positionClamped) {
        platform::Log::system(platform::stringf("the stored scene deck was damaged (%s): repaired",
                                                odd ? "entries that are not scene keys" : "position out of range"));
    }
}

// Cards and position are written together, since a position has a meaning only for the order of
// cards it was counted in.
void TourController::saveDeck() {
    platform::DefaultsValue::Array cards(deck_.cards.begin(), deck_.cards.end());
    render::settingsStore().set("sceneDeck", std::move(cards));
    render::settingsStore().set("sceneDeckPos", deck_.position);
}

// Writes nothing to the store, unlike advanceDeck, which saves each draw so that a restart carries
// on after it.
std::optional<std::string> TourController::peekDeck() { return deck_.peek(includedScenes_, random_); }

std::string TourController::advanceDeck() {
    std::string card = deck_.advance(includedScenes_, random_, platform::mediaTime());
    saveDeck();
    return card;
}

void TourController::returnUnseenDeckScene() {
    if (sceneOrder_ != SceneOrder::shuffle) return;
    // Saved only when the deck reports that it took the scene back; outside shuffle the deck is
    // not touched.
    if (deck_.returnUnseen(platform::mediaTime())) saveDeck();
}

void TourController::goToScene(const std::string& key) {
    platform::Log::system(platform::stringf("scene order shuffle: %s (deck %d of %d)", key.c_str(), deck_.position + 1,
                                            static_cast<int>(deck_.cards.size())));
    const std::string body = SceneSelection::sceneBody(key);
    const std::string site = SceneSelection::sceneSite(key);
    // A scene on the planet already loaded starts by its index in the tour, which avoids loading
    // the planet again. If the site is not in the tour, the full load below takes over.
    if (body == currentPlanetId_ && tour_) {
        const auto& sites = tour_->sites;
        const auto found = std::find_if(sites.begin(), sites.end(), [&](const auto& s) { return s.id == site; });
        if (found != sites.end()) {
            startSite(static_cast<int>(found - sites.begin()));
            return;
        }
    }
    // Set before the load, so that the wanted site is already known while the planet loads. If no
    // planet can be loaded, the tour goes on with the next site of the current world.
    pendingStart_ = PendingStart{site, std::nullopt};
    if (!loadPlanetOrNext(body, false)) startNextSiteOfWorld();
}

} // namespace tour
