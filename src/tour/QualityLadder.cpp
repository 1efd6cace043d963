/*
 * Steers render detail from measured GPU cost. Drawn frames and tick gaps gather in a window; once
 * it is due, decide judges it through adapt and opens a fresh one. There the renderer's state is
 * read as a rung, a camera about to descend may force an early tier drop, and otherwise
 * AdaptiveQuality may propose a level that apply writes back. The scale takes its own path: it
 * lives in autoScale_ and reaches the view through a hook. Holds and suspension are checked inside
 * adapt, so a window judged during one is dropped, not saved up.
 */
#include "tour/QualityLadder.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "render/diagnostics/HitchLog.hpp"
#include "render/frame/FrameRate.hpp"
#include "render/settings/Settings.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tour {

using Level = render::AdaptiveQuality::Level;

namespace {

/// The shortest decimal text that reads back as `value`.
std::string shortest(double value) {
    // The shortest form of a double needs at most 24 characters, so the conversion cannot run out
    // of room. to_chars writes no terminator, hence the string is built from the end pointer.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

} // namespace

std::optional<int> QualityLadder::stepIndex(const std::vector<double>& steps, double scale) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (std::abs(steps[i] - scale) <= 0.01) return static_cast<int>(i);
    }
    return std::nullopt;
}

bool QualityLadder::overloaded() const {
    const auto& tunables = quality_.tunables();
    // The 0.01 margin matches stepIndex, so rounding on the first step does not count as overload:
    // with a first step of 0.5, 0.495 is still that step and 0.48 is an overload rung.
    return tunables.overMax >= 1 && !tunables.scaleSteps.empty() && autoScale_ < tunables.scaleSteps.front() - 0.01;
}

render::RenderScaleRequest QualityLadder::scaleRequest(double option) const {
    if (option <= 0) return {autoScale_, overloaded()};
    return {std::clamp(option, 0.4, 1.0), false};
}

bool QualityLadder::settled(double now, bool quick) const {
    // A quick caller skips the half-second wait, but a running trial still counts as unsettled.
    return (quick || now - quality_.lastChange() >= 0.5) && !quality_.probing();
}

void QualityLadder::setFramePeriod(double seconds) {
    pacer_.setPeriod(seconds);
    pacer_.reset();
}

void QualityLadder::hold(double until) {
    holdUntil_ = std::max(holdUntil_, until);
    pacer_.reset();
}

void QualityLadder::suspend(bool active, double now) {
    suspended_ = active;
    if (active) return;
    // Assigned, where hold takes the maximum: the second after a suspension replaces whatever hold
    // was set before.
    holdUntil_ = now + 1;
    pacer_.reset();
}

void QualityLadder::startSite(double holdUntil) {
    tierFailAGL_ = {};
    quality_.resetSite();
    pacer_.reset();
    holdUntil_ = holdUntil;
}

void QualityLadder::restartForPower(double now) {
    // Unlike startSite, this keeps the heights at which tiers failed and leaves the pacing counts
    // running.
    quality_.resetSite();
    holdUntil_ = now + 1;
}

void QualityLadder::addFrame(double gpuSeconds, bool lowEnd) {
    ++frames_;
    gpuSum_ += gpuSeconds;
    // Single times are kept for low-end devices alone, whose decisions use the median; the others
    // need just the sum for a mean.
    if (lowEnd) gpus_.push_back(gpuSeconds);
}

void QualityLadder::addGap(double gap) {
    if (quality_.tunables().overMax >= 1 && gap >= 0.25 && gap < 2) ++longGaps_;
}

bool QualityLadder::due(double now, bool lowEnd) const {
    const int overMax = quality_.tunables().overMax;
    // Without overload rungs on a capable device, a quarter second is enough, and adapt then
    // discards a window of fewer than three frames. Otherwise the window stays open until three
    // frames are in, so very slow rendering still gets judged: at 5 frames a second that takes
    // about 0.6 s.
    return now - last_ >= 0.25 && ((overMax == 0 && !lowEnd) || frames_ >= 3);
}

void QualityLadder::decide(render::QualityTarget& target, const Moment& moment, const Hooks& hooks) {
    adapt(target, moment, hooks);
    // Runs even when adapt returned early, so old frames do not weigh on a later decision. It also
    // empties the list that the median search has reordered.
    startWindow(moment.now);
}

void QualityLadder::startWindow(double now) {
    last_ = now;
    frames_ = 0;
    gpuSum_ = 0;
    gpus_.clear();
    longGaps_ = 0;
}

