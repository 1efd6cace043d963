#pragma once

#include "data/AppBundle.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace data {

/// The folder against which every data path is resolved (`bodies.json`, `<world>/planet.json`, the tour
/// files, the ephemeris tables, the sky data ...).
namespace DataRoot {

/// Computed once per process and never changed: the `dataRoot` setting when it is a non-empty string
/// (used exactly as given), else the resource folder of `AppBundle::resources()` plus "PlanetData",
/// else the relative folder "PlanetData". The companion-data search runs first, so that the root
/// reads the companion's bundle. Never fails; thread-safe.
const std::filesystem::path& url();

/// The rule above for given inputs (an empty setting counts as absent).
std::filesystem::path rootFor(const std::optional<std::string>& dataRootSetting, const Bundle& resources);

/// The folder of a world: `<root>/<id>` when `id` is a single safe folder name, else nullopt (a world
/// id that would leave the data root counts as a world without files).
std::optional<std::filesystem::path> worldFolder(const std::filesystem::path& root, std::string_view id);
std::optional<std::filesystem::path> worldFolder(std::string_view id);

} // namespace DataRoot
} // namespace data
