/*
 * Puts a GTK window over a SaverConfigureSheet and runs it until it closes. User actions go from a
 * widget's signal handler into the sheet's fields or methods; where the sheet's state changes in a
 * way the controls must show, it calls `onUpdate`, and `sync` copies the state back into the
 * widgets. The widgets keep no state of their own that OK would read. runOptionsWindow sets the
 * order: arguments, GTK, sheet, window, `load`, `show`, then the main loop, which `onClose` ends.
 * A small test hook can drive the same window from its draw signal.
 */
#include "saver/options/OptionsWindow.hpp"

#include "data/DataRoot.hpp"
#include "data/SaverData.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "saver/SaverOptions.hpp"
#include "saver/options/SaverConfigureSheet.hpp"
#include "saver/options/SceneTreeView.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>

namespace saver {

namespace {

// ---- Widgets made in code, with plain text only (titles from the data never reach Pango markup) ----

void setFont(GtkWidget* label, double points, PangoWeight weight) {
    // The label takes its own reference to the list, so ours is dropped at the end. Setting a list
    // replaces the label's earlier one as a whole, which is why size and weight go in together,
    // and why calling this on a `small` label would lose its scale.
    PangoAttrList* attributes = pango_attr_list_new();
    // Pango counts sizes in 1/PANGO_SCALE of a point, so 17 points become 17 * 1024 = 17408. Zero
    // points leaves the theme's size alone and changes the weight only.
    if (points > 0) pango_attr_list_insert(attributes, pango_attr_size_new(int(points * PANGO_SCALE)));
    pango_attr_list_insert(attributes, pango_attr_weight_new(weight));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    pango_attr_list_unref(attributes);
}

// Bits to be combined with |: wrapping | secondary | small is 1 + 2 + 4 = 7. A new style needs the
// next free bit, 8.
enum LabelStyle : unsigned { plain = 0, wrapping = 1, secondary = 2, small = 4 };

// Alignment 0 keeps the text at the left edge even when addRow stretches the label over the full
// width; GTK would centre it otherwise.
GtkWidget* makeLabel(const std::string& text, unsigned style) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    if (style & wrapping) {
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        // Wrap at the width the page gives rather than asking for one line's width.
        gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
    }
    // "dim-label" is a style class of the GTK theme, so the shade follows light and dark themes
    // instead of being a fixed colour.
    if (style & secondary) gtk_style_context_add_class(gtk_widget_get_style_context(label), "dim-label");
    if (style & small) {
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_scale_new(PANGO_SCALE_SMALL));
        gtk_label_set_attributes(GTK_LABEL(label), attributes);
        pango_attr_list_unref(attributes);
    }
    return label;
}

// A button made with a label has that label as its direct child, so the small scale can be set on
// it there. Giving the button an image or another child would break the cast.
GtkWidget* makeSmallButton(const char* title) {
    GtkWidget* button = gtk_button_new_with_label(title);
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_scale_new(PANGO_SCALE_SMALL));
    gtk_label_set_attributes(GTK_LABEL(gtk_bin_get_child(GTK_BIN(button))), attributes);
    pango_attr_list_unref(attributes);
    return button;
}

GtkWidget* makeRow(int spacing) { return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing); }

// Takes up the spare width of a row, which pushes the widgets packed after it to the right edge.
GtkWidget* makeSpacer() {
    GtkWidget* spacer = gtk_label_new("");
    gtk_widget_set_hexpand(spacer, TRUE);
    return spacer;
}

/// A page: a vertical stack with 20-point edges whose rows are full width or leading-aligned.
GtkWidget* makePage() {
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_set_border_width(GTK_CONTAINER(page), 20);
    return page;
}

// The gap below a row is the row's own bottom margin, because makePage stacks rows with no
// spacing; a page that sets a box spacing gets both. With `expands` the row also takes the page's
// spare height and fills it.
void addRow(GtkWidget* page, GtkWidget* row, bool fullWidth, int spaceAfter, bool expands = false) {
    gtk_widget_set_halign(row, fullWidth ? GTK_ALIGN_FILL : GTK_ALIGN_START);
    gtk_widget_set_margin_bottom(row, spaceAfter);
    gtk_box_pack_start(GTK_BOX(page), row, expands, expands, 0);
}

