#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "data/decoders/Tour.hpp"
#include "overlay/LabelProbe.hpp"
#include "overlay/OverlayView.hpp"
#include "render/frame/FrameInput.hpp"
#include "render/frame/QualityTarget.hpp"
#include "tour/OverlayCadence.hpp"
#include "tour/OverlaySwitches.hpp"
#include "tour/OverlayTexts.hpp"
#include "tour/TourLabels.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace renderer {
class Renderer;
}

namespace tour {

class TourView;

/// What the tour shows over its frames: the overlay's texts and switches, the labels of the frames
/// drawn, whether the settings panel is up, the tour view that shows all of it (held weakly), and how
/// often the tick refreshes the statistics line. Main thread.
class TourOverlay {
public:
    /// The switches follow the user's options as they are now.
    TourOverlay();

    /// The titles, card and status the overlay shows.
    OverlayTexts texts;
    /// What the overlay shows.
    OverlaySwitches switches;
    /// Called before the texts change.
    std::function<void()> objectWillChange;
    void announceChange() const {
        if (objectWillChange) objectWillChange();
    }

    TourLabels& labels() { return labels_; }
    const TourLabels& labels() const { return labels_; }

    bool showSettings() const { return showSettings_; }
    /// Shows or hides the settings panel; whether that changed anything.
    bool setShowSettings(bool show);

    /// The tour view that shows the overlay.
    void setView(const std::shared_ptr<TourView>& view) { view_ = view; }
    /// Shows the current state in the tour view, if any.
    void refreshView() const;

    /// Counts a tick (see `OverlayCadence::tick`); whether the statistics line is refreshed on it.
    bool cadenceTick(bool lowEnd, int refreshesPerFrame) { return cadence_.tick(lowEnd, refreshesPerFrame); }
    /// Times the tick refreshed the overlay (statistics line and status text).
    std::int64_t updates() const { return cadence_.updates(); }

    /// What the overlay shows now, over frames that are `paused` under a black layer of `opacity`,
    /// with the Sun caption of `frames` (none before the renderer is made).
    overlay::OverlayModel model(bool paused, double opacity, const render::QualityTarget* frames) const;
    /// Places the labels of a frame (the frame's switches are the overlay's) and refreshes the view.
    void labelsFrame(const render::FrameInput& input, const std::vector<overlay::LabelProbe::Projected>& projections,
                     TourLabels::Frame frame, double now);
    /// Refreshes the statistics line and the status text from `renderer` (nothing without one), the
    /// camera at `pose`, with surface detail on or not.
    void refreshStatus(const renderer::Renderer* renderer, const data::CameraPose& pose, bool detailOn);
    /// The status text once the statistics line is switched off: failure texts (beginning "Failed" or
    /// "No") stay, anything else goes.
    static std::string statusWithoutStats(const std::string& status);

    /// The title block of a world.
    void showWorld(const std::string& planetName, const std::string& systemName);
    /// The title block and card of `site`, its journey words expanded for `date`.
    void showSite(const data::Tour::Site& site, double date);
    /// The low-end bitmaps of a site start: this site's texts and labels, and those of `next` (none:
    /// the world's last site).
    void lowEndSiteStart(const data::Tour::Site& site, const data::Tour::Site* next) const;
    /// Requests the low-end bitmaps of `site` ahead of use: its title block, its card and its labels.
    /// Any thread.
    static void prebakeSite(const std::string& system, const std::string& planet, const data::Tour::Site& site,
                            bool descriptions);

private:
    TourLabels labels_;
    std::weak_ptr<TourView> view_;
    bool showSettings_ = false;
    OverlayCadence cadence_;
};

} // namespace tour
