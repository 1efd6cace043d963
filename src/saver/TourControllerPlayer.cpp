#include "saver/TourControllerPlayer.hpp"

#include "render/MetalView.hpp"
#include "tour/TourController.hpp"
#include "tour/TourView.hpp"

namespace saver {

TourControllerPlayer::TourControllerPlayer(std::shared_ptr<platform::View> surface, bool playsMusic)
    : controller_(std::make_shared<tour::TourController>()) {
    controller_->music.silenced = !playsMusic;
    view_ = render::MetalView(controller_).makeView(surface);
    tourView_ = tour::TourView::make(controller_, surface);
}

std::optional<TourPlayer::Scene> TourControllerPlayer::currentScene() const {
    const auto* site = controller_->currentSite();
    if (!site) return std::nullopt;
    return Scene{controller_->currentPlanetId(), site->id, site->name};
}

bool TourControllerPlayer::overlayVisible() const { return controller_->overlayVisible; }

void TourControllerPlayer::teardown() {
    controller_->teardown();
    if (view_) render::MetalView::dismantleView(*view_);
}

std::weak_ptr<const void> TourControllerPlayer::lifetime() const { return controller_; }

void TourControllerPlayer::setExtraTopInset(double top) {
    if (tourView_) tourView_->setExtraSafeArea({top, 0, 0, 0});
}

} // namespace saver
