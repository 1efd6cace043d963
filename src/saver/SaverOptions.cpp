/*
 * Reads and writes the screen saver's options in a key-value store and copies those the tour needs
 * into the standard defaults. The overloads without a store argument work on the one from
 * `defaults()`, whose first use registers a fallback value for each option. A stored order or
 * scene list of the wrong form is not an error: it reads as `randomStart` or as an empty set. Data
 * leave the store in `applyToStandard`, which re-reads first and copies afterwards.
 */
#include "saver/SaverOptions.hpp"

#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"

#include <map>

namespace saver::SaverOptions {

namespace {

using platform::Defaults;
using platform::DefaultsValue;

const char* flag(bool on) { return on ? "true" : "false"; }

} // namespace

// Compares with `rawValue`, so both directions share one spelling. A new order must be added to
// this list as well as to the switch below, or its stored text reads as none. The match is exact:
// "Shuffle" is none.
std::optional<SceneOrder> sceneOrderFromRaw(std::string_view raw) {
    for (const SceneOrder order : {SceneOrder::randomStart, SceneOrder::shuffle, SceneOrder::inOrder})
        if (raw == rawValue(order)) return order;
    return std::nullopt;
}

const char* rawValue(SceneOrder order) {
    switch (order) {
    case SceneOrder::shuffle: return "shuffle";
    case SceneOrder::inOrder: return "inOrder";
    case SceneOrder::randomStart: break;
    }
    return "randomStart";
}

// `allDisplays` is registered below but is not listed here, so `applyToStandard` leaves it in the
// saver's own store.
const std::array<const char*, 6>& sharedKeys() {
    static const std::array<const char*, 6> keys = {"labelsEnabled", "descriptionsEnabled", "musicEnabled",
                                                    "surfaceDetail", "sceneOrder",          "excludedScenes"};
    return keys;
}

void registerDefaults(Defaults& store) {
    store.registerDefaults({
        {"labelsEnabled", true},
        {"descriptionsEnabled", true},
        {"musicEnabled", false},
        {"surfaceDetail", 1},
        {"sceneOrder", rawValue(SceneOrder::randomStart)},
        {"excludedScenes", DefaultsValue::Array{}},
        {"allDisplays", false},
    });
}

Defaults& defaults() {
    // The lambda runs once, when the static is initialised, so the defaults are registered before
    // a caller gets the reference.
    static Defaults& store = []() -> Defaults& {
        Defaults& made = Defaults::screenSaver();
        registerDefaults(made);
        return made;
    }();
    return store;
}

SceneOrder sceneOrder() { return sceneOrder(defaults()); }

SceneOrder sceneOrder(const Defaults& store) {
    const auto raw = store.string("sceneOrder");
    return (raw ? sceneOrderFromRaw(*raw) : std::nullopt).value_or(SceneOrder::randomStart);
}

std::set<std::string> excludedScenes() { return excludedScenes(defaults()); }

std::set<std::string> excludedScenes(const Defaults& store) {
    const auto list = store.array("excludedScenes");
    if (!list) return {};
    std::set<std::string> keys;
    for (const DefaultsValue& value : *list) {
        const std::string* key = value.ifString();
        // One wrong entry discards the keys collected so far too: "a", 3, "b" excludes nothing
        // rather than just "a".
        if (!key) return {}; // not a list of texts
        keys.insert(*key);
    }
    return keys;
}

void setExcludedScenes(const std::set<std::string>& keys) { setExcludedScenes(defaults(), keys); }

void setExcludedScenes(Defaults& store, const std::set<std::string>& keys) {
    // A std::set iterates in ascending byte order, the stored list's order.
    store.set("excludedScenes", DefaultsValue::Array(keys.begin(), keys.end()));
}

std::string summary() { return summary(defaults()); }

std::string summary(const Defaults& store) {
    // `surfaceDetail` is a number, so 2 prints enhanced=true just as 1 does.
    return platform::stringf(
        "labels=%s descriptions=%s music=%s enhanced=%s allDisplays=%s order=%s excluded=%zu",
        flag(store.boolean("labelsEnabled")), flag(store.boolean("descriptionsEnabled")),
        flag(store.boolean("musicEnabled")), flag(store.integer("surfaceDetail") != 0),
        flag(store.boolean("allDisplays")), rawValue(sceneOrder(store)), excludedScenes(store).size());
}

void applyToStandard() { applyToStandard(defaults(), Defaults::standard()); }

void applyToStandard(Defaults& store, Defaults& standard) {
    if (&store == &standard) return;
    store.synchronize();
    // A key without a value in the store is skipped, and `standard` keeps what it held for it.
    for (const char* key : sharedKeys())
        if (auto value = store.object(key)) standard.set(key, std::move(*value));
    standard.set("planetChoice", "both");
}

} // namespace saver::SaverOptions
