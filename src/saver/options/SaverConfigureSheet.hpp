#pragma once

#include "data/SaverData.hpp"
#include "saver/options/SaverSceneList.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Defaults;
}

namespace saver {

/// The options window without its widgets: the state of every control, what the selection shows,
/// and what OK, Cancel and the credits buttons do. The window binds its widgets to the fields and
/// redraws them on `onUpdate`; the tests drive this class directly. Main thread only.
class SaverConfigureSheet {
public:
    /// Where the window's contents come from; the tests pass their own.
    struct Sources {
        platform::Defaults* store = nullptr; ///< the options store (with its defaults registered)
        /// The scene catalogue, empty when there are no planet data.
        std::function<std::vector<data::SceneCatalog::Body>()> catalogue;
        std::function<std::optional<std::string>()> attributionText;
        data::SaverData::State dataState = data::SaverData::State::missing();
        std::filesystem::path dataRoot; ///< named by the status when the data are the host's own
    };

    /// The scene-order pop-up's items, in order.
    struct OrderItem {
        const char* title;
        const char* raw; ///< the stored order
    };
    static const std::array<OrderItem, 3>& orderItems();

    enum class Page { options, credits };

    /// The selection's feedback: the count line and which buttons are enabled.
    struct Feedback {
        std::string count;
        bool countIsWarning = false; ///< drawn in red
        bool selectAllEnabled = false;
        bool selectNoneEnabled = false;
        bool okEnabled = true;
        bool operator==(const Feedback&) const = default;
    };

    /// Computes the data status once; call `load()` before showing the window.
    explicit SaverConfigureSheet(Sources sources);

    /// Refreshes every control from the store and the catalogue and shows the options page.
    void load();

    void selectAllScenes() { scenes.selectAll(); }
    void selectNoScenes() { scenes.selectNone(); }
    void showCredits();
    void hideCredits();
    /// Closes without writing anything.
    void cancel();
    /// Writes every option and closes; does nothing (and returns false) while OK is disabled, so that
    /// its key does nothing either. When the file cannot be written the window stays open (false).
    bool ok();

    /// The scene list's `onChange`: recomputes the feedback.
    void selectionChanged();

    const Feedback& feedback() const { return feedback_; }
    const std::string& dataStatus() const { return dataStatus_; }
    const std::string& creditsText() const { return creditsText_; }
    Page page() const { return page_; }
    /// Without scenes the list is hidden and a note says where they come from.
    bool hasScenes() const { return !scenes.roots().empty(); }

    SaverSceneList scenes;
    /// The controls' states, read by OK.
    int order = 0; ///< index into `orderItems()`; -1 when nothing is selected
    bool labels = true;
    bool descriptions = true;
    bool enhanced = true;
    bool music = false;
    bool allDisplays = false;

    /// Run after a successful OK, after `onClose`.
    std::function<void()> onSave;
    /// The window goes away (OK or Cancel).
    std::function<void()> onClose;
    /// The window redraws its controls from the fields (after a load, a selection change or a page change).
    std::function<void()> onUpdate;

private:
    void update();

    Sources sources_;
    std::string dataStatus_;
    std::string creditsText_;
    Feedback feedback_;
    Page page_ = Page::options;
};

} // namespace saver
