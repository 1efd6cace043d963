/*
 * Builds the tree of groups, worlds and scenes from the catalogue and keeps track of which scenes
 * are left out. The selection is a single set of excluded scene keys; the nodes hold no check
 * marks, and the state of a group or world is worked out from the scenes below it. Each change of
 * that set ends in `changed`, which refreshes the rows first and then tells the owner. `load`
 * rebuilds the tree but leaves the set alone.
 */
#include "saver/options/SaverSceneList.hpp"

#include <algorithm>
#include <map>

namespace saver {

namespace {

using Node = SaverSceneList::Node;

// Groups and worlds get no key; the key marks a scene and is what the excluded set stores.
std::unique_ptr<Node> makeNode(Node::Kind kind, std::string title, std::string key = {}) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->title = std::move(title);
    node->key = std::move(key);
    return node;
}

/// A scene's row text: its title, extended by its subtitle only where the title alone would not tell
/// two scenes of the world apart.
std::string sceneTitle(const data::SceneCatalog::Scene& scene, const std::map<std::string, int>& titleCounts) {
    // Two scenes called "Rim" with the subtitles "North" and "South" become "Rim: North" and "Rim:
    // South"; a title used once stays short.
    if (titleCounts.at(scene.title) >= 2 && !scene.subtitle.empty()) return scene.title + ": " + scene.subtitle;
    return scene.title;
}

std::unique_ptr<Node> makeWorld(const data::SceneCatalog::Body& body) {
    auto world = makeNode(Node::Kind::world, body.bodyName);
    std::map<std::string, int> titleCounts;
    // All titles are counted before any row is made, so that the first of two equal titles is
    // extended as well.
    for (const auto& scene : body.scenes) ++titleCounts[scene.title];
    for (const auto& scene : body.scenes)
        world->children.push_back(
            makeNode(Node::Kind::scene, sceneTitle(scene, titleCounts), body.bodyId + "/" + scene.siteId));
    return world;
}

} // namespace

// Collects the keys depth first, in display order; a scene yields just its own key.
std::vector<std::string> SaverSceneList::Node::sceneKeys() const {
    if (kind == Kind::scene) return {key};
    std::vector<std::string> keys;
    for (const auto& child : children) {
        auto below = child->sceneKeys();
        keys.insert(keys.end(), below.begin(), below.end());
    }
    return keys;
}

void SaverSceneList::load(const std::vector<data::SceneCatalog::Body>& bodies) {
    // This destroys the old nodes, so pointers to them are dead from here on; `reloadRows` at the
    // end lets the view drop its rows.
    roots_.clear();
    allKeys_.clear();
    for (const auto& body : bodies) {
        // Worlds of one group join the group's first appearance, even when others come between.
        auto group = std::find_if(roots_.begin(), roots_.end(), [&](const auto& node) { return node->title == body.group; });
        if (group == roots_.end()) {
            roots_.push_back(makeNode(Node::Kind::group, body.group));
            group = std::prev(roots_.end());
        }
        (*group)->children.push_back(makeWorld(body));
    }
    // The keys follow the tree, not the catalogue: worlds 1, 2, 3 in groups A, B, A give the keys
    // of 1, 3, 2.
    for (const auto& root : roots_) {
        auto keys = root->sceneKeys();
        allKeys_.insert(allKeys_.end(), keys.begin(), keys.end());
    }
    if (reloadRows) reloadRows();
}

void SaverSceneList::setExcluded(std::set<std::string> keys) {
    excluded_ = std::move(keys);
    changed();
}

int SaverSceneList::includedCount() const {
    // Counts over the loaded scenes, so excluded keys that the catalogue does not have do not
    // lower the number.
    return int(std::count_if(allKeys_.begin(), allKeys_.end(), [&](const auto& key) { return !excluded_.contains(key); }));
}

void SaverSceneList::selectAll() {
    // Erases the loaded keys one by one instead of clearing the set, so exclusions of scenes
    // absent from this catalogue are kept.
    for (const auto& key : allKeys_) excluded_.erase(key);
    changed();
}

void SaverSceneList::selectNone() {
    excluded_.insert(allKeys_.begin(), allKeys_.end());
    changed();
}

SaverSceneList::CheckState SaverSceneList::state(const Node& node) const {
    const auto keys = node.sceneKeys();
    const auto out = std::count_if(keys.begin(), keys.end(), [&](const auto& key) { return excluded_.contains(key); });
    // A node without scenes has nothing excluded and counts as on; testing this first keeps 0 == 0
    // from reading as off.
    if (out == 0) return CheckState::on;
    return std::size_t(out) == keys.size() ? CheckState::off : CheckState::mixed;
}

void SaverSceneList::toggled(const Node& node) {
    const auto keys = node.sceneKeys();
    // A mixed node turns fully on. With 1 of 3 scenes excluded, the first click includes all three
    // and the next excludes all three.
    if (state(node) == CheckState::on)
        excluded_.insert(keys.begin(), keys.end());
    else
        for (const auto& key : keys) excluded_.erase(key);
    changed();
}

void SaverSceneList::changed() {
    if (refreshVisibleRows) refreshVisibleRows();
    if (onChange) onChange();
}

} // namespace saver
