/*
 * Decides which scenes a tour plays: each world of the rotation is looked up in the catalogue, its
 * scenes become keys of the form world/site, and the keys are parted into kept and excluded ones.
 * When none is kept, the whole list plays instead. Worlds left without a scene are then found by
 * taking the kept keys apart again, so the way a key is built and the way it is split must stay in
 * step.
 */
#include "tour/SceneSelection.hpp"

#include <map>
#include <utility>

namespace tour {

namespace {

/// The key split at its first slash, with empty pieces dropped.
std::pair<std::string, std::string> split(std::string_view key) {
    while (!key.empty() && key.front() == '/') key.remove_prefix(1);
    const auto slash = key.find('/');
    if (slash == std::string_view::npos) return {std::string(key), {}};
    return {std::string(key.substr(0, slash)), std::string(key.substr(slash + 1))};
}

} // namespace

std::string SceneSelection::sceneBody(std::string_view key) { return split(key).first; }

std::string SceneSelection::sceneSite(std::string_view key) { return split(key).second; }

SceneSelection SceneSelection::make(const std::vector<data::SceneCatalog::Body>& catalog,
                                    const std::vector<std::string>& worlds, const std::set<std::string>& exclusions) {
    // The first entry of an id counts.
    std::map<std::string, const data::SceneCatalog::Body*> byId;
    // The map holds pointers into `catalog`, which must stay unchanged until the scenes are
    // listed.
    for (const auto& body : catalog) byId.emplace(body.bodyId, &body);

    std::vector<std::string> listed;
    std::vector<std::string> catalogued;
    for (const auto& world : worlds) {
        const auto found = byId.find(world);
        if (found == byId.end()) continue;
        catalogued.push_back(world);
        for (const auto& scene : found->second->scenes) listed.push_back(world + "/" + scene.siteId);
    }

    SceneSelection selection;
    selection.listed = listed.size();
    for (const auto& key : listed) {
        if (exclusions.contains(key)) {
            selection.excluded.insert(key);
        } else {
            selection.included.push_back(key);
        }
    }
    // This also holds when the worlds have no scene in the catalogue; `included` then stays empty.
    if (selection.included.empty()) {
        selection.exclusionsIgnored = !exclusions.empty();
        selection.included = listed;
        selection.excluded.clear();
    }
    if (!selection.excluded.empty()) {
        std::set<std::string> playing;
        for (const auto& key : selection.included) playing.insert(sceneBody(key));
        // With scenes a/1, a/2 and b/1 and the exclusion b/1, `playing` is {a}, so b is reported.
        for (const auto& world : catalogued) {
            if (!playing.contains(world)) selection.excludedBodies.insert(world);
        }
    }
    return selection;
}

} // namespace tour
