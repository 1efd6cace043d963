/*
 * Gathers JSON documents and raw files in two path-keyed maps, then writes both out in one pass.
 * Documents stay editable until that pass, because they are turned into text only there. Planet
 * pictures are separate: they are loaded on demand into a cache and are not part of what is
 * written.
 */
#include "SampleRoot.hpp"

#include <cstdio>
#include <fstream>

namespace sample {

// An existing document comes back untouched, since try_emplace ignores the empty object then. The
// reference stays valid as more paths are added, because map nodes do not move.
Json& SampleRoot::json(const std::string& path) {
    auto [it, inserted] = documents_.try_emplace(path, Json::object());
    return it->second;
}

void SampleRoot::text(const std::string& path, std::string content) {
    // Shares its map with bytes(), so the last call for a path wins.
    files_[path] = std::vector<std::uint8_t>(content.begin(), content.end());
}

void SampleRoot::bytes(const std::string& path, std::vector<std::uint8_t> content) { files_[path] = std::move(content); }

const Imagery* SampleRoot::imagery(const std::string& body) const {
    // The maps of the xplanet-images and openuniverse-common packages, by body.
    static const std::map<std::string, std::filesystem::path> pictures = {
        {"earth", "/usr/share/xplanet/images/earth.jpg"},
        {"earth-night", "/usr/share/xplanet/images/night.jpg"},
        {"earth-clouds", "/usr/share/openuniverse/textures/clouds.jpg"},
        {"moon", "/usr/share/openuniverse/textures/moon.jpg"},
        {"jupiter", "/usr/share/openuniverse/textures/jupiter.jpg"},
        {"saturn", "/usr/share/openuniverse/textures/saturn.jpg"},
        {"saturn-rings", "/usr/share/openuniverse/textures/rings.jpg"},
    };
    const auto path = pictures.find(body);
    if (!installedImagery_ || path == pictures.end()) return nullptr;
    auto [it, inserted] = imagery_.try_emplace(body);
    // A failed load stays cached as an empty optional, so it is not tried again.
    if (inserted) it->second = Imagery::load(path->second);
    return it->second ? &*it->second : nullptr;
}

namespace {

bool writeFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::error_code error;
    // The error is not checked here: without the directory the open below fails and is reported.
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        std::fprintf(stderr, "nimbrel-sample-data: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

bool SampleRoot::write(const std::filesystem::path& dataRoot) const {
    for (const auto& [path, document] : documents_) {
        const std::string text = document.dump(1) + "\n";
        if (!writeFile(dataRoot / path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) return false;
    }
    // Runs after the documents, so a path held in both maps ends up with these bytes.
    for (const auto& [path, content] : files_) {
        if (!writeFile(dataRoot / path, content.data(), content.size())) return false;
    }
    return true;
}

} // namespace sample
