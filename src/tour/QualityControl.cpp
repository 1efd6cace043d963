#include "tour/QualityControl.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Log.hpp"
#include "render/DeviceClass.hpp"
#include "tour/TourSettings.hpp"

#include <algorithm>
#include <cmath>

#include <optional>

namespace tour {

double QualityControl::startScale(const data::Tour::Site* site, bool terrain) const {
    double start = ladder.quality.startScale(terrain);
    if (!render::DeviceClass::lowEnd() && site && site->maxRenderScale && start > *site->maxRenderScale) {
        const auto& steps = ladder.quality.tunables().scaleSteps;
        std::optional<double> best;
        for (const double step : steps) {
            if (step <= *site->maxRenderScale + 0.001) best = step;
        }
        start = best ? *best : (steps.empty() ? start : steps.front());
    }
    return start;
}

int QualityControl::rank(const render::QualityTarget* target) const {
    if (target && target->qualityLevel().coarseness > 2) return -1;
    return QualityLadder::stepIndex(ladder.quality.tunables().scaleSteps, ladder.autoScale).value_or(0);
}

void QualityControl::change(render::QualityTarget* target,
                            const std::function<void(render::QualityLevel&)>& change) {
    if (!target) return;
    render::QualityLevel level = target->qualityLevel();
    change(level);
    target->applyQualityLevel(level);
}

void QualityControl::noteSiteLevel(render::QualityTarget* target, int from, double gpuMs, bool covered,
                                   double siteTime) {
    if (!siteLevels_.active() || !target) return;
    const int b = rank(target);
    if (!siteLevels_.lowers(b, from)) return;
    if (target->stalled(platform::mediaTime(), 1) || gpuMs >= 100) return;
    if (covered) return;
    siteLevels_.noteNeed(b, siteTime);
}

void QualityControl::siteLevelTick(const render::QualityTarget* target, double siteTime) {
    siteLevels_.windowTick(siteTime, ladder.quality.probing(), [this, target] { return rank(target); });
}

void QualityControl::stopObserving() {
    for (const auto token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    observers_.clear();
}

void QualityControl::siteLevelStart(const SiteStart& start) {
    if (start.scalePinned) {
        siteLevels_.forget();
        return;
    }
    const std::string key = SiteLevelMemory::keyFor(start.siteKey, start.enhanced);
    const auto& tunables = ladder.quality.tunables();
    const auto& steps = tunables.scaleSteps;
    const int v = QualityLadder::stepIndex(steps, start.startScale).value_or(0);
    const bool apply = settings::useSiteLevels() && start.hasView && !steps.empty();
    if (const auto r = siteLevels_.start(key, start.siteKey, v, tunables.meshMax, apply)) {
        const double scale = steps[static_cast<std::size_t>(std::clamp(*r, 0, static_cast<int>(steps.size()) - 1))];
        if (std::abs(scale - ladder.autoScale) > 0.001) {
            ladder.autoScale = scale;
            start.applyScale();
        }
        const int m = *r < 0 ? -*r : 0;
        change(start.target, [&](render::QualityLevel& level) { level.coarseness = 2.0 * std::pow(2.0, m); });
        platform::Log::system(platform::stringf("adaptive level -> %.0f%% mesh %d (site start, remembered for %s)",
                                                start.scaleInEffect() * 100, m, key.c_str()));
    }
    siteLevels_.setStartRank(rank(start.target));
}

} // namespace tour
