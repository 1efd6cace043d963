#include "tour/QualityControl.hpp"

#include "platform/dispatch/Clock.hpp"
#include "render/DeviceClass.hpp"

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

} // namespace tour