Level QualityLadder::ladderLevel(const render::QualityLevel& applied, double startScale) const {
    const auto& tunables = quality_.tunables();
    const auto& steps = tunables.scaleSteps;
    Level current;
    current.tier = applied.detailTier;
    current.ground = applied.groundLevels;
    // Reverses the formula in apply, where mesh 0 gives coarseness 2 and mesh 1 gives 4.
    current.mesh = applied.coarseness > 2 ? 1 : 0;
    if (overloaded()) {
        // Overload rungs count from 1, since 0 stands for no overload. A scale that matches none
        // of them reads as rung 1.
        current.over = 1;
        for (std::size_t i = 0; i < render::AdaptiveQuality::overloadScales.size(); ++i) {
            if (std::abs(render::AdaptiveQuality::overloadScales[i] - autoScale_) <= 0.01) {
                current.over = static_cast<int>(i) + 1;
                break;
            }
        }
        current.scaleIdx = quality_.lowestScaleStep();
    } else {
        // A scale that is not a step, such as one set through setAutoScale, reads as the step of
        // the site's starting scale, or as index 2 when that is no step either.
        current.scaleIdx = stepIndex(steps, autoScale_).value_or(stepIndex(steps, startScale).value_or(2));
        current.scaleIdx = std::max(current.scaleIdx, quality_.lowestScaleStep());
    }
    return current;
}

bool QualityLadder::lookAhead(render::QualityTarget& target, render::QualityLevel& applied, int tier, double gpuMs,
                              double ground, std::optional<double> agl, const Moment& m) {
    // Heights are kept at 5 or more, so the ratio below never divides by zero or a negative
    // height. The ground under the camera now stands in for the ground along the next three
    // seconds.
    const double a0 = std::max(5.0, m.altitudeAt(0) - ground);
    double aMin = a0;
    for (const double d : {0.5, 1.0, 1.5, 2.0, 2.5, 3.0}) aMin = std::min(aMin, std::max(5.0, m.altitudeAt(d) - ground));
    if (!(aMin < 0.8 * a0 && aMin < 300 && gpuMs >= 12 && gpuMs < 16)) return false;
    // The share of the cost that does not grow with nearness: the measured tier 0 cost, or else
    // the present cost less 15 percent, at most 1 ms. Capping it at gpuMs keeps the growing share
    // from going negative.
    const double base = tier0Cost_ ? *tier0Cost_ : gpuMs - std::min(0.15 * gpuMs, 1.0);
    const double b = std::min(gpuMs, base);
    // Sinking from 400 m to 100 m at 13 ms without a tier 0 measurement: the base is 12 ms, the
    // remaining 1 ms grows by 4^1.5 = 8, and the predicted 20 ms is over the limit of 15.5.
    const double predicted = b + std::pow(a0 / aMin, 1.5) * (gpuMs - b);
    if (predicted <= 15.5) return false;
    const std::string reason = platform::stringf("ahead: %.0f m -> %.0f m, predicted %.1f ms", a0, aMin, predicted);
    tierFailAGL_[static_cast<std::size_t>(tier)] = agl;
    applied.detailTier = tier - 1;
    target.applyQualityLevel(applied);
    platform::Log::system(platform::stringf("adaptive detail tier -> %d (%s)", tier - 1, reason.c_str()));
    return true;
}

void QualityLadder::apply(render::QualityTarget& target, render::QualityLevel& applied, const Level& current,
                          const render::AdaptiveQuality::Outcome& outcome, std::optional<double> agl, int thermal,
                          const Hooks& hooks) {
    const Level& level = outcome.level;
    const char* reason = outcome.reason.c_str();

    if (level.tier != current.tier) {
        // A step down alone records the height, which adapt later uses to refuse a return to the
        // failed tier too close to the ground. An unknown height clears the record and so sets no
        // such limit.
        if (level.tier < current.tier && current.tier >= 0 && current.tier < 3) {
            tierFailAGL_[static_cast<std::size_t>(current.tier)] = agl;
        }
        applied.detailTier = level.tier;
        target.applyQualityLevel(applied);
        platform::Log::system(platform::stringf("adaptive detail tier -> %d (%s)", level.tier, reason));
    }
    if (level.mesh != current.mesh) {
        applied.coarseness = 2.0 * std::pow(2.0, level.mesh);
        target.applyQualityLevel(applied);
        platform::Log::system(platform::stringf("adaptive clipmap coarseness -> %.0f (%s)", applied.coarseness, reason));
    }
    if (level.ground != applied.groundLevels) {
        applied.groundLevels = level.ground;
        target.applyQualityLevel(applied);
        platform::Log::system(platform::stringf("adaptive ground levels -> %d (%s)", level.ground, reason));
    }
    if (level.scaleIdx != current.scaleIdx || level.over != current.over) {
        // The new scale must be stored before the hook runs, because the hook sizes the view for
        // it and the log below reads back what came into effect.
        autoScale_ = quality_.renderScale(level);
        hooks.applyScale();
        // The tier 0 cost was measured at the old scale and would mislead the look-ahead at the
        // new one.
        tier0Cost_.reset();
        // The lines tell the scale the frames have, which the screen's floor may hold above the rung's.
        const double inEffect = target.qualityLevel().renderScale;
        if (render::HitchLog::enabled()) {
            render::HitchLog::note("adaptive -> " + shortest(inEffect) + " (" + outcome.reason + ")");
        }
        if (current.over == 0 && level.over == 0) {
            platform::Log::system(platform::stringf("adaptive resolution -> %.0f%% (%s)", inEffect * 100, reason));
        } else {
            platform::Log::system(platform::stringf("adaptive resolution -> %.0f%% (overload rung %d, thermal %d; %s)",
                                                    inEffect * 100, level.over, thermal, reason));
        }
    }
}

