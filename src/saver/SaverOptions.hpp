#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace platform {
class Defaults;
}

namespace saver {

/// The user's screen-saver options: which scenes play and in which order, whether place labels,
/// descriptions and music are on, whether the enhanced surface detail is used, and whether every
/// display plays its own tour. They live in the screen-saver defaults ("saver.json"), which the options
/// window, another process, writes; the tour reads the standard defaults, so `applyToStandard()`
/// copies the tour's keys across before each tour. Every getter reads the store anew.
///
/// Each operation also comes with explicit stores, for tests that keep their files to themselves.
/// Main thread (the callers: the saver's host and the options window).
namespace SaverOptions {

enum class SceneOrder { randomStart, shuffle, inOrder };

/// "randomStart", "shuffle", "inOrder"; any other text is none.
std::optional<SceneOrder> sceneOrderFromRaw(std::string_view raw);
const char* rawValue(SceneOrder order);

/// The keys copied into the standard defaults, in this order.
const std::array<const char*, 6>& sharedKeys();

/// The options store: the screen-saver defaults, with every key's default registered on first use.
platform::Defaults& defaults();
/// Registers the seven keys' defaults on `store`.
void registerDefaults(platform::Defaults& store);

/// The stored order; `randomStart` for a text that is none of the raw values, or no text.
SceneOrder sceneOrder();
SceneOrder sceneOrder(const platform::Defaults& store);

/// The stored scene keys ("<body id>/<site id>"); empty unless the key holds a list of texts.
std::set<std::string> excludedScenes();
std::set<std::string> excludedScenes(const platform::Defaults& store);
/// Stores the keys as a list in ascending text order.
void setExcludedScenes(const std::set<std::string>& keys);
void setExcludedScenes(platform::Defaults& store, const std::set<std::string>& keys);

/// "labels=<a> descriptions=<b> music=<c> enhanced=<d> allDisplays=<e> order=<f> excluded=<n>", for the
/// saver log.
std::string summary();
std::string summary(const platform::Defaults& store);

/// Re-reads the store (the options window may have saved meanwhile), then copies the shared keys with
/// their types into `standard` and sets `planetChoice` to "both" there. Nothing happens when the store
/// is the standard defaults themselves.
void applyToStandard();
void applyToStandard(platform::Defaults& store, platform::Defaults& standard);

} // namespace SaverOptions
} // namespace saver