/// The window's widgets bound to the sheet: every user action goes to the sheet, and `sync` draws the
/// sheet's state.
class OptionsWindow {
public:
    // The sheet must outlive this object, which keeps references to it and to its scene list.
    // Building the pages already reads the sheet's data status, so the sheet has to be fully
    // constructed.
    explicit OptionsWindow(SaverConfigureSheet& sheet) : sheet_(sheet), scenes_(sheet.scenes) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), "Nimbrel");
        gtk_window_set_default_size(GTK_WINDOW(window_), 540, 680);
        GdkGeometry minimum{};
        minimum.min_width = 480;
        minimum.min_height = 560;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &minimum, GDK_HINT_MIN_SIZE);
        pages_ = gtk_stack_new();
        gtk_stack_add_named(GTK_STACK(pages_), makeOptionsPage(), "options");
        gtk_stack_add_named(GTK_STACK(pages_), makeCreditsPage(), "credits");
        gtk_container_add(GTK_CONTAINER(window_), pages_);
        // The handler runs before the window passes the key to the focused widget, and returning
        // TRUE stops it there. Return therefore means OK even while another button has the focus.
        connect(window_, "key-press-event", +[](GtkWidget*, GdkEventKey* key, OptionsWindow* self) {
            return gboolean(self->onKey(key->keyval));
        });
        connect(window_, "delete-event", +[](GtkWidget*, GdkEvent*, OptionsWindow* self) {
            self->sheet_.cancel();
            // TRUE keeps GTK from destroying the window on its own. Closing counts as Cancel, and
            // runOptionsWindow destroys the widgets once the main loop has ended.
            return gboolean(TRUE);
        });
        // Set last, when both pages exist, because `sync` uses widget pointers that are null until
        // then.
        sheet_.onUpdate = [this] { sync(); };
    }
    // The callback captures `this`, so it is taken off the sheet, which lives longer than the
    // window.
    ~OptionsWindow() { sheet_.onUpdate = nullptr; }
    OptionsWindow(const OptionsWindow&) = delete;
    OptionsWindow& operator=(const OptionsWindow&) = delete;

    // The order matters: showing everything also reveals the note and the scene list together, and
    // `sync` then hides the one that does not apply. The stack also ignores a request for a page
    // that is not yet visible, so the page can be chosen only after the widgets are shown.
    void show() {
        gtk_widget_show_all(window_);
        sync();
    }
    GtkWidget* window() const { return window_; }
    SceneTreeView& scenes() { return scenes_; }
    void pressOK() { gtk_button_clicked(GTK_BUTTON(ok_)); }

private:
    // `this` arrives as the handler's last parameter. G_CALLBACK casts away the type, so the
    // compiler does not check that a handler's parameters fit its signal; the unary + on the
    // lambdas turns them into the plain function pointers this needs.
    template <typename Handler> void connect(gpointer widget, const char* signal, Handler handler) {
        g_signal_connect(widget, signal, G_CALLBACK(handler), this);
    }
    template <typename Action> GtkWidget* button(const char* title, Action action, bool small = false) {
        GtkWidget* made = small ? makeSmallButton(title) : gtk_button_new_with_label(title);
        connect(made, "clicked", action);
        return made;
    }

    GtkWidget* makeOptionsPage();
    GtkWidget* makeOrderRow();
    GtkWidget* makeScenesHeader();
    GtkWidget* makeChecks();
    GtkWidget* makeButtonRow();
    GtkWidget* makeCreditsPage();
    void sync();
    void syncFeedback();
    bool onKey(guint key);

    // Ties a check box to the sheet's bool through a member pointer, so one handler and one loop
    // in `sync` serve every box. makeChecks fills in `widget`.
    struct Check {
        const char* title;
        bool SaverConfigureSheet::*field;
        GtkWidget* widget = nullptr;
    };

    SaverConfigureSheet& sheet_;
    SceneTreeView scenes_;
    // These pointers do not own anything: the widgets belong to the window's tree and go with
    // gtk_widget_destroy on the window.
    GtkWidget* window_ = nullptr;
    GtkWidget* pages_ = nullptr;
    GtkWidget* order_ = nullptr;
    GtkWidget* count_ = nullptr;
    GtkWidget* emptyNote_ = nullptr;
    GtkWidget* selectAll_ = nullptr;
    GtkWidget* selectNone_ = nullptr;
    GtkWidget* ok_ = nullptr;
    GtkWidget* creditsText_ = nullptr;
    // In the grid's order: row by row, left column first.
    std::array<Check, 5> checks_ = {{
        {"Show place names", &SaverConfigureSheet::labels},
        {"Play music", &SaverConfigureSheet::music},
        {"Show descriptions", &SaverConfigureSheet::descriptions},
        {"Show on all displays", &SaverConfigureSheet::allDisplays},
        {"Enhanced surface detail", &SaverConfigureSheet::enhanced},
    }};
};

