#pragma once

#include "saver/SaverTourHost.hpp"

#include <memory>

namespace platform {
class View;
}
namespace tour {
class LaunchCover;
class TourController;
class TourView;
}

namespace saver {

class LaunchCoverView;

/// The tour host's player in the program: a tour controller drawing into the saver view's surface.
class TourControllerPlayer final : public TourPlayer {
public:
    TourControllerPlayer(std::shared_ptr<platform::View> surface, bool playsMusic);
    std::optional<Scene> currentScene() const override;
    bool overlayVisible() const override;
    void teardown() override;
    std::weak_ptr<const void> lifetime() const override;
    void setExtraTopInset(double top) override;

    /// Makes the display of a tour's `launchCover` and puts it in `tourView` over the overlay: plain
    /// with the quick reveal, already lifted when the launch cover is off; the tour's cover holds it
    /// weakly and its controller drives it from then on.
    static std::shared_ptr<LaunchCoverView> joinCover(tour::LaunchCover& launchCover, tour::TourView& tourView,
                                                      const platform::View& surface);

private:
    std::shared_ptr<tour::TourController> controller_;
    std::shared_ptr<platform::View> view_;
    // The tour's overlay (title, card, place names) over the surface.
    std::shared_ptr<tour::TourView> tourView_;
    std::shared_ptr<LaunchCoverView> cover_;
};

} // namespace saver
