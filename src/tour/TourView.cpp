/*
 * Stacks the overlay, the launch cover and the host's chrome in one layer tree and keeps it fitted
 * to the window and up to date with the tour. A layout turns the window size and insets into a
 * design canvas, publishes it, then sizes the layers from it. Each refresh picks up a changed
 * window size, hands the root to the renderer, and passes the tour's model and labels to the
 * overlay, fading it in or out as needed. The tour and the window's view are held weakly, so this
 * view keeps neither alive.
 */
#include "tour/TourView.hpp"

#include "overlay/OverlayView.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/LayerView.hpp"
#include "platform/ui/Transaction.hpp"
#include "platform/view/View.hpp"
#include "renderer/Renderer.hpp"
#include "tour/TourSettings.hpp"
#include "tour/TourViewSource.hpp"

namespace tour {

std::shared_ptr<TourView> TourView::make(const std::shared_ptr<TourViewSource>& tour,
                                         const std::shared_ptr<platform::View>& view,
                                         platform::EdgeInsets extraSafeArea) {
    // The tour is given a shared pointer to the new view, which cannot exist inside the
    // constructor, so registration and the first layout happen here.
    std::shared_ptr<TourView> tourView(new TourView(tour, view, extraSafeArea));
    if (tour) tour->setTourView(tourView);
    if (view) tourView->layout(view->bounds());
    return tourView;
}

TourView::TourView(const std::shared_ptr<TourViewSource>& tour, const std::shared_ptr<platform::View>& view,
                   platform::EdgeInsets extraSafeArea)
    : tour_(tour), view_(view), extra_(extraSafeArea), root_(platform::ui::Layer::make()),
      chrome_(platform::ui::Layer::make()), coverHolder_(platform::ui::Layer::make()) {
    const platform::ui::TransactionScope transaction;
    overlay_ = std::make_shared<overlay::OverlayView>(platform::Rect{0, 0, 1920, 1080});
    root_->setAnchorPoint({0, 0});
    chrome_->setAnchorPoint({0, 0});
    coverHolder_->setAnchorPoint({0, 0});
    // Sublayers are added back to front: overlay, cover, chrome. The overlay starts at opacity 0
    // and stays hidden until a refresh finds it should be visible.
    root_->addSublayer(overlay_->rootLayer());
    root_->addSublayer(coverHolder_);
    root_->addSublayer(chrome_);
    overlay_->rootLayer()->setOpacity(0);
}

void TourView::layout(platform::Size window, platform::EdgeInsets safeArea) {
    // Kept without the extra insets, so a later change of those can be added afresh: a window top
    // of 20 with an extra 10 gives 30, and with an extra 15 gives 35, not 45.
    windowSafeArea_ = safeArea;
    const overlay::DesignCanvas canvas{window, {safeArea.top + extra_.top, safeArea.left + extra_.left,
                                                safeArea.bottom + extra_.bottom, safeArea.right + extra_.right}};
    // laidOut_ lets the first layout through even if the window's canvas happens to equal the
    // default one.
    if (canvas == canvas_ && laidOut_) return;
    laidOut_ = true;
    canvas_ = canvas;
    canvas_.apply();
    const platform::Size size = canvas_.size();
    const platform::ui::TransactionScope transaction;
    overlay_->setPixelScale(canvas_.scale());
    overlay_->setFrame({0, 0, size.width, size.height});
    chrome_->setFrame({0, 0, size.width, size.height});
    overlay_->setNeedsLayout();
    overlay_->layoutIfNeeded();
    layoutCover();
}

void TourView::setCover(const std::shared_ptr<platform::ui::LayerView>& cover) {
    const platform::ui::TransactionScope transaction;
    if (cover_) cover_->rootLayer()->removeFromSuperlayer();
    cover_ = cover;
    if (!cover_) return;
    coverHolder_->addSublayer(cover_->rootLayer());
    layoutCover();
}

void TourView::layoutCover() {
    // A cover set before the first layout waits here; layout() calls this again once the canvas is
    // known.
    if (!cover_ || !laidOut_) return;
    const platform::ui::TransactionScope transaction;
    const double scale = canvas_.scale();
    // The cover is framed in window points while its holder sits in canvas points. At a scale of
    // 2, a cover 1920 wide is shrunk by 1/2 and spans 960 canvas points.
    coverHolder_->setTransform(platform::ui::AffineTransform::scale(1 / scale, 1 / scale));
    cover_->setFrame({0, 0, canvas_.window.width, canvas_.window.height});
    cover_->layoutIfNeeded();
}

void TourView::setExtraSafeArea(platform::EdgeInsets extraSafeArea) {
    if (extraSafeArea == extra_) return;
    extra_ = extraSafeArea;
    if (laidOut_) layout(canvas_.window, windowSafeArea_);
}

void TourView::refresh() {
    const auto tour = tour_.lock();
    if (!tour) return;
    // A resize is noticed here by comparing sizes, and the insets of the last layout are kept. It
    // comes before setOverlay so the renderer gets the new canvas size.
    if (const auto view = view_.lock(); view && view->bounds() != canvas_.window) layout(view->bounds(), windowSafeArea_);
    if (const auto& renderer = tour->renderer()) {
        renderer->setOverlay(root_, canvas_.size());
    }
    overlay::OverlayModel model = tour->overlayModel();
    model.hidePauseIcon = settings::reads().flag("hidePauseIcon");
    const platform::ui::TransactionScope transaction;
    // settingsShown_ still holds the previous refresh's value while showOverlay runs, so the two
    // flags differ just on the refresh where the panel opened or closed.
    settingsNow_ = tour->showSettings();
    showOverlay(tour->overlayVisible() && !settingsNow_);
    settingsShown_ = settingsNow_;
    overlay_->update(model, tour->labels());
}

void TourView::showOverlay(bool visible) {
    auto& layer = *overlay_->rootLayer();
    const double to = visible ? 1 : 0;
    if (!shown_) {
        // A tour that starts uncovered shows its overlay at once.
        shown_ = true;
        layer.setOpacity(to);
        return;
    }
    // The layer's opacity is already the target while a fade runs, so later refreshes leave that
    // fade to finish.
    if (layer.opacity() == to) return;
    const double now = platform::mediaTime();
    // Starting from the opacity on screen avoids a jump when a fade turns round: hidden at 0.5 on
    // the way in, the overlay goes from 0.5 to 0.
    const double from = layer.presentationOpacity(now);
    layer.setOpacity(to);
    // The reveal fades the overlay in slowly; the settings panel hides and returns it quickly.
    const double duration = settingsShown_ != settingsNow_ ? 0.3 : 0.8;
    if (from != to)
        layer.addAnimation({from, to, duration, 0, false, platform::ui::TimingFunction::easeInEaseOut}, "visible", now);
}

} // namespace tour
