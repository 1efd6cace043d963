#pragma once

#include "platform/view/Geometry.hpp"
#include "saver/SaverPosterView.hpp"
#include "saver/SaverTourHost.hpp"

#include <memory>
#include <optional>
#include <string>

namespace saver {

class SaverCoordinator;

/// The principal view of the screen saver: the host makes one for every display it covers (and a small
/// one for a preview) and drives it through start, stop and window changes. The view decides nothing:
/// it keeps a little state about itself, always shows its poster underneath, and hands every event to
/// its coordinator, which chooses the views that play a tour and gives each a tour host. Main thread.
class SaverView : public std::enable_shared_from_this<SaverView> {
public:
    /// The window a view is in, as the host sees it.
    struct Window {
        /// The window's screen's place in the host's list of screens; none when it has no screen or
        /// the screen is not in the list.
        std::optional<int> screen;
        /// Whether any of the window can be seen.
        bool visible = true;
        /// Where the window sits on its screen, for the tour's extra top inset.
        std::optional<SafeAreaInput> safeArea;
    };

    /// Makes a view of `frame` (the host's points) and registers it with `coordinator`.
    static std::shared_ptr<SaverView> make(SaverCoordinator& coordinator, platform::Rect frame, bool isPreview);
    ~SaverView();
    SaverView(const SaverView&) = delete;
    SaverView& operator=(const SaverView&) = delete;

    // ---- The host's entry points ----
    void startAnimation();
    void stopAnimation();
    /// The view moved into `window`, or out of any window (none).
    void moveToWindow(std::optional<Window> window);
    /// The window's occlusion changed.
    void occlusionChanged(bool visible);
    /// The window's backing scale or screen changed.
    void backingPropertiesChanged(std::optional<Window> window);
    void setFrame(platform::Rect frame) { frame_ = frame; }

    // ---- What the coordinator reads and sets ----
    bool isPreview() const { return isPreview_; }
    /// A preview, or a laid-out view smaller than 480 x 270 points.
    bool isPreviewLike() const;
    /// The display index: the override when 0 or more, else the window's screen.
    std::optional<int> screenIndex() const;
    bool hasWindow() const { return window_.has_value(); }
    platform::Rect bounds() const { return {0, 0, frame_.width, frame_.height}; }
    int serial() const { return serial_; }
    /// Sets the tour host, or none; the previous host's drawing goes away.
    void setTour(std::unique_ptr<SaverTourHost> tour);
    SaverTourHost* tour() const { return tour_.get(); }

    SaverPosterView poster;
    bool started = false;
    double startedAt = 0;
    bool seenVisible = false;
    std::optional<double> hiddenSince;
    /// Pins the view to a display index when 0 or more.
    int nbScreenIndexOverride = -1;

private:
    SaverView(SaverCoordinator& coordinator, platform::Rect frame, bool isPreview);
    void noteOcclusion();

    SaverCoordinator& coordinator_;
    platform::Rect frame_;
    bool isPreview_;
    int serial_;
    std::optional<Window> window_;
    std::unique_ptr<SaverTourHost> tour_;
};

/// A rectangle written as "{{x, y}, {w, h}}".
std::string rectText(platform::Rect rect);

} // namespace saver
