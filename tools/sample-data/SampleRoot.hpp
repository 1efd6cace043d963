#pragma once

#include "Imagery.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sample {

using Json = nlohmann::ordered_json;

/// The files of the sample data root, collected in memory and written at the end, so that each part
/// of the generator can add files and amend documents that an earlier part created (a later part adds
/// its own block to a world's planet.json, for example). Paths are relative to the data root.
class SampleRoot {
public:
    /// `installedImagery`: whether colour layers may come from the public planet pictures Debian ships
    /// (off for a root that must look the same on every machine).
    explicit SampleRoot(bool installedImagery) : installedImagery_(installedImagery) {}

    /// The JSON document at `path`, created as an empty object on first use.
    Json& json(const std::string& path);
    void text(const std::string& path, std::string content);
    void bytes(const std::string& path, std::vector<std::uint8_t> content);

    /// Every JSON document so far, by path.
    const std::map<std::string, Json>& documents() const { return documents_; }

    /// Writes every file under `dataRoot`, in path order. Returns false (after a message on standard
    /// error) when a file cannot be written.
    bool write(const std::filesystem::path& dataRoot) const;

    /// The installed public picture of `body` ("earth", "earth-night", "earth-clouds", "moon", "jupiter",
    /// "saturn"), read once; nullptr when it is absent or not wanted, and the caller draws synthetic
    /// colours instead.
    const Imagery* imagery(const std::string& body) const;

private:
    bool installedImagery_;
    mutable std::map<std::string, std::optional<Imagery>> imagery_;
    std::map<std::string, Json> documents_;
    std::map<std::string, std::vector<std::uint8_t>> files_;
};

} // namespace sample
