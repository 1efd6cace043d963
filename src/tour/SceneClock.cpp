/*
 * Sets the overlay's scene date from the space scene or the site's eruption, and eases the
 * diagram's opacity on space sites.
 */
#include "tour/SceneClock.hpp"

#include "data/astronomy/SpaceTime.hpp"
#include "overlay/LiveClock.hpp"

#include <algorithm>

namespace tour {

void SceneClock::tick(const data::SpaceScene* scene, const data::Tour::Site& site, double siteTime, double dt,
                      bool labelsEnabled) {
    if (scene) {
        const double target = labelsEnabled ? 1 : 0;
        // The share of the remaining way is capped at 1, so a long tick cannot overshoot; 0.015 s
        // from 1 towards 0 gives 0.9.
        diagramAlpha_ += std::min(dt / 0.15, 1.0) * (target - diagramAlpha_);
        overlay::LiveClock::setSceneDate(data::SpaceTime::date(scene->tdb(siteTime)));
    } else if (site.cme) {
        overlay::LiveClock::setSceneDate(pinnedEruptions_.value_or(
            site.cme->start() + site.cme->sceneSeconds(siteTime)));
    }
}

void SceneClock::siteStarts(bool space) {
    if (!space) overlay::LiveClock::setSceneDate(std::nullopt);
}

} // namespace tour
