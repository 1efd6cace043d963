/*
 * Mirrors the scene list as rows of a GTK tree store and sends clicks on the check boxes back to
 * the list. A row carries a bare pointer to its list node, and drawing its check box asks the list
 * for that node's state, so the widgets keep no check state of their own. A click goes from the
 * renderer's signal through the row's path and node to the list. Once the list has rebuilt its
 * nodes, the rows have to be reloaded before one is drawn or clicked, because the old pointers are
 * dead.
 */
#include "saver/options/SceneTreeView.hpp"

#include <gtk/gtk.h>

namespace saver {

namespace {

using Node = SaverSceneList::Node;

// The order matches the column types given to `gtk_tree_store_new` in the constructor;
// `columnCount` comes last so that it equals the number of columns, 4.
enum Column { nodeColumn, titleColumn, weightColumn, tooltipColumn, columnCount };

int weightOf(Node::Kind kind) {
    switch (kind) {
    case Node::Kind::group: return PANGO_WEIGHT_BOLD;
    case Node::Kind::world: return PANGO_WEIGHT_SEMIBOLD;
    case Node::Kind::scene: break;
    }
    return PANGO_WEIGHT_NORMAL;
}

// Appends the nodes under `parent` (null for the top level) depth first, keeping the list's order.
// The store copies the strings, which is why the tooltip can be freed at once, but it keeps the
// node pointer as it is.
void addRows(GtkTreeStore* store, GtkTreeIter* parent, const std::vector<std::unique_ptr<Node>>& nodes) {
    for (const auto& node : nodes) {
        GtkTreeIter row;
        gtk_tree_store_append(store, &row, parent);
        // The tooltip column is read as markup, so the key is escaped; the title column is plain text.
        gchar* tooltip = node->key.empty() ? nullptr : g_markup_escape_text(node->key.c_str(), -1);
        gtk_tree_store_set(store, &row, nodeColumn, node.get(), titleColumn, node->title.c_str(), weightColumn,
                           weightOf(node->kind), tooltipColumn, tooltip, -1);
        g_free(tooltip);
        addRows(store, &row, node->children);
    }
}

const Node* nodeAt(GtkTreeModel* model, GtkTreeIter* row) {
    gpointer node = nullptr;
    gtk_tree_model_get(model, row, nodeColumn, &node, -1);
    return static_cast<const Node*>(node);
}

/// The check box shows the list's current state of the row's node.
void drawCheck(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* row, gpointer list) {
    const Node* node = nodeAt(model, row);
    // A row just appended holds a null pointer until its columns are set.
    if (!node) return;
    const auto state = static_cast<const SaverSceneList*>(list)->state(*node);
    // One renderer draws the boxes of all rows, so both properties are set each time; otherwise a
    // row would show what the row drawn before it left behind.
    g_object_set(cell, "active", state == SaverSceneList::CheckState::on, "inconsistent",
                 state == SaverSceneList::CheckState::mixed, nullptr);
}

GtkWidget* makeTree(GtkTreeStore* store, GtkCellRenderer* check, SaverSceneList& list) {
    GtkWidget* tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(tree), FALSE);
    gtk_tree_view_set_level_indentation(GTK_TREE_VIEW(tree), 16);
    gtk_tree_view_set_tooltip_column(GTK_TREE_VIEW(tree), tooltipColumn);
    // Rows are not selectable: only the check boxes react to clicks.
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree)), GTK_SELECTION_NONE);
    GtkTreeViewColumn* column = gtk_tree_view_column_new();
    gtk_tree_view_column_pack_start(column, check, FALSE);
    gtk_tree_view_column_set_cell_data_func(column, check, drawCheck, &list, nullptr);
    GtkCellRenderer* text = gtk_cell_renderer_text_new();
    // Lets a long title be cut short, since the scrolled window does not scroll sideways.
    g_object_set(text, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    gtk_tree_view_column_pack_start(column, text, TRUE);
    gtk_tree_view_column_add_attribute(column, text, "text", titleColumn);
    gtk_tree_view_column_add_attribute(column, text, "weight", weightColumn);
    gtk_tree_view_append_column(GTK_TREE_VIEW(tree), column);
    gtk_tree_view_set_expander_column(GTK_TREE_VIEW(tree), column);
    atk_object_set_name(gtk_widget_get_accessible(tree), "Scenes");
    return tree;
}

} // namespace