void QualityLadder::adapt(render::QualityTarget& target, const Moment& m, const Hooks& hooks) {
    if (frames_ < 3) return;
    const bool lowEnd = m.lowEnd;
    const double now = m.now;
    double gpuTime = gpuSum_ / frames_;
    if (lowEnd && !gpus_.empty()) {
        // The median (the upper one of an even count), found in place: the window empties the list
        // after this step, so its order does not matter and no copy is made.
        const auto middle = gpus_.begin() + static_cast<std::ptrdiff_t>(gpus_.size() / 2);
        std::nth_element(gpus_.begin(), middle, gpus_.end());
        gpuTime = *middle;
    }
    // Taken ahead of the suspension, stall and hold checks, so a window ended by one of those has
    // still collected its counts; a window of under three frames has not.
    const tour::FramePacer::Counts counts = pacer_.take();
    int late = 0;
    if (lowEnd) {
        if (render::FrameRate::refreshesPerFrame() >= 2) late = hooks.takeLate();
        if (suspended_) return;
        if (target.stalled(platform::mediaTime(), 0.4) && render::intSetting("stallSkip", 1) != 0) return;
    } else if (suspended_) {
        return;
    }
    const double gpuMs = gpuTime * 1000;
    if (gpuMs <= 0 || now < holdUntil_) return;

    const auto& tunables = quality_.tunables();
    quality_.scaleAuto = m.scaleAuto;
    quality_.tierAuto = m.tierAuto;
    quality_.groundAuto = m.groundAuto;

    render::QualityLevel applied = target.qualityLevel();
    // The floor has to be in place before ladderLevel asks for the lowest step.
    quality_.scaleFloor = applied.renderScaleFloor;
    const Level current = ladderLevel(applied, m.startScale);

    int thermal = 0;
    if (tunables.overMax >= 1) thermal = static_cast<int>(platform::ProcessInfo::thermalState());
    quality_.thermalHot = thermal > 1;

    // A running average that gives the new window a fifth of the weight: 10 ms followed by 12 ms
    // becomes 10.4. Windows of 16 ms or more are left out.
    if (current.tier == 0 && gpuMs < 16) tier0Cost_ = tier0Cost_ ? 0.2 * gpuMs + 0.8 * *tier0Cost_ : gpuMs;

    const std::optional<double> ground = target.frameStatistics().groundHeight;
    std::optional<double> agl;
    if (ground) agl = std::max(5.0, m.altitudeAt(0) - *ground);
    const int rankBefore = current.mesh == 1 ? -1 : current.scaleIdx;

    // Look ahead: a camera about to sink towards the ground costs more at the same detail tier.
    if (quality_.tierAuto && current.tier > 0 && !m.paused && ground &&
        lookAhead(target, applied, current.tier, gpuMs, *ground, agl, m)) {
        // Gives the change 0.3 s to show in the measured frames before the next decision. The
        // trial is cancelled below because the level it was testing has just been changed from
        // outside.
        holdUntil_ = now + 0.3;
        if (m.lowEnd) hooks.noteSiteLevel(rankBefore, gpuMs);
        hooks.restartWarming();
        quality_.cancelProbe();
        return;
    }

    const bool eager = m.eager;
    const bool revealed = m.revealed;
    int missed = counts.missed;
    // Two long gaps weigh as at least four missed frames, and late frames are added on top: 1
    // missed, two gaps and 3 late make 7.
    if (longGaps_ >= 2) missed = std::max(missed, 4);
    missed += late;

    const std::optional<double> maxScale = m.maxScale;
    const auto allowed = [&](const Level& candidate) {
        if (maxScale && quality_.renderScale(candidate) > *maxScale + 0.001) return false;
        if (candidate.tier > current.tier && candidate.tier >= 0 && candidate.tier < 3) {
            if (const auto failedAt = tierFailAGL_[static_cast<std::size_t>(candidate.tier)]) {
                // A tier that failed at 200 m is open again above 280 m. With the present height
                // unknown, a tier with a recorded failure stays closed.
                return agl && *agl > 1.4 * *failedAt;
            }
        }
        return true;
    };
    const auto outcome = quality_.update(now, current, gpuMs, missed, counts.presented, eager, revealed, allowed);
    if (!outcome) return;
    apply(target, applied, current, *outcome, agl, thermal, hooks);
    holdUntil_ = now + 0.3;
    if (m.lowEnd) hooks.noteSiteLevel(rankBefore, gpuMs);
    hooks.restartWarming();
}

} // namespace tour
