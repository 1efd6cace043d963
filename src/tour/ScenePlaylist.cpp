/*
 * Turns the scene settings and the stored deck into lists of included scenes and excluded bodies,
 * and from these answers which world, site or card comes next. The exclusions and the deck are
 * filled by updateSelection, which firstScene runs if it has not run yet. World queries start from
 * the catalogue rotation, drop the excluded bodies and then skip the failed worlds, a set that all
 * playlists in the process share. Dealing, stepping back or returning a card writes the deck to
 * the user defaults at once.
 */
#include "tour/ScenePlaylist.hpp"

#include "data/ReleaseGate.hpp"
#include "data/decoders/SceneCatalog.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "tour/SceneSelection.hpp"
#include "tour/TourSettings.hpp"

#include <algorithm>

namespace tour {

namespace {

// Created on first use and kept for the life of the process, so a world marked through one
// playlist is skipped by the others too.
std::set<std::string>& failed() {
    static std::set<std::string> worlds;
    return worlds;
}

/// The user's excluded scenes; a value that is not a list of texts counts as none (logged).
std::set<std::string> userExclusions() {
    std::set<std::string> keys;
    if (!settings::reads().present("excludedScenes")) return keys;
    const auto list = settings::store().array("excludedScenes");
    // The key is present at this point, so a missing list means the value has another type. Text
    // entries of a mixed list still count: ["a/b", 7] gives the one key a/b and a log line.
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

const char* ScenePlaylist::orderName(Order order) {
    switch (order) {
    case Order::randomStart: return "randomStart";
    case Order::shuffle: return "shuffle";
    case Order::inOrder: break;
    }
    return "inOrder";
}

// Any non-empty order text except inOrder counts, even one the constructor does not recognise and
// plays in order.
bool ScenePlaylist::usesCatalog() {
    const auto order = settings::reads().text("sceneOrder");
    if (order && !order->empty() && *order != "inOrder") return true;
    const auto excluded = settings::store().array("excludedScenes");
    return excluded && !excluded->empty();
}

const data::BodyCatalog& ScenePlaylist::catalog() {
    static const data::BodyCatalog catalog = data::BodyCatalog::load();
    return catalog;
}

const std::set<std::string>& ScenePlaylist::failedWorlds() { return failed(); }

bool ScenePlaylist::hasFailed(const std::string& id) { return failed().contains(id); }

void ScenePlaylist::markFailed(const std::string& id) { failed().insert(id); }

void ScenePlaylist::forgetFailedWorlds() { failed().clear(); }

ScenePlaylist::ScenePlaylist(std::string planetChoice) : planetChoice_(std::move(planetChoice)) {
    const auto order = settings::reads().text("sceneOrder");
    if (order == "shuffle") order_ = Order::shuffle;
    if (order == "randomStart") order_ = Order::randomStart;
}

std::vector<std::string> ScenePlaylist::choiceWorlds() const {
    auto worlds = catalog().rotation(planetChoice_);
    std::erase_if(worlds, [&](const std::string& world) { return excludedBodies_.contains(world); });
    return worlds;
}

std::vector<std::string> ScenePlaylist::rotation() const {
    auto worlds = choiceWorlds();
    std::erase_if(worlds, [&](const std::string& id) { return failed().contains(id); });
    return worlds;
}

// With one world left the answer depends on which it is: [A] seen from A gives false, [A] seen
// from B, perhaps because B failed, gives true. An empty rotation gives false.
bool ScenePlaylist::otherWorldsThan(const std::string& current) const {
    const auto worlds = rotation();
    return worlds.size() > 1 || (worlds.size() == 1 && worlds.front() != current);
}

std::optional<std::string> ScenePlaylist::worldAfter(const std::string& id) const {
    // Walked in the rotation with the failed worlds still in it, so that the world after a failed one
    // is the one that follows it, not the first.
    const auto worlds = choiceWorlds();
    const auto found = std::find(worlds.begin(), worlds.end(), id);
    // An unknown id counts as index -1, so step 1 lands on 0, the first world.
    const long index = found == worlds.end() ? -1 : found - worlds.begin();
    const long count = static_cast<long>(worlds.size());
    // The walk goes full circle and tries `id` itself last: in A, B, C with B failed, A leads to
    // C; with C failed too, A leads back to A. An empty list never enters the loop, so the modulo
    // by zero is not reached.
    for (long step = 1; step <= count; ++step) {
        const auto& world = worlds[static_cast<std::size_t>((index + step) % count)];
        if (!failed().contains(world)) return world;
    }
    return std::nullopt;
}

std::optional<std::string> ScenePlaylist::worldBefore(const std::string& id) const {
    const auto worlds = choiceWorlds();
    const auto found = std::find(worlds.begin(), worlds.end(), id);
    // Index 0 for an unknown id makes step 1 wrap to the last world.
    const long index = found == worlds.end() ? 0 : found - worlds.begin();
    const long count = static_cast<long>(worlds.size());
    for (long step = 1; step <= count; ++step) {
        // The remainder keeps the sign of the dividend, hence the added count: index 0, step 1 of
        // 3 worlds gives -1, then 2.
        const auto& world = worlds[static_cast<std::size_t>(((index - step) % count + count) % count)];
        if (!failed().contains(world)) return world;
    }
    return std::nullopt;
}

std::optional<int> ScenePlaylist::playableSite(const std::string& world, const std::vector<data::Tour::Site>& sites,
                                           int index, int step) const {
    const auto& gate = data::ReleaseGate::shared();
    // A step of 0 would loop forever on a site that is skipped. A start outside the list, negative
    // included, gives none at once.
    for (; index >= 0 && index < static_cast<int>(sites.size()); index += step) {
        const auto& site = sites[static_cast<std::size_t>(index)];
        if (site.sequenceOnly.value_or(false)) continue;
        const std::string key = world + "/" + site.id;
        if (gate.hidesSite(key)) continue;
        if (!excluded_.empty() && excluded_.contains(key)) continue;
        return index;
    }
    return std::nullopt;
}

void ScenePlaylist::updateSelection() {
    selectionRead_ = true;
    if (!usesCatalog()) {
        excluded_.clear();
        excludedBodies_.clear();
        included_.clear();
        return;
    }
    const std::set<std::string> exclusions = userExclusions();
    // The unfiltered rotation goes in, not choiceWorlds(), which still applies the excludedBodies_
    // of the previous selection and would keep out a world the user has switched back on.
    const SceneSelection selection =
        SceneSelection::make(data::SceneCatalog::bodies(), catalog().rotation(planetChoice_), exclusions);
    if (selection.exclusionsIgnored) {
        platform::Log::system("every scene of the world choice is excluded: exclusions ignored");
    }
    excluded_ = selection.excluded;
    excludedBodies_ = selection.excludedBodies;
    included_ = selection.included;
    // Only after included_ is set, because the stored deck is loaded against it.
    if (order_ == Order::shuffle) loadDeck();
    platform::Log::system(platform::stringf("scene order %s, %d of %d scenes included, %d bodies skipped",
                                            orderName(order_), static_cast<int>(included_.size()),
                                            static_cast<int>(selection.listed),
                                            static_cast<int>(excludedBodies_.size())));
}

std::optional<std::pair<std::string, std::string>> ScenePlaylist::firstScene() {
    if (!selectionRead_) updateSelection();
    if (order_ == Order::inOrder || included_.empty() || settings::reads().present("startSite")) return std::nullopt;
    std::string key;
    if (order_ == Order::shuffle) {
        key = advanceDeck();
    } else {
        const auto last = settings::reads().text("lastRandomStart");
        std::vector<std::string> candidates = included_;
        // Leaves out the previous random start so that two in a row differ: from a, b, c with b
        // last, the draw is between a and c. A sole scene stays, or nothing would be left to draw.
        if (candidates.size() > 1 && last) std::erase(candidates, *last);
        key = candidates.empty() ? included_.front() : candidates[random_(candidates.size())];
        settings::store().set("lastRandomStart", key);
    }
    platform::Log::system(platform::stringf("scene order %s: first scene %s", orderName(order_), key.c_str()));
    return std::pair{SceneSelection::sceneBody(key), SceneSelection::sceneSite(key)};
}

void ScenePlaylist::loadDeck() {
    const auto stored = settings::store().array("sceneDeck");
    bool odd = !stored && settings::reads().present("sceneDeck");
    std::vector<std::string> cards;
    for (const auto& value : stored.value_or(std::vector<platform::DefaultsValue>{})) {
        if (const auto* key = value.ifString()) {
            cards.push_back(*key);
        } else {
            odd = true;
        }
    }
    // Clamped while still 64 bits wide: a stored 5000000000 becomes 1073741824 instead of losing
    // its high bits in the cast to int. An absent position becomes -1.
    const int position =
        settings::reads().present("sceneDeckPos")
            ? static_cast<int>(std::clamp<std::int64_t>(settings::reads().integer("sceneDeckPos", -1), -1, 1 << 30))
            : -1;
    const SceneDeck::Repairs repairs = deck_.load(std::move(cards), position, included_, random_);
    if (odd || repairs.positionClamped) {
        platform::Log::system(platform::stringf("the stored scene deck was damaged (%s): repaired",
                                                odd ? "entries that are not scene keys" : "position out of range"));
    }
}

void ScenePlaylist::saveDeck() {
    platform::DefaultsValue::Array cards(deck_.cards.begin(), deck_.cards.end());
    settings::store().set("sceneDeck", std::move(cards));
    settings::store().set("sceneDeckPos", deck_.position);
}

std::optional<std::string> ScenePlaylist::peekDeck() { return deck_.peek(included_, random_); }

std::string ScenePlaylist::advanceDeck() {
    // The deal is timed with the same clock that returnUnseenDeckScene() passes in, so the card's
    // age can be measured.
    std::string card = deck_.advance(included_, random_, platform::mediaTime());
    saveDeck();
    return card;
}

std::optional<std::string> ScenePlaylist::stepBackDeck() {
    // A refused step leaves nothing to save; after a successful one the position is a valid index
    // into the cards.
    if (!deck_.stepBack()) return std::nullopt;
    saveDeck();
    return deck_.cards[static_cast<std::size_t>(deck_.position)];
}

void ScenePlaylist::returnUnseenDeckScene() {
    if (order_ != Order::shuffle) return;
    if (deck_.returnUnseen(platform::mediaTime())) saveDeck();
}

} // namespace tour