GtkWidget* OptionsWindow::makeOptionsPage() {
    GtkWidget* page = makePage();
    GtkWidget* title = makeLabel("Nimbrel", plain);
    setFont(title, 17, PANGO_WEIGHT_SEMIBOLD);
    addRow(page, title, false, 4);
    addRow(page, makeLabel("A guided flight over real orbital imagery and elevation data.", wrapping | secondary | small),
           true, 16);
    addRow(page, makeOrderRow(), false, 16);
    addRow(page, makeScenesHeader(), true, 6);
    // The note and the scene list are both in the page, and `sync` shows one or the other
    // depending on whether the sheet has scenes.
    emptyNote_ = makeLabel("The scenes are listed here once the Nimbrel app (with its planet data) is installed.",
                           wrapping | secondary | small);
    addRow(page, emptyNote_, true, 10);
    // The one expanding row of this page, so the list gets the height when the window grows.
    addRow(page, scenes_.widget(), true, 4, true);
    count_ = makeLabel("", small);
    addRow(page, count_, true, 16);
    addRow(page, makeChecks(), false, 6);
    addRow(page,
           makeLabel("Show on all displays: each display runs its own copy of the tour (more memory and power, and on "
                     "displays of different shapes the place names can sit off). Off: the tour plays on the main "
                     "display and the others stay black.",
                     wrapping | secondary | small),
           true, 14);
    // Read once, here: the sheet computes the status in its constructor and does not change it
    // later.
    addRow(page, makeLabel(sheet_.dataStatus(), wrapping | secondary | small), true, 16);
    addRow(page, makeButtonRow(), true, 0);
    return page;
}

GtkWidget* OptionsWindow::makeOrderRow() {
    GtkWidget* row = makeRow(8);
    gtk_box_pack_start(GTK_BOX(row), makeLabel("Scene order:", plain), FALSE, FALSE, 0);
    order_ = gtk_combo_box_text_new();
    // Items are appended in the order of `orderItems()`, so the combo box's active index is
    // directly the sheet's `order`. Sorting or filtering them here would make OK store the wrong
    // order.
    for (const auto& item : SaverConfigureSheet::orderItems())
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(order_), item.raw, item.title);
    // With nothing active GTK reports -1, which the sheet also uses for "no choice".
    connect(order_, "changed", +[](GtkComboBox* box, OptionsWindow* self) {
        self->sheet_.order = gtk_combo_box_get_active(box);
    });
    gtk_box_pack_start(GTK_BOX(row), order_, FALSE, FALSE, 0);
    return row;
}

GtkWidget* OptionsWindow::makeScenesHeader() {
    GtkWidget* row = makeRow(6);
    GtkWidget* title = makeLabel("Scenes:", plain);
    setFont(title, 0, PANGO_WEIGHT_SEMIBOLD);
    gtk_box_pack_start(GTK_BOX(row), title, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), makeSpacer(), TRUE, TRUE, 0);
    // The handlers change the selection only. The count line and the enabled buttons follow
    // through the sheet's selectionChanged and `onUpdate`.
    selectAll_ = button("Select All", +[](GtkButton*, OptionsWindow* self) { self->sheet_.selectAllScenes(); }, true);
    selectNone_ = button("Select None", +[](GtkButton*, OptionsWindow* self) { self->sheet_.selectNoScenes(); }, true);
    gtk_box_pack_start(GTK_BOX(row), selectAll_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), selectNone_, FALSE, FALSE, 0);
    return row;
}

