/*
 * Connects the quality ladder to the tour: it takes a `Situation` from the owner, turns it into
 * the ladder's inputs, and passes the ladder's choices on to the view and the quality target. A
 * site start holds decisions back, then sets ground levels and scale, and in the low-end class
 * also restores the level remembered for that site. Later decisions go through `adapt`, whose
 * hooks report a lowered level back to the site memory. The ladder's scale is only a number until
 * the owner applies it, so each change here sets the scale first and then calls `applyAutoScale`.
 */
#include "tour/QualityControl.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Log.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/frame/FrameRate.hpp"
#include "render/settings/Settings.hpp"
#include "tour/TourSettings.hpp"

#include <algorithm>
#include <any>
#include <climits>
#include <cmath>
#include <cstdint>

#include <optional>

namespace tour {

render::AdaptiveQuality::Environment QualityControl::settingsEnvironment() {
    render::AdaptiveQuality::Environment environment;
    environment.tunables = render::AdaptiveQuality::Tunables::read(settings::lowEnd(), settings::reads());
    // Read again at each call, whereas the tunables above are read once, here.
    environment.optionsStart = [] { return settings::reads().number("optionsStart"); };
    return environment;
}

QualityControl::QualityControl(render::AdaptiveQuality::Environment environment, Owner& owner)
    : owner_(owner), ladder_(std::move(environment)) {
    if (render::DeviceClass::lowEnd()) {
        // A frame lasting two or more refreshes starts at the 30-fps scale, a shorter one at 0.5.
        ladder_.setAutoScale(render::FrameRate::refreshesPerFrame() >= 2 ? ladder_.tunables().fr30Start : 0.5);
    }
}

void QualityControl::frameSeconds(std::optional<double> gpuSeconds, double gap, bool lowEnd) {
    if (gpuSeconds) ladder_.addFrame(*gpuSeconds, lowEnd);
    ladder_.addGap(gap);
}

double QualityControl::startScale(const data::Tour::Site* site, bool terrain) const {
    double start = ladder_.startScale(terrain);
    // The site's own limit can only lower the start, and is ignored in the low-end class.
    if (!render::DeviceClass::lowEnd() && site && site->maxRenderScale && start > *site->maxRenderScale) {
        const auto& steps = ladder_.tunables().scaleSteps;
        std::optional<double> best;
        for (const double step : steps) {
            // The last fitting step wins, which is the largest as long as the steps ascend: with
            // steps 0.5, 0.75 and 1, a start of 1 and a limit of 0.8 give 0.75. The 0.001 lets a
            // step equal to the limit pass despite rounding.
            if (step <= *site->maxRenderScale + 0.001) best = step;
        }
        // When no step fits, the first step is used even though it exceeds the limit; without
        // steps the ladder's start stays.
        start = best ? *best : (steps.empty() ? start : steps.front());
    }
    return start;
}

int QualityControl::rank(const render::QualityTarget* target) const {
    if (target && target->qualityLevel().coarseness > 2) return -1;
    // A scale that matches no step counts as rank 0.
    return QualityLadder::stepIndex(ladder_.tunables().scaleSteps, ladder_.autoScale()).value_or(0);
}

void QualityControl::change(render::QualityTarget* target,
                            const std::function<void(render::QualityLevel&)>& change) {
    if (!target) return;
    // The level is copied, edited and applied whole, so several fields changed together reach the
    // target in one call.
    render::QualityLevel level = target->qualityLevel();
    change(level);
    target->applyQualityLevel(level);
}

void QualityControl::noteSiteLevel(render::QualityTarget* target, int from, double gpuMs, bool covered,
                                   double siteTime) {
    if (!siteLevels_.active() || !target) return;
    // This is the rank after the ladder's step, while `from` is the one before it.
    const int b = rank(target);
    if (!siteLevels_.lowers(b, from)) return;
    if (target->stalled(platform::mediaTime(), 1) || gpuMs >= 100) return;
    if (covered) return;
    siteLevels_.noteNeed(b, siteTime);
}

void QualityControl::siteLevelTick(const render::QualityTarget* target, double siteTime) {
    siteLevels_.windowTick(siteTime, ladder_.probing(), [this, target] { return rank(target); });
}

void QualityControl::stopObserving() {
    for (const auto token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    observers_.clear();
}

void QualityControl::siteLevelStart(const Situation& situation) {
    if (situation.renderScale > 0) {
        siteLevels_.forget();
        return;
    }
    const std::string key = SiteLevelMemory::keyFor(situation.siteKey, situation.enhanced);
    const auto& tunables = ladder_.tunables();
    const auto& steps = tunables.scaleSteps;
    const double start = startScale(situation.site, situation.terrain);
    const int v = QualityLadder::stepIndex(steps, start).value_or(0);
    // Indexing the steps below needs at least one, hence the check for an empty list.
    const bool apply = settings::useSiteLevels() && situation.hasView && !steps.empty();
    if (const auto r = siteLevels_.start(key, situation.siteKey, v, tunables.meshMax, apply)) {
        // A negative rank means the first step plus a coarser mesh: -1 gives index 0 and a
        // coarseness of 4, -2 gives 8. Ranks of 0 and up keep the coarseness at 2 and select the
        // step itself.
        const double scale = steps[static_cast<std::size_t>(std::clamp(*r, 0, static_cast<int>(steps.size()) - 1))];
        if (std::abs(scale - ladder_.autoScale()) > 0.001) {
            ladder_.setAutoScale(scale);
            owner_.applyAutoScale();
        }
        const int m = *r < 0 ? -*r : 0;
        change(situation.target, [&](render::QualityLevel& level) { level.coarseness = 2.0 * std::pow(2.0, m); });
        platform::Log::system(platform::stringf("adaptive level -> %.0f%% mesh %d (site start, remembered for %s)",
                                                owner_.scaleInEffect() * 100, m, key.c_str()));
    }
    // Taken last, because `rank` reads the scale and coarseness that were just set.
    siteLevels_.setStartRank(rank(situation.target));
}

void QualityControl::adapt(double now, bool eager) {
    Situation situation = owner_.qualitySituation();
    situation.eager = eager;
    if (situation.target && situation.hasView) decide(now, situation);
    ladder_.startWindow(now);
}

// Dereferences the target, so the caller must have checked it, as `adapt` does. The hooks refer to
// `situation` by reference and must not be kept beyond this call.
void QualityControl::decide(double now, const Situation& situation) {
    const bool lowEnd = render::DeviceClass::lowEnd();
    QualityLadder::Moment moment;
    moment.now = now;
    moment.lowEnd = lowEnd;
    moment.scaleAuto = situation.renderScale <= 0;
    moment.tierAuto = !situation.detailTierPinned && situation.enhanced && !lowEnd;
    moment.groundAuto = !lowEnd && !situation.groundLevelsPinned;
    moment.paused = situation.paused;
    moment.eager = situation.eager;
    moment.revealed = !situation.covered;
    moment.maxScale = !lowEnd && situation.site ? situation.site->maxRenderScale : std::nullopt;
    moment.startScale = startScale(situation.site, situation.terrain);
    moment.altitudeAt = [this](double dt) { return owner_.altitudeAt(dt); };

    QualityLadder::Hooks hooks;
    hooks.applyScale = [this] { owner_.applyAutoScale(); };
    hooks.restartWarming = [this] { owner_.restartWarming(); };
    hooks.takeLate = [this] { return owner_.takeLateFrames(); };
    hooks.noteSiteLevel = [&](int rankBefore, double gpuMs) {
        noteSiteLevel(situation.target, rankBefore, gpuMs, situation.covered, situation.siteTime);
    };
    ladder_.decide(*situation.target, moment, hooks);
}

// Needs a site in the owner's situation, since `startSiteGround` dereferences it without a check.
void QualityControl::startSite(double now) {
    const Situation situation = owner_.qualitySituation();
    const bool lowEnd = render::DeviceClass::lowEnd();
    ladder_.startSite(now + siteStartHold(lowEnd));
    startSiteGround(situation, lowEnd);
    startSiteScale(situation, lowEnd);
    if (lowEnd) {
        // The reset comes before `siteLevelStart`, which may set a coarser remembered mesh; in the
        // other order the reset would undo it.
        change(situation.target, [&](render::QualityLevel& level) {
            if (!situation.detailTierPinned) level.detailTier = 0;
            level.coarseness = 2;
        });
        siteLevelStart(situation);
        return;
    }
    const auto& steps = ladder_.tunables().scaleSteps;
    // Outside the low-end class, a scale that had fallen below the first step does not carry over
    // into the new site.
    if (situation.renderScale <= 0 && !steps.empty() && ladder_.autoScale() < steps.front() - 0.01 && situation.hasView)
        moveScale(steps.front(), "site start, overload rung left");
}

double QualityControl::siteStartHold(bool lowEnd) {
    return lowEnd ? render::doubleSetting("lowEndSiteHold").value_or(1) : 0.75;
}

void QualityControl::startSiteGround(const Situation& situation, bool lowEnd) {
    const data::Tour::Site& site = *situation.site;
    const int groundCap =
        site.groundLevelsMax ? static_cast<int>(std::clamp<std::int64_t>(*site.groundLevelsMax, INT_MIN, INT_MAX)) : 6;
    // The ladder learns the cap even when the return below leaves the current level alone. A site
    // without its own limit gets 6.
    ladder_.setGroundCap(groundCap);
    auto* target = situation.target;
    if (!site.groundLevelsMax || situation.groundLevelsPinned || lowEnd || !target ||
        *site.groundLevelsMax >= target->qualityLevel().groundLevels)
        return;
    // The level never goes below 2 here: a site cap of 1 still gives 2.
    change(target, [&](render::QualityLevel& level) { level.groundLevels = std::max(groundCap, 2); });
    platform::Log::system(
        platform::stringf("adaptive ground levels -> %d (site cap)", target->qualityLevel().groundLevels));
}

void QualityControl::startSiteScale(const Situation& situation, bool lowEnd) {
    const bool scaleAuto = situation.renderScale <= 0;
    const double start = startScale(situation.site, situation.terrain);
    // This move only lowers the scale. Raising it is left to the end of the method, where the
    // options must leave enough headroom.
    if (scaleAuto && ladder_.autoScale() > start + 0.01 && situation.hasView) moveScale(start, "site start");
    const auto& tunables = ladder_.tunables();
    if (!tunables.optionsHeadroomOn || ladder_.optionsCost() > 0.85 || !scaleAuto) return;
    double threshold = 0.6766666666666666;
    // The limit lies 0.01 above the scale the constructor chose, so only a site that starts higher
    // than that is raised. At 60 fps a start of 0.6 passes 0.51, and a ladder at 0.5 then moves up
    // to 0.6.
    if (lowEnd) threshold = render::FrameRate::refreshesPerFrame() >= 2 ? tunables.fr30Start + 0.01 : 0.51;
    if (start > threshold && ladder_.autoScale() < start - 0.01 && situation.hasView)
        moveScale(start, "site start, options");
}

void QualityControl::moveScale(double scale, const char* why) {
    ladder_.setAutoScale(scale);
    owner_.applyAutoScale();
    platform::Log::system(
        platform::stringf("adaptive resolution -> %.0f%% (%s)", owner_.scaleInEffect() * 100, why));
}

void QualityControl::resetForPerfOptions(const std::string& reason) {
    const Situation situation = owner_.qualitySituation();
    // Does nothing without a site or under the launch cover.
    if (!situation.site || situation.covered) return;
    ladder_.startSite(platform::mediaTime() + siteStartHold(true));
    const double start = startScale(situation.site, situation.terrain);
    // Unlike a site start, this moves the scale up or down to the start without asking about
    // headroom.
    if (situation.renderScale <= 0 && situation.hasView && std::abs(ladder_.autoScale() - start) > 0.001) {
        ladder_.setAutoScale(start);
        owner_.applyAutoScale();
    }
    change(situation.target, [&](render::QualityLevel& level) {
        level.coarseness = 2;
        if (!situation.detailTierPinned) level.detailTier = 0;
    });
    siteLevelStart(situation);
    platform::Log::system(platform::stringf("PERFOPT controller reset to the site start (%s): scale %.0f%% (%s)",
                                            reason.c_str(), owner_.scaleInEffect() * 100,
                                            render::PerfOptions::summary().c_str()));
}

void QualityControl::perfOptionChanged(std::optional<render::PerfOption> option) {
    if (!option) return resetForPerfOptions("pipelines swapped");
    switch (*option) {
    case render::PerfOption::screenMesh:
        resetForPerfOptions("screenMesh");
        break;
    case render::PerfOption::sharpUpscale:
        // Sized here first, because the reset returns early under the cover and otherwise sizes
        // the view only when the scale differs.
        owner_.applyAutoScale();
        resetForPerfOptions("sharpUpscale");
        break;
    case render::PerfOption::frameRate30:
        owner_.applyFrameRate();
        resetForPerfOptions("frameRate30");
        break;
    default:
        // Options that change pipelines only are handled once the rebuilt pipelines are in.
        break;
    }
}

void QualityControl::observePerfOptions(const std::function<void(std::optional<render::PerfOption>)>& react) {
    if (!render::DeviceClass::lowEnd()) return;
    auto& centre = platform::NotificationCenter::defaultCenter();
    const auto main = platform::DispatchQueue::main();
    keepObserver(centre.addObserver(render::PerfOptions::changed, main, [react](const platform::Notification& note) {
        // The pointer form of the cast gives null for another type, so a notification without an
        // option is ignored instead of throwing.
        if (const auto* option = std::any_cast<render::PerfOption>(&note.object)) react(*option);
    }));
    keepObserver(centre.addObserver(render::PerfOptions::pipelinesSwapped, main,
                                    [react](const platform::Notification&) { react(std::nullopt); }));
    // Started last, once both observers are in place to hear the changes.
    render::PerfOptions::startToggleTest();
}

} // namespace tour
