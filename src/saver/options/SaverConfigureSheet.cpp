/*
 * Holds the state and the rules of the options dialog, without any widgets. `load` copies the
 * store and the catalogue into public fields and the scene list, the user's edits change those
 * alone, and `ok` writes them back to the store. Selection changes reach selectionChanged through
 * the scene list's `onChange`; it derives the feedback and then calls `onUpdate`, as page changes
 * do. Nothing is written to the store before `ok`, which is why `cancel` has nothing to undo.
 */
#include "saver/options/SaverConfigureSheet.hpp"

#include "data/SaverLog.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "saver/SaverOptions.hpp"

#include <chrono>

namespace saver {

namespace {

std::string statusText(const data::SaverData::State& state, const std::filesystem::path& dataRoot) {
    using Kind = data::SaverData::State::Kind;
    switch (state.kind()) {
    case Kind::ready: return "Planet data: " + (state.url().parent_path() / state.url().filename()).string();
    case Kind::hostData: return "Planet data: " + dataRoot.string();
    case Kind::missing: break;
    }
    return "The Nimbrel app was not found. The screen saver plays the tour from the app's data: install "
           "Nimbrel.app in ~/.local/share/nimbrel.";
}

// Compares the text of the stored names, not the pointers. An order that is missing from the list
// gives -1, which shows as no choice.
int orderIndex(SaverOptions::SceneOrder order) {
    const auto& items = SaverConfigureSheet::orderItems();
    for (std::size_t i = 0; i < items.size(); ++i)
        if (std::string_view(items[i].raw) == SaverOptions::rawValue(order)) return int(i);
    return -1;
}

} // namespace

// The position in this list is what `order` holds, but the raw name is what gets stored, so the
// rows can be rearranged without changing saved settings. Each raw name must match
// SaverOptions::rawValue.
const std::array<SaverConfigureSheet::OrderItem, 3>& SaverConfigureSheet::orderItems() {
    static const std::array<OrderItem, 3> items = {{
        {"Start at a random scene", "randomStart"},
        {"Shuffle all scenes", "shuffle"},
        {"Play in order", "inOrder"},
    }};
    return items;
}

// The status is computed from `sources_`, not from the moved-from parameter, and relies on
// `sources_` being declared first. The callback captures `this`, so the sheet must stay where it
// was built.
SaverConfigureSheet::SaverConfigureSheet(Sources sources)
    : sources_(std::move(sources)), dataStatus_(statusText(sources_.dataState, sources_.dataRoot)) {
    scenes.onChange = [this] { selectionChanged(); };
}

void SaverConfigureSheet::load() {
    auto& store = *sources_.store;
    store.synchronize();
    const auto start = std::chrono::steady_clock::now();
    const auto bodies = sources_.catalogue ? sources_.catalogue() : std::vector<data::SceneCatalog::Body>{};
    scenes.load(bodies);
    // The scenes come first, then the exclusions. Setting them already reports a change, so the
    // window may redraw with the old field values; the selectionChanged at the end of `load` draws
    // the final ones.
    scenes.setExcluded(SaverOptions::excludedScenes(store));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    data::SaverLog::log(platform::stringf("options sheet: %zu scenes in %zu worlds, %d included (%lld ms); %s",
                                          scenes.allKeys().size(), bodies.size(), scenes.includedCount(),
                                          static_cast<long long>(ms.count()), SaverOptions::summary(store).c_str()));
    order = orderIndex(SaverOptions::sceneOrder(store));
    labels = store.boolean("labelsEnabled");
    descriptions = store.boolean("descriptionsEnabled");
    // The store keeps a number and the box is on or off: any value but 0 loads as checked, and
    // `ok` writes 1 for it.
    enhanced = store.integer("surfaceDetail") != 0;
    music = store.boolean("musicEnabled");
    allDisplays = store.boolean("allDisplays");
    page_ = Page::options;
    selectionChanged();
}

void SaverConfigureSheet::selectionChanged() {
    const auto n = scenes.allKeys().size();
    const auto k = std::size_t(scenes.includedCount());
    // Without a catalogue (n = 0) the defaults stand: no count, both selection buttons off, but OK
    // enabled, so the other options can still be saved.
    Feedback next;
    if (n > 0 && k == 0) {
        next = {"No scenes selected: check at least one to play.", true, true, false, false};
    } else if (n > 0) {
        // With 5 of 12 scenes every button is enabled; with 12 of 12, k < n is false and Select
        // All turns off.
        next = {std::to_string(k) + " of " + std::to_string(n) + " scenes", false, k < n, true, true};
    }
    feedback_ = next;
    update();
}

void SaverConfigureSheet::showCredits() {
    const auto text = sources_.attributionText ? sources_.attributionText() : std::nullopt;
    // The text is fetched anew at each visit and set before `update`, because the window reads
    // both text and page in that call.
    creditsText_ = text.value_or("The credits are part of the Nimbrel app's data, which was not found on this computer.");
    page_ = Page::credits;
    update();
}

void SaverConfigureSheet::hideCredits() {
    page_ = Page::options;
    update();
}

void SaverConfigureSheet::cancel() {
    data::SaverLog::log("options sheet cancelled");
    if (onClose) onClose();
}

bool SaverConfigureSheet::ok() {
    // The same flag that disables the button, checked here for callers that do not go through it.
    if (!feedback_.okEnabled) return false;
    auto& store = *sources_.store;
    const auto& items = orderItems();
    // With -1, or any index outside the list, the random start is stored rather than reading past
    // the array.
    const bool chosen = order >= 0 && std::size_t(order) < items.size();
    store.set("sceneOrder", chosen ? items[std::size_t(order)].raw : SaverOptions::rawValue(SaverOptions::SceneOrder::randomStart));
    SaverOptions::setExcludedScenes(store, scenes.excluded());
    store.set("labelsEnabled", labels);
    store.set("descriptionsEnabled", descriptions);
    store.set("musicEnabled", music);
    store.set("allDisplays", allDisplays);
    store.set("surfaceDetail", enhanced ? 1 : 0);
    // The store has logged why it could not write; the window stays open so that OK can try again.
    if (!store.synchronize()) return false;
    data::SaverLog::log("options saved: " + SaverOptions::summary(store));
    if (onClose) onClose();
    if (onSave) onSave();
    return true;
}

void SaverConfigureSheet::update() {
    if (onUpdate) onUpdate();
}

} // namespace saver
