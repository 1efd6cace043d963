#pragma once

#include "saver/options/SaverSceneList.hpp"

#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkTreeStore GtkTreeStore;
typedef struct _GtkCellRenderer GtkCellRenderer;

namespace saver {

/// The scene list's widgets: a tree view over a tree store of the list's nodes, one row per node
/// with a check box (mixed shows as inconsistent) and the node's title as plain text. The check boxes
/// draw the list's state afresh on every draw, so a refresh is a redraw. Main thread only.
class SceneTreeView {
public:
    /// Binds itself to `list`'s `reloadRows` and `refreshVisibleRows`; `list` must outlive it.
    explicit SceneTreeView(SaverSceneList& list);
    ~SceneTreeView();
    SceneTreeView(const SceneTreeView&) = delete;
    SceneTreeView& operator=(const SceneTreeView&) = delete;

    /// The scrolled window holding the tree, to be placed in the window.
    GtkWidget* widget() const { return scroll_; }

    /// Clicks the check box of the world row titled `title`, as a click on it does; false when there
    /// is no such row. For the window's test hook.
    bool toggleWorld(std::string_view title);

private:
    void reload();
    void onToggled(const char* path);

    SaverSceneList& list_;
    GtkTreeStore* store_ = nullptr;
    GtkWidget* tree_ = nullptr;
    GtkWidget* scroll_ = nullptr;
    GtkCellRenderer* check_ = nullptr;
};

} // namespace saver
