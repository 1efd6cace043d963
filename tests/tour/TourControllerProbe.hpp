#pragma once

#include "QualityControlProbe.hpp"
#include "tour/TourController.hpp"

#include <memory>

namespace tour {

/// Reads what a tour controller's parts keep, for tests: the controller itself answers only what its
/// host, its views and the renderer ask of it.
class TourControllerProbe {
public:
    explicit TourControllerProbe(TourController& controller) : c_(controller) {}

    TourController::CoverPhase coverPhase() const { return c_.cover_.phase(); }
    const std::optional<data::Tour>& tour() const { return c_.stage_.world().tour(); }
    int siteIndex() const { return c_.stage_.world().siteIndex(); }
    double siteTime() const { return c_.stage_.world().siteTime(); }
    int siteStarts() const { return c_.stage_.world().siteStarts(); }
    std::int64_t framesSourced() const { return c_.stage_.frames().framesSourced(); }
    /// The worlds the tour visits, in catalogue order, without those that failed to load.
    std::vector<std::string> rotation() const { return c_.stage_.navigator().playlist().rotation(); }
    const std::vector<std::string>& includedScenes() const { return c_.stage_.navigator().playlist().included(); }
    const std::set<std::string>& excludedScenes() const { return c_.stage_.navigator().playlist().excluded(); }
    const std::set<std::string>& excludedBodies() const { return c_.stage_.navigator().playlist().excludedBodies(); }
    const SceneDeck& deck() const { return c_.stage_.navigator().playlist().deck(); }
    /// The id of the world being prepared in the background, if any.
    std::optional<std::string> preparedId() const { return c_.stage_.preparation().id(); }

    /// Opacity of the black layer over the picture: 0 clear, 0.998 black.
    double transitionOpacity() const { return c_.stage_.transition().opacity(); }
    double fadeTarget() const { return c_.stage_.transition().fadeTarget(); }
    bool fadeInPending() const { return c_.stage_.transition().fadeInPending(); }
    const std::optional<TourController::PendingChange>& pendingChange() const {
        return c_.stage_.transition().pendingChange();
    }

    /// Times the tick refreshed the overlay (statistics line and status text).
    std::int64_t overlayUpdates() const { return c_.overlay_.updates(); }
    /// The label step's layout engine (made on first use).
    overlay::LabelLayoutEngine& labelEngine() const { return c_.overlay_.labels().engine(); }

    /// The live frames per second of the low-end class (see `TickMeter::liveFPS`).
    double liveFPS() const { return c_.meter_.liveFPS(); }
    const std::shared_ptr<platform::DisplayLink>& displayLink() const { return c_.loop_.link(); }
    const std::set<std::string>& framesHeld() const { return c_.host_.holds(); }
    bool holdsDisplayAwake() const { return c_.host_.holdsDisplayAwake(); }

    double autoScale() const { return c_.quality_.autoScale(); }
    const std::vector<double>& scaleSteps() const { return QualityControlProbe::ladder(c_.quality_).tunables().scaleSteps; }
    bool adaptSuspended() const { return QualityControlProbe::ladder(c_.quality_).suspended(); }

private:
    TourController& c_;
};

inline TourControllerProbe probe(const std::shared_ptr<TourController>& controller) {
    return TourControllerProbe(*controller);
}

} // namespace tour