GtkWidget* OptionsWindow::makeChecks() {
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 24);
    for (std::size_t i = 0; i < checks_.size(); ++i) {
        Check& check = checks_[i];
        check.widget = gtk_check_button_new_with_label(check.title);
        // The box carries the address of its entry in `checks_`. That address stays good because
        // the array is a member and the window cannot be copied.
        g_object_set_data(G_OBJECT(check.widget), "field", &check);
        connect(check.widget, "toggled", +[](GtkToggleButton* box, OptionsWindow* self) {
            const auto* bound = static_cast<const Check*>(g_object_get_data(G_OBJECT(box), "field"));
            self->sheet_.*(bound->field) = gtk_toggle_button_get_active(box);
        });
        // Two columns, filled row by row: entry 3 goes to column 3 % 2 = 1, row 3 / 2 = 1, and
        // entry 4 to column 0, row 2.
        gtk_grid_attach(GTK_GRID(grid), check.widget, int(i % 2), int(i / 2), 1, 1);
    }
    // Index 4 is "Enhanced surface detail"; reordering `checks_` would move this tooltip to
    // another box.
    gtk_widget_set_tooltip_text(checks_[4].widget,
                                "Adds fine procedural relief and detail recovered from the imagery's shading. Off: "
                                "the real data only.");
    return grid;
}

GtkWidget* OptionsWindow::makeButtonRow() {
    GtkWidget* row = makeRow(8);
    gtk_box_pack_start(GTK_BOX(row),
                       button("Credits & Attribution...", +[](GtkButton*, OptionsWindow* self) { self->sheet_.showCredits(); }),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), makeSpacer(), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), button("Cancel", +[](GtkButton*, OptionsWindow* self) { self->sheet_.cancel(); }),
                       FALSE, FALSE, 0);
    // Kept in `ok_` so that syncFeedback can disable it and the test hook can press it.
    ok_ = button("OK", +[](GtkButton*, OptionsWindow* self) { self->sheet_.ok(); });
    gtk_box_pack_start(GTK_BOX(row), ok_, FALSE, FALSE, 0);
    return row;
}

GtkWidget* OptionsWindow::makeCreditsPage() {
    GtkWidget* page = makePage();
    gtk_box_set_spacing(GTK_BOX(page), 10);
    GtkWidget* title = makeLabel("Credits & Attribution", plain);
    setFont(title, 15, PANGO_WEIGHT_SEMIBOLD);
    addRow(page, title, false, 0);
    creditsText_ = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(creditsText_), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(creditsText_), GTK_WRAP_WORD_CHAR);
    // The four setters share one signature, so the same 6-pixel margin goes through a list of
    // function pointers.
    for (auto margin : {gtk_text_view_set_left_margin, gtk_text_view_set_right_margin, gtk_text_view_set_top_margin,
                        gtk_text_view_set_bottom_margin})
        margin(GTK_TEXT_VIEW(creditsText_), 6);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    // No sideways scrolling is needed, since the text wraps at words and, where a word is too
    // long, inside it. The vertical bar is always there, so the text's width does not change with
    // its length.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(scroll), creditsText_);
    addRow(page, scroll, true, 0, true);
    GtkWidget* row = makeRow(8);
    gtk_box_pack_start(GTK_BOX(row), makeSpacer(), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), button("Done", +[](GtkButton*, OptionsWindow* self) { self->sheet_.hideCredits(); }),
                       FALSE, FALSE, 0);
    addRow(page, row, true, 0);
    return page;
}

