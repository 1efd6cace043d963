#include "tour/SceneClock.hpp"

#include "data/astronomy/SpaceTime.hpp"
#include "overlay/LiveClock.hpp"
#include "render/settings/Settings.hpp"
#include "space/CMERenderer.hpp"

#include <algorithm>

namespace tour {

namespace {

/// The `cmeTime` instant that pins the CMEs, read once per process as the renderer reads it.
std::optional<double> cmeTime() {
    static const std::optional<double> time = space::CMERenderer::parsedTime(render::textSetting("cmeTime"));
    return time;
}

} // namespace

void SceneClock::tick(const data::SpaceScene* scene, const data::Tour::Site& site, double siteTime, double dt,
                      bool labelsEnabled) {
    if (scene) {
        const double target = labelsEnabled ? 1 : 0;
        diagramAlpha_ += std::min(dt / 0.15, 1.0) * (target - diagramAlpha_);
        overlay::LiveClock::setSceneDate(data::SpaceTime::date(scene->tdb(siteTime)));
    } else if (site.cme) {
        // The clock shows what the CMEs show: the `cmeTime` instant when it pins them.
        overlay::LiveClock::setSceneDate(cmeTime().value_or(
            site.cme->start() + site.cme->sceneSeconds(siteTime)));
    }
}

void SceneClock::siteStarts(bool space) {
    if (!space) overlay::LiveClock::setSceneDate(std::nullopt);
}

} // namespace tour
