#pragma once

#include "saver/SaverTourHost.hpp"

#include <memory>

namespace platform {
class View;
}
namespace tour {
class TourController;
class TourView;
}

namespace saver {

/// The tour host's player in the program: a tour controller drawing into the saver view's surface.
class TourControllerPlayer final : public TourPlayer {
public:
    TourControllerPlayer(std::shared_ptr<platform::View> surface, bool playsMusic);
    std::optional<Scene> currentScene() const override;
    bool overlayVisible() const override;
    void teardown() override;
    std::weak_ptr<const void> lifetime() const override;
    void setExtraTopInset(double top) override;

private:
    std::shared_ptr<tour::TourController> controller_;
    std::shared_ptr<platform::View> view_;
    // The tour's overlay (title, card, place names) over the surface.
    std::shared_ptr<tour::TourView> tourView_;
};

} // namespace saver
