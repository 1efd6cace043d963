#pragma once

#include "data/astronomy/SpaceScene.hpp"
#include "data/decoders/Tour.hpp"

#include <optional>

namespace tour {

/// What the tour's ticks keep of a scene's own time: the fade of the space diagram and the date that
/// scene clocks in the overlay's texts show. Main thread.
class SceneClock {
public:
    /// Opacity of the space diagram (the lines that follow the labels), 0 to 1.
    double diagramAlpha() const { return diagramAlpha_; }

    /// One tick of `dt` seconds at `siteTime`: on a space site the diagram eases towards the labels'
    /// state (about 0.15 s) and the live clock's scene date becomes the scene's date; on an eruption
    /// site the scene date is the eruption's, or the instant the eruptions are pinned at; elsewhere it
    /// stays as the site start left it.
    void tick(const data::SpaceScene* scene, const data::Tour::Site& site, double siteTime, double dt,
              bool labelsEnabled);

    /// The instant (seconds since 1970) the renderer pins every eruption at, so the clock shows what the
    /// eruptions show; none: they play in their own time.
    void pinEruptions(std::optional<double> instant) { pinnedEruptions_ = instant; }

    /// At a site start: a site that is no space site has no scene date until its ticks give it one.
    static void siteStarts(bool space);

private:
    double diagramAlpha_ = 1;
    std::optional<double> pinnedEruptions_;
};

} // namespace tour
