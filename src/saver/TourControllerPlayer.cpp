/*
 * Runs one tour through a single controller, shared with the overlay and the drawing view built
 * around it. The constructor attaches these parts in turn; afterwards queries read the
 * controller's current state, and teardown ends the controller before dismantling the drawing
 * view.
 */
#include "saver/TourControllerPlayer.hpp"

#include "platform/ui/Layer.hpp"
#include "platform/ui/Transaction.hpp"
#include "platform/view/View.hpp"
#include "saver/LaunchCoverView.hpp"
#include "tour/DrawingViewBinder.hpp"
#include "tour/TourController.hpp"
#include "tour/TourSettings.hpp"
#include "tour/TourView.hpp"

namespace saver {

TourControllerPlayer::TourControllerPlayer(std::shared_ptr<platform::View> surface, bool playsMusic)
    : controller_(std::make_shared<tour::TourController>()) {
    // Set before any view is attached, so the tour finds its music setting already in place.
    controller_->music.silenced = !playsMusic;
    // The tour view and its cover come first: attaching the tour may already show the wordmark.
    tourView_ = tour::TourView::make(controller_, surface);
    // Without a surface there is no backing scale to read, so no cover is made.
    if (surface) cover_ = joinCover(controller_->launchCover(), *tourView_, *surface);
    view_ = tour::DrawingViewBinder(controller_).makeView(surface);
}

std::shared_ptr<LaunchCoverView> TourControllerPlayer::joinCover(tour::LaunchCover& launchCover,
                                                                 tour::TourView& tourView,
                                                                 const platform::View& surface) {
    auto cover = std::make_shared<LaunchCoverView>(platform::Rect{}, tour::settings::quickReveal());
    cover->setPixelScale(surface.backingScaleFactor());
    // A switched-off cover is still attached, at opacity 0, so the overlay and controller are
    // wired alike either way.
    if (!tour::settings::launchCoverEnabled()) {
        const platform::ui::TransactionScope transaction;
        cover->rootLayer()->setOpacity(0);
    }
    tourView.setCover(cover);
    launchCover.setDisplay(cover);
    return cover;
}

std::optional<TourPlayer::Scene> TourControllerPlayer::currentScene() const {
    const auto* site = controller_->currentSite();
    if (!site) return std::nullopt;
    return Scene{controller_->currentPlanetId(), site->id, site->name};
}

bool TourControllerPlayer::overlayVisible() const { return controller_->overlayVisible(); }

void TourControllerPlayer::teardown() {
    controller_->teardown();
    if (view_) tour::DrawingViewBinder::dismantleView(*view_);
}

// Expires only when the controller's last owner lets go, which may be after this player is
// destroyed.
std::weak_ptr<const void> TourControllerPlayer::lifetime() const { return controller_; }

void TourControllerPlayer::setExtraTopInset(double top) {
    // Only the top edge gets an inset: 24 becomes {24, 0, 0, 0}.
    if (tourView_) tourView_->setExtraSafeArea({top, 0, 0, 0});
}

} // namespace saver