// Setting a widget fires its "toggled" or "changed" handler when the value differs, but that
// handler merely writes the same value back into the sheet. The fields do not trigger `onUpdate`,
// so this cannot loop.
void OptionsWindow::sync() {
    for (const Check& check : checks_)
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check.widget), sheet_.*(check.field));
    gtk_combo_box_set_active(GTK_COMBO_BOX(order_), sheet_.order);
    gtk_widget_set_visible(emptyNote_, !sheet_.hasScenes());
    gtk_widget_set_visible(scenes_.widget(), sheet_.hasScenes());
    syncFeedback();
    const bool credits = sheet_.page() == SaverConfigureSheet::Page::credits;
    if (credits) {
        GtkTextBuffer* text = gtk_text_view_get_buffer(GTK_TEXT_VIEW(creditsText_));
        gtk_text_buffer_set_text(text, sheet_.creditsText().c_str(), -1);
        // The iterator is fetched after the text is set, because changing the buffer invalidates
        // older ones. Cursor and view go to the start so that the credits open at the top.
        GtkTextIter start;
        gtk_text_buffer_get_start_iter(text, &start);
        gtk_text_buffer_place_cursor(text, &start);
        gtk_text_view_scroll_to_iter(GTK_TEXT_VIEW(creditsText_), &start, 0, FALSE, 0, 0);
    }
    gtk_stack_set_visible_child_name(GTK_STACK(pages_), credits ? "credits" : "options");
}

void OptionsWindow::syncFeedback() {
    const auto& feedback = sheet_.feedback();
    gtk_label_set_text(GTK_LABEL(count_), feedback.count.c_str());
    // The list is built anew each time because it replaces the old one: that is how the red goes
    // away when the warning ends. The attributes cover the whole text whatever its length.
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_scale_new(PANGO_SCALE_SMALL));
    if (feedback.countIsWarning) pango_attr_list_insert(attributes, pango_attr_foreground_new(0xd900, 0x2400, 0x1d00));
    gtk_label_set_attributes(GTK_LABEL(count_), attributes);
    pango_attr_list_unref(attributes);
    GtkStyleContext* style = gtk_widget_get_style_context(count_);
    // The dim style is taken off for a warning so that it does not mute the red. Adding or
    // removing a class twice has no effect, so repeated syncs are harmless.
    if (feedback.countIsWarning)
        gtk_style_context_remove_class(style, "dim-label");
    else
        gtk_style_context_add_class(style, "dim-label");
    gtk_widget_set_sensitive(selectAll_, feedback.selectAllEnabled);
    gtk_widget_set_sensitive(selectNone_, feedback.selectNoneEnabled);
    // The button shows the same flag that the sheet's `ok` checks itself, so the Return key, which
    // bypasses the button, obeys it too.
    gtk_widget_set_sensitive(ok_, feedback.okEnabled);
}

/// Return is OK's key (or Done's on the credits page) and Escape Cancel's; OK's key does nothing
/// while OK is disabled.
bool OptionsWindow::onKey(guint key) {
    const bool credits = sheet_.page() == SaverConfigureSheet::Page::credits;
    if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter) {
        if (credits)
            sheet_.hideCredits();
        else
            sheet_.ok();
        return true;
    }
    // On the credits page Escape is not taken and goes on to GTK's normal handling.
    if (key == GDK_KEY_Escape && !credits) {
        sheet_.cancel();
        return true;
    }
    return false;
}

// ---- The test hook -----------------------------------------------------------------------------

