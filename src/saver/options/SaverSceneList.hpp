#pragma once

#include "data/decoders/SceneCatalog.hpp"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace saver {

/// The scene chooser of the options window, without its widgets: the tree of groups, worlds and
/// scenes built from the scene catalogue, and the set of excluded scene keys ("<world id>/<site id>")
/// that the options store keeps. The set may hold keys of scenes the tree does not list (scenes gone
/// from the catalogue or held back); those are never shown, counted or removed, and are saved back
/// unchanged. The tree view binds to it through `reloadRows` and `refreshVisibleRows`.
/// Main thread only.
class SaverSceneList {
public:
    struct Node {
        enum class Kind { group, world, scene };
        Kind kind = Kind::scene;
        std::string title;
        std::string key; ///< the scene key of a scene; empty for groups and worlds
        std::vector<std::unique_ptr<Node>> children;

        /// A scene's own key, or every scene key below the node in display order.
        std::vector<std::string> sceneKeys() const;
    };

    /// A row's check box: on when no scene below is excluded, off when all are, mixed otherwise.
    enum class CheckState { on, off, mixed };

    /// Rebuilds the tree from the catalogue; `excluded` stays as it is and `onChange` is not called.
    void load(const std::vector<data::SceneCatalog::Body>& bodies);

    const std::vector<std::unique_ptr<Node>>& roots() const { return roots_; }
    /// Every listed scene key, depth first.
    const std::vector<std::string>& allKeys() const { return allKeys_; }

    const std::set<std::string>& excluded() const { return excluded_; }
    /// Replaces the set, refreshes the rows, then calls `onChange`.
    void setExcluded(std::set<std::string> keys);

    /// The listed scene keys that are not excluded.
    int includedCount() const;

    /// Includes every listed scene (keys of unlisted scenes stay excluded).
    void selectAll();
    /// Excludes every listed scene.
    void selectNone();

    CheckState state(const Node& node) const;

    /// A click on the node's check box: an on node excludes all its scenes, an off or mixed one
    /// includes them all.
    void toggled(const Node& node);

    /// Run after every change of the excluded set.
    std::function<void()> onChange;
    /// The tree view: rebuild the rows after `load`, and redraw their check boxes after a change.
    std::function<void()> reloadRows;
    std::function<void()> refreshVisibleRows;

private:
    void changed();

    std::vector<std::unique_ptr<Node>> roots_;
    std::vector<std::string> allKeys_;
    std::set<std::string> excluded_;
};

} // namespace saver
