#pragma once

#include "overlay/OverlayView.hpp"

#include <memory>
#include <vector>

namespace renderer {
class Renderer;
}

namespace tour {

class TourView;

/// What a tour view reads of the tour it shows, each time it refreshes; the tour controller
/// implements it. The view holds it weakly.
class TourViewSource {
public:
    /// The renderer that lays the view's layers over its frames (none before it is made).
    virtual const std::shared_ptr<renderer::Renderer>& renderer() const = 0;
    /// What the overlay shows now.
    virtual overlay::OverlayModel overlayModel() const = 0;
    /// The labels of the last frame.
    virtual const std::vector<overlay::LabelState>& labels() const = 0;
    /// The overlay is shown: the tour is revealed.
    virtual bool overlayVisible() const = 0;
    /// The settings panel is up, which hides the overlay.
    virtual bool showSettings() const = 0;
    /// `view` shows this tour from now on (held weakly).
    virtual void setTourView(const std::shared_ptr<TourView>& view) = 0;

protected:
    ~TourViewSource() = default;
};

} // namespace tour