bool drawToPNG(GtkWidget* widget, const std::string& path) {
    // The size comes from the last layout, so the widget must have been shown and laid out before.
    // The picture has one pixel per layout unit, whatever the display's scale.
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* context = cairo_create(surface);
    gtk_widget_draw(widget, context);
    cairo_destroy(context);
    // Cairo returns an error surface rather than null when it cannot create one, and that error
    // comes out here, so this one check covers creation, drawing to the surface and writing.
    const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

/// Runs once the window has been drawn: clicks the world's check box, and after the next draw (the
/// count line has changed size meanwhile) draws the window into the PNG and presses OK.
struct TestHook {
    OptionsWindow* window;
    std::string shot;
    std::string world;
    int status = 0;
    bool toggled = false;
    bool pending = false; // a step waits in the main loop

    // Ends the main loop with status 2, which runOptionsWindow returns. OK is not pressed on this
    // path, so the run stores nothing.
    void fail(const std::string& why) {
        platform::Log::out("options window test: " + why);
        status = 2;
        gtk_main_quit();
    }
    // With a world given this runs twice: the first pass clicks the box and asks for a redraw, the
    // second takes the picture and presses OK. Without one, the first pass takes the picture and
    // the window stays open.
    void step() {
        pending = false;
        if (!world.empty() && !toggled) {
            toggled = true;
            if (!window->scenes().toggleWorld(world)) return fail("no world \"" + world + "\"");
            gtk_widget_queue_draw(window->window());
            return;
        }
        // Disconnected before the picture, because gtk_widget_draw emits "draw" again and would
        // queue another step.
        g_signal_handlers_disconnect_by_data(window->window(), this);
        if (!shot.empty() && !drawToPNG(window->window(), shot)) return fail("cannot write " + shot);
        if (!world.empty()) window->pressOK();
    }
    void install() {
        // The picture shows the final states, not a button's fade between them.
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
        g_signal_connect_after(window->window(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, TestHook* self) {
                                   // Several draws can come before the idle step runs; they count
                                   // as one. The step waits for the main loop so that it does not
                                   // change widgets or close the window in the middle of a draw.
                                   if (self->pending) return gboolean(FALSE);
                                   self->pending = true;
                                   g_idle_add(+[](gpointer hook) {
                                       static_cast<TestHook*>(hook)->step();
                                       return gboolean(G_SOURCE_REMOVE);
                                   }, self);
                                   return gboolean(FALSE);
                               }),
                               this);
    }
};

// An argument that is absent and one whose value has no text form give the same result, so callers
// cannot tell them apart.
std::string argumentText(const char* key) {
    const auto value = platform::Defaults::argument(key);
    return value ? value->asString().value_or("") : "";
}

// The catalogue and the credits are functions, run when the sheet loads or shows its credits; the
// data state and root are read right here. The store is passed as a bare pointer, and the sheet
// does not own it.
SaverConfigureSheet::Sources storeAndData() {
    SaverConfigureSheet::Sources sources;
    sources.store = &SaverOptions::defaults();
    sources.catalogue = [] {
        // Availability is asked first, so without planet data the catalogue is not touched and the
        // sheet simply gets no worlds.
        return data::SaverData::isAvailable() ? data::SceneCatalog::bodies() : std::vector<data::SceneCatalog::Body>{};
    };
    sources.attributionText = [] { return data::SaverData::attributionText(); };
    sources.dataState = data::SaverData::state();
    sources.dataRoot = data::DataRoot::url();
    return sources;
}

} // namespace

bool isConfigureRequest(const std::vector<std::string>& arguments) {
    // Only the exact argument counts; "--configure=1" would not match.
    return std::find(arguments.begin(), arguments.end(), "--configure") != arguments.end();
}

int runOptionsWindow(const std::vector<std::string>& arguments) {
    // Set before anything reads a setting: the test hook's values come from these arguments.
    platform::Defaults::setArguments(arguments);
    // GTK reads none of our arguments: they are "-key value" settings, which its parser would misread.
    if (!gtk_init_check(nullptr, nullptr)) {
        platform::Log::out("nimbrel-saver: cannot open the display for the options window.");
        return 1;
    }
    // The sheet is declared before the window so that it is destroyed after it; the window's
    // destructor still writes to the sheet.
    SaverConfigureSheet sheet(storeAndData());
    OptionsWindow window(sheet);
    sheet.onClose = [] { gtk_main_quit(); };
    // `load` already triggers a `sync` on widgets that are not shown yet; `show` repeats it once
    // they are.
    sheet.load();
    window.show();
    TestHook hook{&window, argumentText("testOptionsShot"), argumentText("testOptionsToggleWorld")};
    if (!hook.shot.empty() || !hook.world.empty()) hook.install();
    gtk_main();
    // The widgets go while `window` and `hook` still exist, since their signal handlers point at
    // both.
    gtk_widget_destroy(window.window());
    return hook.status;
}

} // namespace saver
