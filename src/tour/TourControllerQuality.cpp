/*
 * Steers render scale, mesh coarseness and detail tier while a site plays, and carries the level a
 * site needed over to a later start. adaptPerformance packs the controller's state into a Moment
 * and lets the ladder decide, with hooks for the effects on the controller; one of them,
 * noteSiteLevel, reports drops to siteLevels_. lowEndSiteLevelStart reads that memory back, and
 * resetForPerfOptions returns a running site to its starting level. Scale and mesh share one rank:
 * scale steps count up from 0, and a coarseness above 2 ranks below them as -1.
 */
#include "tour/TourController.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/view/View.hpp"
#include "render/DeviceClass.hpp"
#include "render/FrameRate.hpp"
#include "render/HitchLog.hpp"
#include "render/PerfOptions.hpp"
#include "render/Settings.hpp"
#include "render/SettingsStore.hpp"
#include "renderer/Renderer.hpp"
#include "tour/TourSettings.hpp"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <climits>

namespace tour {

double TourController::siteStartScale() const {
    const bool terrain = !manifest_ || !manifest_->isGiant();
    double start = ladder_.quality.startScale(terrain);
    const data::Tour::Site* site = currentSite();
    // Outside the low-end class a site's cap selects the last listed step that fits, the largest
    // if the steps ascend. With steps 0.5, 0.75 and 1.0, a start of 1.0 and a cap of 0.8, the
    // result is 0.75. If none fits, the first step is used although it exceeds the cap. The 0.001
    // admits a step that equals the cap but for rounding.
    if (!render::DeviceClass::lowEnd() && site && site->maxRenderScale && start > *site->maxRenderScale) {
        const auto& steps = ladder_.quality.tunables().scaleSteps;
        std::optional<double> best;
        for (const double step : steps) {
            if (step <= *site->maxRenderScale + 0.001) best = step;
        }
        start = best ? *best : (steps.empty() ? start : steps.front());
    }
    return start;
}

render::FrameStatistics TourController::frameStatistics() const {
    return renderer_ ? renderer_->frameStatistics() : render::FrameStatistics{};
}

int TourController::currentRank() const {
    if (renderer_ && renderer_->qualityLevel().coarseness > 2) return -1;
    return QualityLadder::stepIndex(ladder_.quality.tunables().scaleSteps, ladder_.autoScale).value_or(0);
}

void TourController::adaptPerformance(double now) {
    const auto view = attachment_.view();
    if (!renderer_ || !view) return;
    const bool lowEnd = render::DeviceClass::lowEnd();
    QualityLadder::Moment moment;
    moment.now = now;
    moment.lowEnd = lowEnd;
    moment.scaleAuto = options_.renderScale <= 0;
    moment.tierAuto = !options_.detailTierPinned && options_.surfaceDetail != 0 && !lowEnd;
    moment.groundAuto = !lowEnd && !options_.groundLevelsPinned;
    moment.paused = isPaused;
    moment.eager = cover_.eager(now);
    moment.revealed = !cover_.covers();
    const data::Tour::Site* site = currentSite();
    moment.maxScale = !lowEnd && site ? site->maxRenderScale : std::nullopt;
    moment.startScale = siteStartScale();
    moment.altitudeAt = [this](double dt) { return frames_.pose(siteTime_ + dt).altitude; };

    QualityLadder::Hooks hooks;
    // Hooks capture locals such as view by reference, so they are valid only until this method
    // returns.
    hooks.applyScale = [&] { applyRenderScale(*view); };
    hooks.restartWarming = [this] {
        if (const auto from = cover_.restartWarming()) siteTime_ = *from;
    };
    hooks.takeLate = [this] { return renderer_->takeLateControl(); };
    hooks.noteSiteLevel = [this](int rankBefore, double gpuMs) { noteSiteLevel(rankBefore, gpuMs); };
    ladder_.decide(*renderer_, moment, hooks);
}

void TourController::lowEndSiteLevelStart(const std::string& siteKey) {
    if (options_.renderScale > 0) {
        siteLevels_.forget();
        return;
    }
    const std::string key = SiteLevelMemory::keyFor(siteKey, options_.surfaceDetail != 0);
    const auto& tunables = ladder_.quality.tunables();
    const auto& steps = tunables.scaleSteps;
    const int v = QualityLadder::stepIndex(steps, siteStartScale()).value_or(0);
    const auto view = attachment_.view();
    // The branch below dereferences view and indexes steps, so start may yield a rank only when
    // apply is true.
    const bool apply = settings::useSiteLevels() && view && !steps.empty();
    if (const auto r = siteLevels_.start(key, siteKey, v, tunables.meshMax, apply)) {
        // A negative rank clamps to the first scale step and coarsens the mesh instead: rank -2
        // gives steps[0], m = 2 and coarseness 2 * 2^2 = 8, while rank 1 gives steps[1] and
        // coarseness 2.
        const double scale = steps[static_cast<std::size_t>(std::clamp(*r, 0, static_cast<int>(steps.size()) - 1))];
        if (std::abs(scale - ladder_.autoScale) > 0.001) {
            ladder_.autoScale = scale;
            applyRenderScale(*view);
        }
        const int m = *r < 0 ? -*r : 0;
        changeQuality([&](render::QualityLevel& level) { level.coarseness = 2.0 * std::pow(2.0, m); });
        platform::Log::system(platform::stringf("adaptive level -> %.0f%% mesh %d (site start, remembered for %s)",
                                                renderScaleInEffect() * 100, m, key.c_str()));
    }
    siteLevels_.setStartRank(currentRank());
}

void TourController::noteSiteLevel(int from, double gpuMs) {
    if (!siteLevels_.active() || !renderer_) return;
    const int b = currentRank();
    if (!siteLevels_.lowers(b, from)) return;
    // A drop during a stall, at a GPU time of 100 ms or more, or under the cover is not
    // remembered; it would otherwise count as a level the site itself needs.
    if (renderer_->stalled(platform::mediaTime(), 1) || gpuMs >= 100) return;
    if (cover_.covers()) return;
    siteLevels_.noteNeed(b, siteTime_);
}

void TourController::lowEndSiteLevelAt10() {
    siteLevels_.windowTick(siteTime_, ladder_.quality.probing(), [this] { return currentRank(); });
}

void TourController::resetForPerfOptions(const std::string& reason) {
    const data::Tour::Site* site = currentSite();
    if (!site || cover_.covers()) return;
    ladder_.quality.resetSite();
    ladder_.pacer.reset();
    ladder_.tierFailAGL = {};
    ladder_.holdUntil = platform::mediaTime() + render::doubleSetting("lowEndSiteHold").value_or(1);
    const auto view = attachment_.view();
    const double start = siteStartScale();
    if (options_.renderScale <= 0 && view && std::abs(ladder_.autoScale - start) > 0.001) {
        ladder_.autoScale = start;
        applyRenderScale(*view);
    }
    changeQuality([&](render::QualityLevel& level) {
        level.coarseness = 2;
        if (!options_.detailTierPinned) level.detailTier = 0;
    });
    // Runs after the resets because it compares the remembered level with autoScale and then
    // records currentRank as the start rank, and both depend on the values just put back.
    lowEndSiteLevelStart(currentPlanetId_ + "/" + site->id);
    platform::Log::system(platform::stringf("PERFOPT controller reset to the site start (%s): scale %.0f%% (%s)",
                                            reason.c_str(), renderScaleInEffect() * 100,
                                            render::PerfOptions::summary().c_str()));
}

} // namespace tour
