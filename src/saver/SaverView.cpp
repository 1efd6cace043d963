/*
 * Keeps the state of one saver view, such as its window, since when it is hidden and its tour, and
 * reports changes to the coordinator, which decides whether the view plays. The event handlers
 * update the view first and call the coordinator last, so that its decision rests on the new
 * state. The view does not make a tour itself; it is handed one through `setTour`.
 */
#include "saver/SaverView.hpp"

#include "data/SaverLog.hpp"
#include "platform/foundation/Log.hpp"
#include "saver/SaverCoordinator.hpp"

namespace saver {
namespace {

// Counts every principal view of the process, previews included; numbers are never reused.
int viewCount = 0;

} // namespace

std::string rectText(platform::Rect rect) {
    return platform::stringf("{{%g, %g}, {%g, %g}}", rect.x, rect.y, rect.width, rect.height);
}

SaverView::SaverView(SaverCoordinator& coordinator, platform::Rect frame, bool isPreview)
    : coordinator_(coordinator), frame_(frame), isPreview_(isPreview), serial_(++viewCount) {}

std::shared_ptr<SaverView> SaverView::make(SaverCoordinator& coordinator, platform::Rect frame, bool isPreview) {
    std::shared_ptr<SaverView> view(new SaverView(coordinator, frame, isPreview));
    // Registration takes the shared pointer, which does not exist yet while the constructor runs.
    coordinator.registerView(view);
    data::SaverLog::log(platform::stringf("view #%d init %s preview=%d", view->serial_, rectText(frame).c_str(),
                                          isPreview ? 1 : 0));
    return view;
}

SaverView::~SaverView() { data::SaverLog::log(platform::stringf("view #%d deinit", serial_)); }

bool SaverView::isPreviewLike() const {
    if (isPreview_) return true;
    // A small frame counts as a preview even when the host did not say so: 400 x 300 does by its
    // width, 640 x 200 by its height. A frame of zero width is not judged by its size.
    return frame_.width > 0 && (frame_.width < 480 || frame_.height < 270);
}

std::optional<int> SaverView::screenIndex() const {
    if (nbScreenIndexOverride >= 0) return nbScreenIndexOverride;
    if (!window_) return std::nullopt;
    return window_->screen;
}

void SaverView::startAnimation() { coordinator_.started(*this); }

void SaverView::stopAnimation() {
    data::SaverLog::log(platform::stringf("view #%d stop", serial_));
    // Must be cleared before `reconcile`, since only a started view may play.
    started = false;
    coordinator_.lastActive = coordinator_.now();
    coordinator_.reconcile();
}

void SaverView::moveToWindow(std::optional<Window> window) {
    window_ = std::move(window);
    noteOcclusion();
    if (tour_) tour_->updateSafeArea(window_ ? window_->safeArea : std::nullopt);
    coordinator_.visibilityChanged(*this);
}

void SaverView::occlusionChanged(bool visible) {
    if (!window_) return;
    window_->visible = visible;
    noteOcclusion();
    coordinator_.visibilityChanged(*this);
}

void SaverView::backingPropertiesChanged(std::optional<Window> window) {
    // Only replaces a window the view already has; attaching and detaching go through
    // `moveToWindow`.
    if (window && window_) window_ = std::move(window);
    if (tour_) tour_->updateSafeArea(window_ ? window_->safeArea : std::nullopt);
    coordinator_.visibilityChanged(*this);
}

// Seen at 5 s, hidden at 12 s and reported hidden again at 15 s, the view keeps `hiddenSince` at
// 12. Losing the window clears the time but not `seenVisible`, so a later hidden window starts the
// clock at once.
void SaverView::noteOcclusion() {
    if (!window_) {
        hiddenSince.reset();
    } else if (window_->visible) {
        seenVisible = true;
        hiddenSince.reset();
    } else if (seenVisible && !hiddenSince) {
        // A window never seen does not start the hidden clock; one that stays hidden keeps its first time.
        hiddenSince = coordinator_.now();
    }
}

void SaverView::setTour(std::unique_ptr<SaverTourHost> tour) {
    // The window still shows the last frame of a tour that went: the poster must cover it again.
    if (tour_ && !tour) poster.needsDisplay = true;
    // Frees the former host, whose destructor stops its timer but does not call the player's
    // `teardown`; that has to happen before.
    tour_ = std::move(tour);
    // The window may have been set before this tour existed, so the tour gets its inset now.
    if (tour_) tour_->updateSafeArea(window_ ? window_->safeArea : std::nullopt);
}

} // namespace saver
