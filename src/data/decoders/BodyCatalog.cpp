/*
 * Builds the list of worlds from a JSON file checked against the folders on disk and the release
 * gate, or from the folders alone when that file gives nothing. Both ways share one manifest test,
 * so a body is listed only if its `planet.json` was found while loading. The queries scan the list
 * in order, so the first of a repeated id wins, and titles and rotations are derived from those
 * lookups on each call.
 */
#include "data/decoders/BodyCatalog.hpp"

#include "data/DataRoot.hpp"
#include "data/decoders/FileData.hpp"
#include "data/decoders/Hash.hpp"

#include <algorithm>
#include <cctype>

namespace data {

namespace fs = std::filesystem;
using platform::json::Value;

namespace {

// The error code overload turns a failed file system query into "no manifest", so one unreadable
// folder drops its world instead of ending the load with an exception.
bool hasManifest(const fs::path& root, std::string_view id) {
    const auto folder = DataRoot::worldFolder(root, id);
    std::error_code error;
    return folder && fs::exists(*folder / "planet.json", error);
}

} // namespace

BodyCatalog::Body BodyCatalog::Body::decode(const Value& v) {
    return {v.required<std::string>("id"), v.required<std::string>("name"), v.required<std::string>("system"),
            v.required<std::string>("group")};
}

BodyCatalog::File BodyCatalog::File::decode(const Value& v) {
    return {v.required<std::vector<Body>>("bodies"), v.optional<std::map<std::string, std::string>>("systemNames")};
}

BodyCatalog BodyCatalog::load() { return load(DataRoot::url(), ReleaseGate::shared()); }

BodyCatalog BodyCatalog::load(const fs::path& root, const ReleaseGate& gate) {
    auto file = decodeFile<File>(root / "bodies.json");
    if (!file) return fallback(root);

    BodyCatalog catalog;
    for (auto& body : file->bodies) {
        // Both tests read the id before the body is moved out of the decoded file.
        if (hasManifest(root, body.id) && !gate.hidesBody(body.id)) catalog.bodies.push_back(std::move(body));
    }
    if (file->systemNames) catalog.systemNames = std::move(*file->systemNames);
    return catalog;
}

BodyCatalog BodyCatalog::fallback(const fs::path& root) {
    static const std::pair<const char*, const char*> preferred[] = {
        {"mercury", "Mercury"}, {"venus", "Venus"}, {"moon", "The Moon"}, {"mars", "Mars"}};

    std::vector<std::string> ids;
    for (const auto& [id, name] : preferred) {
        if (hasManifest(root, id)) ids.emplace_back(id);
    }
    std::vector<std::string> others;
    std::error_code error;
    // An error while opening or advancing ends the scan quietly and keeps the folders found so
    // far.
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::string entry = it->path().filename().string();
        // Skipping ids already taken from the preferred list keeps each world from appearing
        // twice.
        if (std::find(ids.begin(), ids.end(), entry) == ids.end() && hasManifest(root, entry)) {
            others.push_back(std::move(entry));
        }
    }
    // Directory iteration has no specified order, so sorting makes the catalogue the same on every
    // run.
    std::sort(others.begin(), others.end());
    ids.insert(ids.end(), others.begin(), others.end());

    BodyCatalog catalog;
    for (const auto& id : ids) {
        std::string name = capitalised(id);
        // The fixed names override the capitalised id: "moon" becomes "The Moon", not "Moon".
        for (const auto& [knownId, knownName] : preferred) {
            if (id == knownId) name = knownName;
        }
        catalog.bodies.push_back({id, std::move(name), id == "moon" ? "earth" : "sun", "Worlds"});
    }
    catalog.systemNames = {{"earth", "Earth"}};
    return catalog;
}

std::vector<std::string> BodyCatalog::ids() const {
    std::vector<std::string> out;
    out.reserve(bodies.size());
    for (const auto& b : bodies) out.push_back(b.id);
    return out;
}

std::optional<BodyCatalog::Body> BodyCatalog::body(std::string_view id) const {
    for (const auto& b : bodies) {
        if (b.id == id) return b;
    }
    return std::nullopt;
}

// The name comes from `systemNames`, else from the parent body's display name, else from the
// capitalised system id. In the fallback catalogue "moon" has system "earth", which `systemNames`
// maps to "Earth", giving "Earth system".
std::string BodyCatalog::systemTitle(std::string_view id) const {
    const auto b = body(id);
    if (!b || b->system == "sun") return "";
    std::string name;
    if (auto it = systemNames.find(b->system); it != systemNames.end()) {
        name = it->second;
    } else if (const auto parent = body(b->system)) {
        name = parent->name;
    } else {
        name = capitalised(b->system);
    }
    return name + " system";
}

// An empty result is possible only when the catalogue itself is empty, since a choice that matches
// nothing falls back to all ids. Group names are compared exactly, including case: "group:Worlds"
// looks for "Worlds".
std::vector<std::string> BodyCatalog::rotation(std::string_view choice) const {
    constexpr std::string_view groupPrefix = "group:";
    if (choice == "both") return ids();
    if (choice.substr(0, groupPrefix.size()) == groupPrefix) {
        const std::string_view group = choice.substr(groupPrefix.size());
        std::vector<std::string> out;
        for (const auto& b : bodies) {
            if (b.group == group) out.push_back(b.id);
        }
        return out.empty() ? ids() : out;
    }
    if (body(choice)) return {std::string(choice)};
    return ids();
}

std::string capitalised(std::string_view text) {
    std::string out(text);
    bool wordStart = true;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            wordStart = true;
            continue;
        }
        // Bytes from 0x80 up belong to multi-byte UTF-8 characters and stay untouched, though they
        // still end the word start: "éA" becomes "éa".
        if (u < 0x80) c = static_cast<char>(wordStart ? std::toupper(u) : std::tolower(u));
        wordStart = false;
    }
    return out;
}

} // namespace data

// Covers the same four fields that the defaulted equality compares, so equal bodies hash alike.
std::size_t std::hash<data::BodyCatalog::Body>::operator()(const data::BodyCatalog::Body& body) const noexcept {
    std::size_t seed = 0;
    for (const auto* field : {&body.id, &body.name, &body.system, &body.group}) data::hashCombine(seed, *field);
    return seed;
}
