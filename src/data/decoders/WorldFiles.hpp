#pragma once

#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace data {

/// The documents of one world in the data root, read and decoded.
struct WorldFiles {
    PlanetManifest manifest;
    Tour tour;
    std::filesystem::path folder;

    /// Reads and decodes the manifest and tour of world `id`; none, with `error` saying why, when
    /// either cannot be read or decoded (a tour name that would leave the world folder counts as a
    /// missing file). Any thread.
    static std::optional<WorldFiles> read(const std::string& id, std::string& error);
};

} // namespace data