SceneTreeView::SceneTreeView(SaverSceneList& list) : list_(list) {
    store_ = gtk_tree_store_new(columnCount, G_TYPE_POINTER, G_TYPE_STRING, G_TYPE_INT, G_TYPE_STRING);
    check_ = gtk_cell_renderer_toggle_new();
    // The renderer starts with a floating reference. Owning one here keeps `check_` valid until
    // the destructor, whatever becomes of the column it is packed in.
    g_object_ref_sink(check_);
    g_object_set(check_, "activatable", TRUE, nullptr);
    g_signal_connect(check_, "toggled", G_CALLBACK(+[](GtkCellRendererToggle*, gchar* path, gpointer self) {
                         static_cast<SceneTreeView*>(self)->onToggled(path);
                     }),
                     this);
    tree_ = makeTree(store_, check_, list_);
    scroll_ = gtk_scrolled_window_new(nullptr, nullptr);
    g_object_ref_sink(scroll_);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll_), GTK_SHADOW_IN);
    gtk_widget_set_size_request(scroll_, -1, 160);
    gtk_container_add(GTK_CONTAINER(scroll_), tree_);
    list_.reloadRows = [this] { reload(); };
    list_.refreshVisibleRows = [this] { gtk_widget_queue_draw(tree_); };
}

// The list's callbacks and the signal handler hold `this`, so they are cut before the references
// are dropped: a window may still hold the widgets after this object is gone. `tree_` needs no
// unref, as the scrolled window owns it.
SceneTreeView::~SceneTreeView() {
    list_.reloadRows = nullptr;
    list_.refreshVisibleRows = nullptr;
    g_signal_handlers_disconnect_by_data(check_, this);
    g_object_unref(check_);
    g_object_unref(scroll_);
    g_object_unref(store_);
}

void SceneTreeView::reload() {
    gtk_tree_store_clear(store_);
    addRows(store_, nullptr, list_.roots());
    // New rows start collapsed, which would show the top level alone.
    gtk_tree_view_expand_all(GTK_TREE_VIEW(tree_));
    if (!list_.roots().empty()) {
        GtkTreePath* first = gtk_tree_path_new_first();
        gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(tree_), first, nullptr, FALSE, 0, 0);
        gtk_tree_path_free(first);
    }
}

// `path` is the row's position as indices joined by colons: "1:0" is the first child of the second
// root. GTK's toggle renderer only reports the click and leaves its box alone; the new state shows
// when the row is next drawn.
void SceneTreeView::onToggled(const char* path) {
    GtkTreeIter row;
    if (!gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(store_), &row, path)) return;
    if (const Node* node = nodeAt(GTK_TREE_MODEL(store_), &row)) list_.toggled(*node);
}

// Searches only the second level, the children of the top rows, for an exact title; of two worlds
// with one title, the upper is clicked. The signal runs `onToggled` before the emit returns, so
// the click has been handled by the time this returns true.
bool SceneTreeView::toggleWorld(std::string_view title) {
    GtkTreeModel* model = GTK_TREE_MODEL(store_);
    GtkTreeIter group;
    for (bool more = gtk_tree_model_get_iter_first(model, &group); more; more = gtk_tree_model_iter_next(model, &group)) {
        GtkTreeIter world;
        for (bool next = gtk_tree_model_iter_children(model, &world, &group); next;
             next = gtk_tree_model_iter_next(model, &world)) {
            if (nodeAt(model, &world)->title != title) continue;
            gchar* path = gtk_tree_model_get_string_from_iter(model, &world);
            // The signal a click on the check box sends.
            g_signal_emit_by_name(check_, "toggled", path);
            g_free(path);
            return true;
        }
    }
    return false;
}

} // namespace saver
